#pragma once

#include "codegen/phase_scheduler.h"
#include "driver/command_line.h"
#include "driver/line_writer.h"
#include "runtime/fatal_error.h"

namespace orvex::driver {

// Everything after the command line and the logging set-up: checks the
// iteration count (before the snapshot is opened), reads and validates the
// snapshot, applies --first-iteration-only, selects the phases, prints the
// header line, runs every selected phase in snapshot order and prints the
// total time. Returns the first failure; lines written before it stay, and the
// total line is then not written.
runtime::FatalResult<void> run_benchmark(const Arguments& args, codegen::PhaseScheduler& scheduler, const LineWriter& write);

// The whole program: parses the command line, installs the logger when
// ORVEX_LOG is present in the environment, runs the benchmark with report
// lines on standard output, and prints a failure on standard error as
// "Error: ...". Returns the exit status: 0 on success and after --help or
// --version, 1 after a failure, 2 after a usage error.
int run_program(int argc, const char* const* argv, codegen::PhaseScheduler& scheduler);

}  // namespace orvex::driver
