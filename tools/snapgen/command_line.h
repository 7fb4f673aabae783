#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "snapgen/options.h"

namespace orvex::snapgen {

// What the command line asks for.
struct SnapgenCommand {
  SnapgenOptions options;
  std::optional<std::string> output;  // file to write; standard output when absent
};

// Reads the command line of orvex-snapgen (argv[0] is the program name).
// Numbers are plain unsigned decimals within their option's range, and an
// --output file name must not be empty. Returns the command, or the exit
// status the program should end with: runtime::kExitSuccess after printing
// help or version on `out`, runtime::kExitUsage after printing a message
// naming the wrong option on `err`.
tl::expected<SnapgenCommand, int> parse_snapgen_command_line(int argc, const char* const* argv, std::ostream& out,
                                                             std::ostream& err);

// The whole program: reads the command line, generates the snapshot and
// writes it as JSON to the output file (as a whole or not at all, see
// runtime::OutputFile) or to standard output, and checks that it arrived.
// Returns the exit status; a failure (a write, or running out of memory) is
// printed as "Error: ..." on standard error and returns runtime::kExitFailure.
int run_snapgen(int argc, const char* const* argv);

}  // namespace orvex::snapgen
