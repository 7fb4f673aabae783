#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "codegen/phase_scheduler.h"
#include "runtime/fatal_error.h"
#include "trace/tile_range.h"

namespace orvex::trace {

// What the command line of orvex-trace asks for.
struct TraceCommand {
  std::string snapshot;            // snapshot file to read
  uint32_t phase = 0;              // physical exchange phase identifier to draw
  bool select_widths = false;      // schedule through the recipe cache, as orvex-tests --select-widths
  std::optional<TileRange> tiles;  // tiles to draw; all when absent
  std::string output;              // Trace Event Format JSON file to write
  std::optional<std::string> svg;  // SVG Gantt chart to write; none when absent
};

// Reads the command line of orvex-trace (argv[0] is the program name). The
// phase is a plain unsigned decimal within 32 bits; the output files must have
// names, and neither may be the snapshot or the other one
// (runtime::check_output_names). Returns the command, or the exit status the
// program should end with: runtime::kExitSuccess after printing help or
// version on `out`, runtime::kExitUsage after printing a message naming the
// wrong option on `err`.
tl::expected<TraceCommand, int> parse_trace_command_line(int argc, const char* const* argv, std::ostream& out,
                                                         std::ostream& err);

// The whole program after the command line: reads and validates the snapshot
// as orvex-tests does, schedules the phase through `scheduler` (see
// schedule_phase), writes the trace (and the chart), each as a whole or not
// at all (runtime::OutputFile), and returns the line to print,
// "phase={} tiles={}:{} activities={} horizonCycles={} rowFingerprint={}\n".
// Returns the first failure instead, running out of memory included ("out of
// memory while scheduling phase 3"); files written before it stay.
runtime::FatalResult<std::string> run_trace(const TraceCommand& command, codegen::PhaseScheduler& scheduler);

// The program: parse_trace_command_line and run_trace with the production
// scheduler, the line printed on standard output and checked to have arrived,
// a failure printed as orvex-tests prints one ("Error: ..." with its causes).
// Returns the exit status.
int trace_main(int argc, const char* const* argv);

}  // namespace orvex::trace
