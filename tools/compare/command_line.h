#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "compare/gates.h"
#include "compare/report.h"
#include "runtime/exit_status.h"
#include "runtime/fatal_error.h"

namespace orvex::compare {

// The program's name, as --version prints it with the project's version.
inline constexpr const char* kProgramName = "orvex-compare";

// Exit statuses of orvex-compare besides runtime::kExitSuccess and
// runtime::kExitUsage (also given for inputs that cannot be read).
inline constexpr int kExitTripped = runtime::kExitFailure;  // --fail-on-longer or --fail-above tripped

// What the command line of orvex-compare asks for.
struct CompareCommand {
  std::string base;  // export file or directory of the reference build
  std::string next;  // export file or directory of the build under test
  double alpha = 0.05;
  OutputFormat format = OutputFormat::kText;
  Gates gates;
};

// Reads the command line (argv[0] is the program name). Returns the command,
// or the exit status to end with: runtime::kExitSuccess after printing help
// or version on `out`, runtime::kExitUsage after a message naming the wrong
// option on `err`. --alpha must lie strictly between 0 and 1; --fail-above
// takes a non-negative percentage.
tl::expected<CompareCommand, int> parse_compare_command_line(int argc, const char* const* argv, std::ostream& out,
                                                             std::ostream& err);

// What a comparison ends with: the report for standard output, the errors
// for standard error (printed after the report), and the exit status.
struct CompareOutcome {
  std::string report;
  std::vector<runtime::FatalError> errors;
  int status = runtime::kExitSuccess;
};

// The program after its command line: reads both sides, compares them and
// renders the report. An input that cannot be read or matched gives its
// error, no report and runtime::kExitUsage; tripped gates give the report,
// one error each and kExitTripped.
CompareOutcome run_compare(const CompareCommand& command);

// The whole program on the process's streams: parse_compare_command_line,
// run_compare, the report on standard output (checked on its way out, as by
// every executable), the errors on standard error.
int compare_main(int argc, const char* const* argv);

}  // namespace orvex::compare
