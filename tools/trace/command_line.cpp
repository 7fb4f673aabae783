/*
 * Turns the arguments of orvex-trace into a TraceCommand and carries it out. trace_main parses
 * first, then hands the command and a ProductionScheduler to run_trace, which loads, validates,
 * schedules and draws in that order, each step relying on what the one before it established.
 * Failures travel back as values: parsing yields an exit status, run_trace a fatal error that
 * trace_main passes on to finish_program.
 */
#include "trace/command_line.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "codegen/problem/snapshot_validation.h"
#include "codegen/production_scheduler.h"
#include "exchange/topology.h"
#include "runtime/command_line_parse.h"
#include "runtime/decimal_option.h"
#include "runtime/exit_status.h"
#include "runtime/out_of_memory.h"
#include "runtime/output_file.h"
#include "runtime/output_names.h"
#include "runtime/program_exit.h"
#include "runtime/standard_output.h"
#include "snapshot/snapshot_file.h"
#include "trace/phase_schedule.h"
#include "trace/svg_gantt.h"
#include "trace/trace_json.h"

namespace orvex::trace {
namespace {

// Adapts parse_tile_range to a CLI11 validator, for which an empty string means the text is
// accepted and anything else is the message to show.
std::string tiles_check(const std::string& text) {
  const tl::expected<TileRange, std::string> range = parse_tile_range(text);
  return range ? std::string() : range.error();
}

// Makes the text of one output file and writes it; `draw` runs only here,
// so that running out of memory while drawing names the file.
template <typename Draw>
runtime::FatalResult<void> write_drawing(const std::string& path, Draw&& draw) {
  // The guard covers both steps, because draw() builds its string before write_output_file is
  // entered.
  return runtime::guard_allocation(fmt::format("writing {}", path),
                                   [&] { return runtime::write_output_file(path, draw()); });
}

}  // namespace

tl::expected<TraceCommand, int> parse_trace_command_line(int argc, const char* const* argv, std::ostream& out,
                                                         std::ostream& err) {
  CLI::App app{
      "Schedule one exchange phase as orvex-tests does and write it as a Trace Event Format timeline "
      "(Perfetto, chrome://tracing) and optionally an SVG Gantt chart",
      "orvex-trace"};
  runtime::add_version_flag(app);

  TraceCommand command;
  // The phase and tile range are taken as text, checked by validators during parsing and converted
  // only after it has succeeded.
  std::string phase;
  std::string tiles;
  std::string svg;
  constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
  app.add_option("SNAPSHOT", command.snapshot, "Exchange-schedule snapshot (JSON, schema 3)")->required();
  app.add_option("--phase", phase, "Physical exchange phase ID to draw")
      ->required()
      ->type_name("ID")
      ->check(runtime::decimal_in_range(0, kU32Max));
  app.add_flag("--select-widths", command.select_widths,
               "Include the production comparison of ordinary and paired transfers, as orvex-tests --select-widths");
  app.add_option("--tiles", tiles, "Draw only the logical tiles A to B (inclusive); default all")
      ->type_name("A:B")
      ->check(CLI::Validator(tiles_check, "", "tiles"));
  app.add_option("--output", command.output, "Trace Event Format JSON file to write")->required()->type_name("FILE");
  // The option is kept so that its count can tell a missing --svg from one given an empty name.
  CLI::Option* svg_option =
      app.add_option("--svg", svg, "Also write an SVG Gantt chart to this file")->type_name("FILE");

  // The error is an exit status, not always a failure: printing help or the version also ends
  // here, with kExitSuccess.
  if (tl::expected<void, int> parsed = runtime::parse_arguments(app, argc, argv, out, err); !parsed) {
    return tl::unexpected(parsed.error());
  }
  // Dereferenced without a test because decimal_in_range was given the same limits during parsing,
  // which also make the cast to 32 bits lossless.
  command.phase = static_cast<uint32_t>(*runtime::parse_decimal(phase, 0, kU32Max));
  // tiles_check has already run the same parser on this text, so the result holds a range. Whether
  // the range fits the snapshot is known only in run_trace.
  if (!tiles.empty()) command.tiles = *parse_tile_range(tiles);
  // An empty name is passed on as well, so that check_output_names sees it instead of the chart
  // being silently left out.
  if (svg_option->count() > 0) command.svg = svg;

  const runtime::NamedFile inputs[] = {{"SNAPSHOT", command.snapshot}};
  std::vector<runtime::NamedFile> outputs = {{"--output", command.output}};
  if (command.svg) outputs.push_back({"--svg", *command.svg});
  if (tl::expected<void, std::string> named = runtime::check_output_names(inputs, outputs); !named) {
    return tl::unexpected(runtime::usage_error(named.error(), err));
  }
  return command;
}

runtime::FatalResult<std::string> run_trace(const TraceCommand& command, codegen::PhaseScheduler& scheduler) {
  runtime::FatalResult<snapshot::ExchangeScheduleSnapshot> loaded = snapshot::load_snapshot(command.snapshot);
  if (!loaded) return tl::unexpected(loaded.error());
  // Must come before scheduling, since schedule_phase requires a validated snapshot. A
  // LoweringResult error is converted to a FatalError here, and again after scheduling.
  runtime::FatalResult<void> valid =
      runtime::guard_allocation(fmt::format("validating {}", command.snapshot), [&]() -> runtime::FatalResult<void> {
        if (codegen::LoweringResult<void> checked = codegen::validate_snapshot(*loaded); !checked) {
          return tl::unexpected(runtime::FatalError(checked.error()));
        }
        return {};
      });
  if (!valid) return tl::unexpected(std::move(valid.error()));
  const auto problem =
      std::find_if(loaded->phases.begin(), loaded->phases.end(),
                   [&](const snapshot::ExchangeScheduleProblem& p) { return p.phase == command.phase; });
  if (problem == loaded->phases.end())
    return runtime::fatal(fmt::format("snapshot does not contain phase {}", command.phase));
  const uint16_t tile_count = loaded->tile_count;
  // A null pointer asks for all tiles. A requested range can still fail here, for example 0:9 on a
  // snapshot of 8 tiles.
  const tl::expected<TileRange, std::string> tiles =
      resolve_tile_range(command.tiles ? &*command.tiles : nullptr, tile_count);
  if (!tiles) return runtime::fatal(tiles.error());

  runtime::FatalResult<ScheduledPhase> scheduled = runtime::guard_allocation(
      fmt::format("scheduling phase {}", command.phase), [&]() -> runtime::FatalResult<ScheduledPhase> {
        codegen::LoweringResult<ScheduledPhase> run = schedule_phase(scheduler, tile_count, *problem, command.select_widths);
        if (!run) return tl::unexpected(runtime::FatalError(run.error()));
        return std::move(*run);
      });
  if (!scheduled) return tl::unexpected(std::move(scheduled.error()));
  const codegen::PhysicalExchangePhase& phase = scheduled->run.phase;
  // Drawing indexes the activities by logical tile number, so the phase must hold one entry for
  // each tile of the snapshot, not just for the drawn ones.
  if (phase.activities.size() != tile_count || phase.programs.size() != tile_count) {
    return runtime::fatal(fmt::format("phase {} was published for {} tiles instead of {}", phase.phase,
                                    phase.activities.size(), tile_count));
  }

  // Indexed by logical tile and filled for the whole snapshot, so a range that starts above 0
  // needs no offset.
  std::vector<uint16_t> physical(tile_count);
  for (uint16_t tile = 0; tile < tile_count; ++tile) physical[tile] = exchange::q940_physical(tile);
  // The subject points into `scheduled`, which therefore has to stay alive and unmoved until the
  // summary has been made.
  const TraceSubject subject{&scheduled->run, physical, *tiles, scheduled->transfers, command.select_widths};
  // The trace is written before the chart, so a chart that fails leaves a finished trace file
  // behind.
  if (auto w = write_drawing(command.output, [&] { return trace_json(subject); }); !w) return tl::unexpected(w.error());
  if (command.svg) {
    if (auto w = write_drawing(*command.svg, [&] { return svg_gantt(subject); }); !w) return tl::unexpected(w.error());
  }
  const TraceSummary summary = summarize_trace(subject);
  return fmt::format("phase={} tiles={}:{} activities={} horizonCycles={} rowFingerprint={}\n", summary.phase,
                     summary.tiles.first, summary.tiles.last, summary.activities, summary.horizon,
                     codegen::fingerprint_text(summary.row_fingerprint));
}


int trace_main(int argc, const char* const* argv) {
  return runtime::run_main([&] {
    // Help and version text is collected here and then sent through write_standard_output, the
    // same path as the result line.
    std::ostringstream help;
    const tl::expected<TraceCommand, int> command = parse_trace_command_line(argc, argv, help, std::cerr);
    runtime::write_standard_output(help.str());
    // After help or version the program still ends through finish_program. A usage error has
    // already been printed on standard error, so its status is returned directly.
    if (!command) return command.error() == runtime::kExitSuccess ? runtime::finish_program({}) : command.error();
    codegen::ProductionScheduler scheduler;
    const runtime::FatalResult<std::string> line = run_trace(*command, scheduler);
    if (line) runtime::write_standard_output(*line);
    // On failure no result line is written, and finish_program receives the error to report.
    return runtime::finish_program(line ? runtime::FatalResult<void>() : tl::unexpected(line.error()));
  });
}

}  // namespace orvex::trace
