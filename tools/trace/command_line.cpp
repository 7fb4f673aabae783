#include "trace/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "codegen/problem/snapshot_validation.h"
#include "codegen/production_scheduler.h"
#include "exchange/topology.h"
#include "runtime/fatal_error.h"
#include "snapshot/snapshot_file.h"
#include "trace/phase_schedule.h"
#include "trace/svg_gantt.h"
#include "trace/trace_json.h"

namespace orvex::trace {
namespace {

constexpr const char* kVersion = "0.1.0";

std::string tiles_check(const std::string& text) {
  const tl::expected<TileRange, std::string> range = parse_tile_range(text);
  return range ? std::string() : range.error();
}

// The operating system's message for `error`, as orvex-tests prints it.
std::string os_error_message(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

tl::expected<void, runtime::FatalError> write_file(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return runtime::fatal(fmt::format("open {}", path), {os_error_message(errno)});
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const int write_errno = errno;
  if (std::fclose(file) != 0 || !written) {
    return runtime::fatal(fmt::format("write {}", path), {os_error_message(written ? errno : write_errno)});
  }
  return {};
}

runtime::FatalResult<std::string> trace_phase(const TraceCommand& command, codegen::PhaseScheduler& scheduler) {
  runtime::FatalResult<snapshot::ExchangeScheduleSnapshot> loaded = snapshot::load_snapshot(command.snapshot);
  if (!loaded) return tl::unexpected(loaded.error());
  if (codegen::LoweringResult<void> valid = codegen::validate_snapshot(*loaded); !valid) return tl::unexpected(valid.error());
  const auto problem =
      std::find_if(loaded->phases.begin(), loaded->phases.end(),
                   [&](const snapshot::ExchangeScheduleProblem& p) { return p.phase == command.phase; });
  if (problem == loaded->phases.end())
    return runtime::fatal(fmt::format("snapshot does not contain phase {}", command.phase));
  const uint16_t tile_count = loaded->tile_count;
  const tl::expected<TileRange, std::string> tiles =
      resolve_tile_range(command.tiles ? &*command.tiles : nullptr, tile_count);
  if (!tiles) return runtime::fatal(tiles.error());

  codegen::LoweringResult<ScheduledPhase> scheduled =
      schedule_phase(scheduler, tile_count, *problem, command.select_widths);
  if (!scheduled) return tl::unexpected(scheduled.error());
  const codegen::PhysicalExchangePhase& phase = scheduled->run.phase;
  if (phase.activities.size() != tile_count || phase.programs.size() != tile_count) {
    return runtime::fatal(fmt::format("phase {} was published for {} tiles instead of {}", phase.phase,
                                    phase.activities.size(), tile_count));
  }

  std::vector<uint16_t> physical(tile_count);
  for (uint16_t tile = 0; tile < tile_count; ++tile) physical[tile] = exchange::q940_physical(tile);
  const TraceSubject subject{&scheduled->run, physical, *tiles, scheduled->transfers, command.select_widths};
  if (auto w = write_file(command.output, trace_json(subject)); !w) return tl::unexpected(w.error());
  if (!command.svg.empty()) {
    if (auto w = write_file(command.svg, svg_gantt(subject)); !w) return tl::unexpected(w.error());
  }
  const TraceSummary summary = summarize_trace(subject);
  return fmt::format("phase={} tiles={}:{} activities={} horizonCycles={} rowFingerprint={}\n", summary.phase,
                     summary.tiles.first, summary.tiles.last, summary.activities, summary.horizon,
                     codegen::fingerprint_text(summary.row_fingerprint));
}

}  // namespace

tl::expected<TraceCommand, int> parse_trace_command_line(int argc, const char* const* argv, std::ostream& out,
                                                         std::ostream& err) {
  CLI::App app{
      "Schedule one exchange phase as orvex-tests does and write it as a Trace Event Format timeline "
      "(Perfetto, chrome://tracing) and optionally an SVG Gantt chart",
      "orvex-trace"};
  app.set_version_flag("-V,--version", kVersion);

  TraceCommand command;
  std::string tiles;
  app.add_option("SNAPSHOT", command.snapshot, "Exchange-schedule snapshot (JSON, schema 3)")->required();
  app.add_option("--phase", command.phase, "Physical exchange phase ID to draw")->required()->type_name("ID");
  app.add_flag("--select-widths", command.select_widths,
               "Include the production comparison of ordinary and paired transfers, as orvex-tests --select-widths");
  app.add_option("--tiles", tiles, "Draw only the logical tiles A to B (inclusive); default all")
      ->type_name("A:B")
      ->check(CLI::Validator(tiles_check, "", "tiles"));
  app.add_option("--output", command.output, "Trace Event Format JSON file to write")->required()->type_name("FILE");
  app.add_option("--svg", command.svg, "Also write an SVG Gantt chart to this file")->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    return tl::unexpected(status == 0 ? kExitSuccess : kExitUsage);
  }
  if (!tiles.empty()) command.tiles = *parse_tile_range(tiles);
  return command;
}

int run_trace(const TraceCommand& command, codegen::PhaseScheduler& scheduler, std::ostream& out, std::ostream& err) {
  const runtime::FatalResult<std::string> line = trace_phase(command, scheduler);
  if (!line) {
    err << runtime::render_fatal_error(line.error()) << std::flush;
    return kExitFailure;
  }
  out << *line << std::flush;
  return kExitSuccess;
}

int trace_main(int argc, const char* const* argv) {
  const tl::expected<TraceCommand, int> command = parse_trace_command_line(argc, argv, std::cout, std::cerr);
  if (!command) return command.error();
  codegen::ProductionScheduler scheduler;
  return run_trace(*command, scheduler, std::cout, std::cerr);
}

}  // namespace orvex::trace
