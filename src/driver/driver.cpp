/*
 * Carries the program from argv to its exit status. run_program parses the arguments, settles the
 * shard, assembles the observers and calls run_benchmark, which loads and validates the snapshot,
 * picks the phases and runs them one after another; conclude then turns the outcome into an
 * export, messages and a status. Report lines travel through the write callback, while run events
 * go to the observer, which can also stop the runs.
 */
#include "driver/driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codegen/problem/snapshot_validation.h"
#include "driver/export_recorder.h"
#include "driver/interruption.h"
#include "driver/phase_runs.h"
#include "driver/phase_selection.h"
#include "driver/progress_line.h"
#include "driver/run_context.h"
#include "driver/run_statistics.h"
#include "runtime/exit_status.h"
#include "runtime/log.h"
#include "runtime/out_of_memory.h"
#include "runtime/program_exit.h"
#include "runtime/standard_output.h"
#include "runtime/stdout_line.h"
#include "snapshot/snapshot_file.h"

namespace orvex::driver {

runtime::FatalResult<BenchmarkEnd> run_benchmark(const Arguments& args, codegen::PhaseScheduler& scheduler,
                                                 const LineWriter& write, RunObserver& observer) {
  if (args.iterations == 0) return runtime::fatal("--iterations must be nonzero");

  runtime::FatalResult<snapshot::ExchangeScheduleSnapshot> loaded = snapshot::load_snapshot(args.snapshot);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  // The lambda converts a lowering error into a FatalError, so that an invalid snapshot and
  // exhausted memory leave through the same result type.
  runtime::FatalResult<void> valid =
      runtime::guard_allocation(fmt::format("validating {}", args.snapshot), [&]() -> runtime::FatalResult<void> {
        if (codegen::LoweringResult<void> checked = codegen::validate_snapshot(*loaded); !checked) {
          return tl::unexpected(runtime::FatalError(checked.error()));
        }
        return {};
      });
  if (!valid) return tl::unexpected(std::move(valid.error()));
  // After validation, so that validation always sees every sender address.
  if (args.first_iteration_only) keep_first_iteration_only(*loaded);

  runtime::FatalResult<std::vector<std::size_t>> selected = select_phases(*loaded, args.phases);
  if (!selected) return tl::unexpected(std::move(selected.error()));
  // Sharding goes by position in the selection, not by phase ID: with shard 1/2 and phases 4, 7
  // and 9 selected, only 7 remains. If nothing remains, the loop below does no work and the
  // benchmark still completes.
  if (args.shard) keep_shard(*args.shard, *selected);

  // snapshot_phases counts the whole snapshot, whereas phases, filled in below, lists only what
  // this run will execute.
  BenchmarkPlan plan{.snapshot_path = args.snapshot,
                     .tile_count = loaded->tile_count,
                     .snapshot_phases = loaded->phases.size(),
                     .phases = {},
                     .warmup = args.warmup,
                     .iterations = args.iterations};
  for (std::size_t index : *selected) {
    const snapshot::ExchangeScheduleProblem& phase = loaded->phases[index];
    plan.phases.push_back({.phase = phase.phase, .transfers = phase.transfers.size()});
  }
  // The observer hears the plan before the header line is written, so a refused plan leaves no
  // report output behind.
  if (runtime::FatalResult<void> started = observer.benchmark_started(plan); !started) {
    return tl::unexpected(std::move(started.error()));
  }

  write(fmt::format("snapshot={} tiles={} phases={} warmup={} iterations={} repeatAware={}", args.snapshot,
                    loaded->tile_count, selected->size(), args.warmup, args.iterations,
                    !args.first_iteration_only));

  // The clock starts after loading and validation, so totalMs excludes them, but it covers
  // everything run_phase does and not just its timed runs.
  const auto start = std::chrono::steady_clock::now();
  const PhaseRunOptions options{
      .warmup = args.warmup,
      .iterations = args.iterations,
      .select_widths = args.select_widths,
      .replay_cache = args.replay_cache,
      .relocate_by = args.relocate_by,
      .dump_tile = args.dump_tile,
  };
  for (std::size_t position = 0; position < selected->size(); ++position) {
    // position counts within the selection, while the stored value is the index in the snapshot:
    // for a selection of {2, 5}, position 1 runs loaded->phases[5].
    const snapshot::ExchangeScheduleProblem& problem = loaded->phases[(*selected)[position]];
    runtime::FatalResult<PhaseEnd> ran = runtime::guard_allocation(fmt::format("scheduling phase {}", problem.phase), [&] {
      return run_phase(options, loaded->tile_count, position, problem, scheduler, write, observer);
    });
    if (!ran) return tl::unexpected(std::move(ran.error()));
    // Stopping here skips benchmark_finished as well as the total line, so observers are given no
    // total for a run that was cut short.
    if (*ran == PhaseEnd::kStopped) return BenchmarkEnd::kStopped;
    // Output that no longer arrives ends the run after the phase in progress.
    if (runtime::standard_output_failed()) return tl::unexpected(runtime::finish_standard_output().error());
  }
  const std::chrono::nanoseconds total = std::chrono::steady_clock::now() - start;
  observer.benchmark_finished(total);
  write(fmt::format("totalMs={}", format_ms(duration_ms(total))));
  return BenchmarkEnd::kCompleted;
}

namespace {

// Writes progress text to standard error at once.
void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// How the program ends after the benchmark: writes the export when there is
// one, checks standard output, prints the failure or interruption, and
// returns the exit status.
int conclude(const runtime::FatalResult<BenchmarkEnd>& ran, ExportRecorder* exporter) {
  // An exporter can exist without having started; no export is then written, whatever the outcome.
  const bool exporting = exporter != nullptr && exporter->started();
  if (!ran) {
    if (exporting) {
      // A failure to write the export is only printed here, because the benchmark's own failure is
      // the one that must reach finish_program and set the exit status.
      if (runtime::FatalResult<void> written = exporter->write(ExportEnd::kFailed, ran.error().message); !written) {
        runtime::print_fatal_error(written.error());
      }
    }
    return runtime::finish_program(tl::unexpected(ran.error()));
  }
  if (*ran == BenchmarkEnd::kStopped) {
    const int signal = interruption_signal();
    std::string message = fmt::format("interrupted by {}", signal_name(signal));
    if (exporting) {
      // The message mentions saved runs only after this write has succeeded. If it fails, that
      // failure replaces the interruption as the program's result.
      runtime::FatalResult<void> written = exporter->write(ExportEnd::kInterrupted, signal_name(signal));
      if (!written) return runtime::finish_program(written);
      message += fmt::format("; the runs completed so far are in {}", *exporter->document().options.export_json);
    }
    // Standard output is checked before the interruption is reported: lost report lines count as a
    // failure and take precedence over the signal's exit status.
    if (runtime::FatalResult<void> output = runtime::finish_standard_output(); !output) {
      return runtime::finish_program(output);
    }
    runtime::print_fatal_error(runtime::FatalError(message));
    return interruption_exit_status(signal);
  }
  if (exporting) {
    if (runtime::FatalResult<void> written = exporter->write(ExportEnd::kCompleted); !written) {
      return runtime::finish_program(written);
    }
  }
  return runtime::finish_program({});
}

}  // namespace

int run_program(int argc, const char* const* argv, codegen::PhaseScheduler& scheduler) {
  return runtime::run_main([&] {
    // Help and version are checked on their way to standard output like any
    // result.
    std::ostringstream help;
    tl::expected<Arguments, int> args = parse_command_line(argc, argv, help, std::cerr);
    runtime::write_standard_output(help.str());
    // Help, version and usage errors all arrive as an unexpected status. Only the success status
    // passes through finish_program, which can still turn it into a failure if the help text did
    // not arrive.
    if (!args) return args.error() == runtime::kExitSuccess ? runtime::finish_program({}) : args.error();
    tl::expected<std::optional<runtime::Shard>, int> shard =
        runtime::start_sharding(args->shard, &runtime::process_environment, std::cerr);
    if (!shard) return shard.error();
    // Storing the decision back must come before the exporter is built from args, so that the
    // exported options and run_benchmark both see the shard in effect.
    args->shard = *shard;

    // The logger is installed whenever the variable is present, even when empty.
    const bool logging = std::getenv("ORVEX_LOG") != nullptr;
    if (logging) log::init_tracing();

    // This list holds plain pointers to the locals below, so exporter, interruption and progress
    // must stay in place until run_benchmark has returned.
    std::vector<RunObserver*> observers;
    std::optional<ExportRecorder> exporter;
    if (args->export_json) {
      // The recorded command line leaves out argv[0]: "orvex-tests a.json --warmup 2" is kept as
      // the three words a.json, --warmup and 2.
      exporter.emplace(*args, std::vector<std::string>(argv + 1, argv + argc),
                       collect_run_context(std::chrono::system_clock::now()));
      observers.push_back(&*exporter);
      // Only an export has something to save, so only then do signals wait for the run in progress.
      install_interruption_handlers();
    }
    InterruptionWatch interruption;
    observers.push_back(&interruption);
    // Log lines are written from inside the runs, where the line could not be erased first.
    std::optional<ProgressLine> progress;
    if (!args->no_progress && !logging && ::isatty(STDERR_FILENO)) {
      progress.emplace(&write_stderr, [] { return std::chrono::steady_clock::now(); });
      observers.push_back(&*progress);
    }
    RunObservers watchers(std::move(observers));

    // Report lines and the progress line may share one terminal, so the progress text is erased
    // before each line, and once more before conclude prints its messages.
    const LineWriter write = [&progress](std::string_view line) {
      if (progress) progress->erase();
      log::write_stdout_line(line);
    };
    const runtime::FatalResult<BenchmarkEnd> ran = run_benchmark(*args, scheduler, write, watchers);
    if (progress) progress->erase();
    return conclude(ran, exporter ? &*exporter : nullptr);
  });
}

}  // namespace orvex::driver
