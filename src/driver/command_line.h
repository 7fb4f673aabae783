#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "runtime/sharding.h"

namespace orvex::driver {

// The program's name, as --version and the usage messages print it.
inline constexpr const char* kProgramName = "orvex-tests";

// The parsed command line.
struct Arguments {
  std::string snapshot;                 // the snapshot path exactly as written
  std::vector<uint32_t> phases;         // --phase values in the order given; empty means all
  std::size_t warmup = 0;               // untimed runs per phase
  std::size_t iterations = 1;           // timed runs per phase
  bool first_iteration_only = false;    // keep only the first sender address of every transfer
  bool select_widths = false;           // schedule through the recipe cache
  bool replay_cache = false;            // fill the recipe cache once, then replay it
  uint32_t relocate_by = 0;             // bytes added to every address after the cache fill
  std::optional<std::size_t> dump_tile; // logical tile whose program is printed
  std::optional<std::string> export_json;  // where the JSON export of the results goes
  bool no_progress = false;             // never draw the progress line
  // The shard of the selected phases to run: --shard, or (filled in by
  // run_program) what the test runner's sharding variables ask for; none runs all.
  std::optional<runtime::Shard> shard;

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// Parses argv (argv[0] is the program name). Only --phase may be given more
// than once; every value is a plain unsigned decimal number within its
// option's range; --replay-cache needs --select-widths and --relocate-by needs
// --replay-cache, each checked only when the option itself was written; the
// --export-json file must have a name and must not be the snapshot
// (runtime::check_output_names).
//
// Returns the arguments, or the exit status when the program must stop here:
// runtime::kExitSuccess after --help or --version (printed on `out`),
// runtime::kExitUsage after a usage error (usage message on `err`).
tl::expected<Arguments, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                std::ostream& err);

}  // namespace orvex::driver
