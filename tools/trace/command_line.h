#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "codegen/phase_scheduler.h"
#include "trace/tile_range.h"

namespace orvex::trace {

// What the command line of orvex-trace asks for.
struct TraceCommand {
  std::string snapshot;            // snapshot file to read
  uint32_t phase = 0;              // physical exchange phase identifier to draw
  bool select_widths = false;      // schedule through the recipe cache, as orvex-tests --select-widths
  std::optional<TileRange> tiles;  // tiles to draw; all when absent
  std::string output;              // Trace Event Format JSON file to write
  std::string svg;                 // SVG Gantt chart to write; none when empty
};

// Exit statuses of orvex-trace.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // reading, scheduling or writing failed
inline constexpr int kExitUsage = 2;    // the command line is wrong

// Reads the command line of orvex-trace (argv[0] is the program name).
// Returns the command, or the exit status the program should end with:
// kExitSuccess after printing help or version on `out`, kExitUsage after
// printing a message naming the wrong option on `err`.
tl::expected<TraceCommand, int> parse_trace_command_line(int argc, const char* const* argv, std::ostream& out,
                                                         std::ostream& err);

// The whole program after the command line: reads and validates the snapshot
// as orvex-tests does, schedules the phase through `scheduler` (see
// schedule_phase), writes the trace (and the chart), then prints one line
// "phase={} tiles={}:{} activities={} horizonCycles={} rowFingerprint={}"
// on `out`. Returns the exit status; a failure prints the error on `err` as
// orvex-tests prints a fatal error ("Error: ..." with its causes) and returns
// kExitFailure. Output files written before a failure may remain.
int run_trace(const TraceCommand& command, codegen::PhaseScheduler& scheduler, std::ostream& out, std::ostream& err);

// parse_trace_command_line and run_trace with the production scheduler on
// the process's streams.
int trace_main(int argc, const char* const* argv);

}  // namespace orvex::trace
