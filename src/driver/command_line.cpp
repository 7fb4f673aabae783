/*
 * Turns argv into an Arguments value or an exit status. Numeric options are first bound to
 * strings, which CLI11 only checks against a decimal range, and are converted once parsing has
 * succeeded; flags and the snapshot path go straight into the result. Rules that tie two options
 * together run through CLI11's needs relation or, for the export's file name, after the parse.
 */
#include "driver/command_line.h"

#include <limits>
#include <ostream>

#include <CLI/CLI.hpp>

#include "runtime/command_line_parse.h"
#include "runtime/decimal_option.h"
#include "runtime/output_names.h"

namespace orvex::driver {
namespace {

using runtime::decimal_in_range;
using runtime::parse_decimal;

// These bounds serve both the validators and the conversions, so the casts to uint32_t and
// std::size_t at the end cannot lose bits.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kWordMax = std::numeric_limits<std::size_t>::max();

}  // namespace

tl::expected<Arguments, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                std::ostream& err) {
  CLI::App app{"Replay and validate production exchange scheduling without ORVEX hardware", kProgramName};
  runtime::add_version_flag(app);
  // Every option but --phase may be given once; flags take no value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  // CLI11 keeps references to the bound variables, so args and the local strings must stay in
  // place until parse_arguments returns.
  Arguments args;
  std::vector<std::string> phases;
  // The defaults are text because they take the same path as written values: an absent
  // --iterations leaves "1", which is then converted to 1.
  std::string warmup = "0";
  std::string iterations = "1";
  std::string relocate_by = "0";
  std::string dump_tile;
  std::string export_path;

  app.add_option("SNAPSHOT", args.snapshot, "JSON snapshot written by orvex-capture --export-exchange-schedule")
      ->required()
      ->type_name("");
  // Each --phase takes exactly one word, so in "--phase 3 x.json" the second word remains the
  // SNAPSHOT. TakeAll replaces the throw-on-repeat default, and "--phase 3 --phase 7" collects 3
  // and 7 in that order.
  app.add_option("--phase", phases, "Restrict the benchmark to these physical exchange phase IDs")
      ->type_name("PHASES")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(decimal_in_range(0, kU32Max));
  app.add_option("--warmup", warmup, "Untimed scheduler/codegen runs before measurement")
      ->type_name("WARMUP")
      ->default_str("0")
      ->check(decimal_in_range(0, kWordMax));
  // Zero passes this range check; run_benchmark rejects it later as a failure of the run, not as a
  // usage error.
  app.add_option("--iterations", iterations, "Timed scheduler/codegen runs per selected phase")
      ->type_name("ITERATIONS")
      ->default_str("1")
      ->check(decimal_in_range(0, kWordMax));
  // With the override disabled, "--first-iteration-only=false" is an error and not a way to switch
  // the flag off; the other flags follow the same rule.
  app.add_flag("--first-iteration-only", args.first_iteration_only,
               "Ignore sender addresses after the first Repeat iteration. This reproduces the unsafe scheduler "
               "behavior used before Repeat-aware memory-element hazard checking")
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CLI::Option* select_widths =
      app.add_flag("--select-widths", args.select_widths,
                   "Include the production comparison of ordinary and paired transfers")
          ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CLI::Option* replay_cache =
      app.add_flag("--replay-cache", args.replay_cache,
                   "Populate the production recipe cache before timing, then measure replay")
          ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
          ->needs(select_widths);
  // The dependency is triggered by the option being written, whatever its value: "--relocate-by 0"
  // still requires --replay-cache, and through it --select-widths.
  app.add_option("--relocate-by", relocate_by,
                 "Relocate every source/destination by this many bytes after cache warmup")
      ->type_name("RELOCATE_BY")
      ->default_str("0")
      ->check(decimal_in_range(0, kU32Max))
      ->needs(replay_cache);
  CLI::Option* dump = app.add_option("--dump-tile", dump_tile,
                                     "Decode the generated exchange program for this logical tile")
                          ->type_name("DUMP_TILE")
                          ->check(decimal_in_range(0, kWordMax));
  CLI::Option* export_json =
      app.add_option("--export-json", export_path,
                     "Also write every result, run time and the run's context as one JSON document to this file")
          ->type_name("FILE");
  app.add_flag("--no-progress", args.no_progress, "Never draw the progress line on a terminal")
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  std::string shard;
  CLI::Option* shard_option =
      app.add_option("--shard", shard,
                     "Run only the selected phases at positions i (from 0) with i mod COUNT = INDEX. Without it "
                     "TEST_TOTAL_SHARDS/TEST_SHARD_INDEX (touching TEST_SHARD_STATUS_FILE), else "
                     "GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX decide; without those every selected phase runs")
          ->type_name("INDEX/COUNT")
          ->check(runtime::shard_check());

  if (tl::expected<void, int> parsed = runtime::parse_arguments(app, argc, argv, out, err); !parsed) {
    return tl::unexpected(parsed.error());
  }

  // The validators above accepted every value, so the conversions succeed.
  for (const std::string& phase : phases) args.phases.push_back(static_cast<uint32_t>(*parse_decimal(phase, 0, kU32Max)));
  args.warmup = static_cast<std::size_t>(*parse_decimal(warmup, 0, kWordMax));
  args.iterations = static_cast<std::size_t>(*parse_decimal(iterations, 0, kWordMax));
  args.relocate_by = static_cast<uint32_t>(*parse_decimal(relocate_by, 0, kU32Max));
  // The count tells an absent option from a written one: "--dump-tile 0" selects tile 0, while
  // without the option dump_tile stays empty and no conversion of the empty string is attempted.
  if (dump->count() > 0) args.dump_tile = static_cast<std::size_t>(*parse_decimal(dump_tile, 0, kWordMax));
  if (export_json->count() > 0) {
    // This check compares two arguments that may come in either order, so it has to wait until
    // both are known.
    const runtime::NamedFile inputs[] = {{"SNAPSHOT", args.snapshot}};
    const runtime::NamedFile outputs[] = {{"--export-json", export_path}};
    if (tl::expected<void, std::string> named = runtime::check_output_names(inputs, outputs); !named) {
      return tl::unexpected(runtime::usage_error(named.error(), err));
    }
    args.export_json = export_path;
  }
  // shard_check has already accepted the text, so the result is dereferenced without a test. When
  // the option is absent, args.shard stays empty and run_program decides it from the environment.
  if (shard_option->count() > 0) args.shard = *runtime::parse_shard(shard);
  return args;
}

}  // namespace orvex::driver
