#pragma once

#include <ostream>
#include <string_view>

#include <CLI/CLI.hpp>
#include <tl/expected.hpp>

namespace orvex::runtime {

// Gives `app` the -V,--version flag, which prints `version_text` of the
// app's name ("orvex-tests 0.1.0") on standard output.
void add_version_flag(CLI::App& app);

// The check of a --shard value ("INDEX/COUNT", see `parse_shard`): the
// parser reports the text `parse_shard` gives for a value it refuses.
CLI::Validator shard_check();

// Parses the command line `argv` (argv[0] is the program name) with `app`.
// Returns nothing when the program goes on, otherwise the status it ends
// with: kExitSuccess after help or version (printed on `out`), kExitUsage
// after a usage error (its message and "Run with --help for more
// information." on `err`).
tl::expected<void, int> parse_arguments(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                        std::ostream& err);

// Reports a usage error found after parsing, in the form of the parser's own
// ("{message}\nRun with --help for more information.\n" on `err`), and
// returns kExitUsage.
int usage_error(std::string_view message, std::ostream& err);

}  // namespace orvex::runtime
