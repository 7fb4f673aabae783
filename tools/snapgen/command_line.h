#pragma once

#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "snapgen/options.h"

namespace orvex::snapgen {

// What the command line asks for.
struct SnapgenCommand {
  SnapgenOptions options;
  std::string output;  // file to write; empty for standard output
};

// Exit statuses of orvex-snapgen.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the snapshot could not be written
inline constexpr int kExitUsage = 2;    // the command line is wrong

// Reads the command line of orvex-snapgen (argv[0] is the program name).
// Returns the command, or the exit status the program should end with:
// kExitSuccess after printing help or version on `out`, kExitUsage after
// printing a message naming the wrong option on `err`.
tl::expected<SnapgenCommand, int> parse_snapgen_command_line(int argc, const char* const* argv, std::ostream& out,
                                                             std::ostream& err);

// The whole program: reads the command line, generates the snapshot and
// writes it as JSON to the output file or standard output. Returns the exit
// status; on a write failure prints "Error: " and the reason on standard
// error and returns kExitFailure (a partly written output file may remain).
int run_snapgen(int argc, const char* const* argv);

}  // namespace orvex::snapgen
