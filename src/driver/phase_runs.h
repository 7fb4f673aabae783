#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "codegen/phase_scheduler.h"
#include "driver/line_writer.h"
#include "driver/run_observer.h"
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

// How the runs of a phase ended.
enum class PhaseEnd {
  kCompleted,  // every run was made and the phase line written
  kStopped,    // the observer asked to stop before a run; no phase line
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
// `observer` hears of the phase's start (with `position`, its place among
// the selected phases), of every warm-up and timed run and of the report
// right before its line; it is asked before every run, the cache fill
// included, whether to stop, and the phase then ends as `kStopped` with the
// runs made so far reported and no line printed.
//
// The first failure is returned at once; the phase line is then not printed.
// Requires: options.iterations > 0.
runtime::FatalResult<PhaseEnd> run_phase(const PhaseRunOptions& options, uint16_t tile_count, std::size_t position,
                                         const snapshot::ExchangeScheduleProblem& problem,
                                         codegen::PhaseScheduler& scheduler, const LineWriter& write,
                                         RunObserver& observer);

}  // namespace orvex::driver
