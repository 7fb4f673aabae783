#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "compare/gates.h"
#include "compare/report.h"

namespace orvex::compare {

// The program's name, as --version prints it with the project's version.
inline constexpr const char* kProgramName = "orvex-compare";

// Exit statuses of orvex-compare.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitTripped = 1;  // --fail-on-longer or --fail-above tripped
inline constexpr int kExitUsage = 2;    // the command line is wrong or an input cannot be read

// What the command line of orvex-compare asks for.
struct CompareCommand {
  std::string base;  // export file or directory of the reference build
  std::string next;  // export file or directory of the build under test
  double alpha = 0.05;
  OutputFormat format = OutputFormat::kText;
  Gates gates;
};

// Reads the command line (argv[0] is the program name). Returns the command,
// or the exit status to end with: kExitSuccess after printing help or version
// on `out`, kExitUsage after a message naming the wrong option on `err`.
// --alpha must lie strictly between 0 and 1; --fail-above takes a
// non-negative percentage.
tl::expected<CompareCommand, int> parse_compare_command_line(int argc, const char* const* argv, std::ostream& out,
                                                             std::ostream& err);

// The program after its command line: reads both sides, compares them and
// prints the report on `out`. A failure to read or match the inputs prints
// "Error: ..." with its causes on `err` and returns kExitUsage; tripped gates
// print one such error each after the report and return kExitTripped.
int run_compare(const CompareCommand& command, std::ostream& out, std::ostream& err);

// parse_compare_command_line and run_compare on the process's streams.
int compare_main(int argc, const char* const* argv);

}  // namespace orvex::compare
