#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "codegen/phase_scheduler.h"
#include "driver/line_writer.h"
#include "runtime/fatal_error.h"
#include "snapshot/snapshot.h"

namespace orvex::driver {

// How the runs of every phase are made; taken from the command line.
struct PhaseRunOptions {
  std::size_t warmup = 0;                // untimed runs before the timed ones
  std::size_t iterations = 1;            // timed runs, at least one
  bool select_widths = false;            // schedule through the recipe cache
  bool replay_cache = false;             // fill the cache once and keep it for every run
  uint32_t relocate_by = 0;              // after the fill, schedule a copy moved by this many bytes
  std::optional<std::size_t> dump_tile;  // tile printed after the first timed run
};

// Runs one phase and prints its report line.
//
// With `select_widths` every run goes through one recipe cache made for this
// phase, cleared before each run unless `replay_cache`; with `replay_cache`
// the cache is first filled by one untimed, validated run of the snapshot's
// own problem, and with a nonzero `relocate_by` every later run schedules a
// relocated copy. Then `warmup` untimed runs, then `iterations` timed runs;
// each run is one scheduling call and one validation call, timed apart (the
// scheduling time includes clearing the cache). Every timed run's published
// phase must equal the first one's. The first timed run is dumped when
// `dump_tile` is set; the line printed after the last timed run holds the
// last run's counts and the timings of all.
//
// The first failure is returned at once; the phase line is then not printed.
// Requires: options.iterations > 0.
runtime::FatalResult<void> run_phase(const PhaseRunOptions& options, uint16_t tile_count,
                             const snapshot::ExchangeScheduleProblem& problem, codegen::PhaseScheduler& scheduler,
                             const LineWriter& write);

}  // namespace orvex::driver
