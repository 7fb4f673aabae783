#pragma once

#include "codegen/phase_scheduler.h"
#include "driver/command_line.h"
#include "driver/line_writer.h"
#include "driver/run_observer.h"
#include "runtime/fatal_error.h"

namespace orvex::driver {

// How a benchmark that did not fail ended.
enum class BenchmarkEnd {
  kCompleted,  // every selected phase ran; the total line was written
  kStopped,    // the observer stopped it between two runs; no total line
};

// Everything after the command line and the logging set-up: checks the
// iteration count (before the snapshot is opened), reads and validates the
// snapshot, applies --first-iteration-only, selects the phases and keeps
// those of `args.shard` when there is one, tells `observer` the plan, prints
// the header line (its phase count is the shard's), runs every selected
// phase in snapshot order and prints the total time. Returns the first
// failure (`observer` refusing the plan included); lines written before it
// stay, and the total line is then not written. Running out of memory is
// such a failure ("out of memory while validating x.json", "... while
// scheduling phase 3"), and so is standard output that stopped taking the
// lines: the runs then end after the phase in progress. `observer` follows
// the runs as RunObserver describes and may stop them between two runs.
runtime::FatalResult<BenchmarkEnd> run_benchmark(const Arguments& args, codegen::PhaseScheduler& scheduler,
                                                 const LineWriter& write, RunObserver& observer);

// The whole program: parses the command line, chooses the shard (--shard,
// else the test runner's sharding variables, as start_sharding does),
// installs the logger when ORVEX_LOG is present in the environment, runs the
// benchmark with report lines on standard output, checks that everything
// written there arrived, and prints a failure on standard error as "Error: ...". With --export-json
// it also writes the JSON export at the end (completed, failed or
// interrupted) and lets SIGINT and SIGTERM stop the runs between two runs;
// when standard error is a terminal, logging is off and --no-progress is not
// given, it draws the progress line there. Returns the exit status: 0 on
// success and after --help or --version, 1 after a failure (a failure to
// write the export or standard output included), 2 after a usage error,
// 128 + the signal's number after an interruption.
int run_program(int argc, const char* const* argv, codegen::PhaseScheduler& scheduler);

}  // namespace orvex::driver
