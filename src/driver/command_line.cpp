#include "driver/command_line.h"

#include <charconv>
#include <limits>
#include <ostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace orvex::driver {
namespace {

// Parses a plain unsigned decimal number (digits only: no sign, no prefix, no
// separators, no spaces) that is at most `max`.
std::optional<uint64_t> parse_decimal(const std::string& text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

CLI::Validator decimal_in_range(uint64_t max) {
  return CLI::Validator(
      [max](std::string& text) -> std::string {
        if (parse_decimal(text, max)) return {};
        return fmt::format("value {} is not an unsigned decimal number in 0..{}", text, max);
      },
      "", "decimal");
}

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kWordMax = std::numeric_limits<std::size_t>::max();

}  // namespace

tl::expected<Arguments, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                std::ostream& err) {
  CLI::App app{"Replay and validate production exchange scheduling without ORVEX hardware", kProgramName};
  app.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kProgramVersion));
  // Every option but --phase may be given once; flags take no value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  Arguments args;
  std::vector<std::string> phases;
  std::string warmup = "0";
  std::string iterations = "1";
  std::string relocate_by = "0";
  std::string dump_tile;
  std::string export_path;

  app.add_option("SNAPSHOT", args.snapshot, "JSON snapshot written by orvex-capture --export-exchange-schedule")
      ->required()
      ->type_name("");
  app.add_option("--phase", phases, "Restrict the benchmark to these physical exchange phase IDs")
      ->type_name("PHASES")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(decimal_in_range(kU32Max));
  app.add_option("--warmup", warmup, "Untimed scheduler/codegen runs before measurement")
      ->type_name("WARMUP")
      ->default_str("0")
      ->check(decimal_in_range(kWordMax));
  app.add_option("--iterations", iterations, "Timed scheduler/codegen runs per selected phase")
      ->type_name("ITERATIONS")
      ->default_str("1")
      ->check(decimal_in_range(kWordMax));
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
  app.add_option("--relocate-by", relocate_by,
                 "Relocate every source/destination by this many bytes after cache warmup")
      ->type_name("RELOCATE_BY")
      ->default_str("0")
      ->check(decimal_in_range(kU32Max))
      ->needs(replay_cache);
  CLI::Option* dump = app.add_option("--dump-tile", dump_tile,
                                     "Decode the generated exchange program for this logical tile")
                          ->type_name("DUMP_TILE")
                          ->check(decimal_in_range(kWordMax));
  CLI::Option* export_json =
      app.add_option("--export-json", export_path,
                     "Also write every result, run time and the run's context as one JSON document to this file")
          ->type_name("FILE");
  app.add_flag("--no-progress", args.no_progress, "Never draw the progress line on a terminal")
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    return tl::unexpected(status == 0 ? kExitSuccess : kExitUsage);
  }

  // The validators above accepted every value, so the conversions succeed.
  for (const std::string& phase : phases) args.phases.push_back(static_cast<uint32_t>(*parse_decimal(phase, kU32Max)));
  args.warmup = static_cast<std::size_t>(*parse_decimal(warmup, kWordMax));
  args.iterations = static_cast<std::size_t>(*parse_decimal(iterations, kWordMax));
  args.relocate_by = static_cast<uint32_t>(*parse_decimal(relocate_by, kU32Max));
  if (dump->count() > 0) args.dump_tile = static_cast<std::size_t>(*parse_decimal(dump_tile, kWordMax));
  if (export_json->count() > 0) args.export_json = export_path;
  return args;
}

}  // namespace orvex::driver
