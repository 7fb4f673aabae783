#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "runtime/sharding.h"

namespace orvex::corpus {

// The program's name, as --version and the usage messages print it.
inline constexpr const char* kProgramName = "orvex-corpus";

// What the command line of orvex-corpus asks for.
struct CorpusCommand {
  std::vector<std::string> paths;          // snapshot files and directories searched for *.json
  std::size_t jobs = 1;                    // children at once
  std::optional<std::size_t> timeout_seconds;  // per snapshot; none waits as long as it takes
  std::optional<std::string> out;          // where exports and outputs are kept
  std::optional<std::string> expect;       // baseline directory of exports
  std::optional<std::string> junit;        // JUnit XML report
  std::optional<runtime::Shard> shard;      // --shard; the test runners' variables are read later
  std::optional<std::string> orvex_tests;  // --orvex-tests: the child executable
  // The orvex-tests options given to every child, as words in a fixed order
  // ("--warmup", "2", "--select-widths", ...).
  std::vector<std::string> child_options;

  friend bool operator==(const CorpusCommand&, const CorpusCommand&) = default;
};

// Reads the command line (argv[0] is the program name). Returns the command,
// or the exit status to end with: runtime::kExitSuccess after help or version
// (printed on `out`), runtime::kExitUsage after a usage message on `err`.
// The passed-through options are checked as orvex-tests checks them
// (--replay-cache needs --select-widths, --relocate-by needs --replay-cache);
// -j and --timeout must be at least 1.
tl::expected<CorpusCommand, int> parse_corpus_command_line(int argc, const char* const* argv, std::ostream& out,
                                                           std::ostream& err);

// The whole program on the process's streams and environment; returns the
// exit status (see run_corpus).
int corpus_main(int argc, const char* const* argv);

}  // namespace orvex::corpus
