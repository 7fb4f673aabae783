#include "driver/driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "codegen/problem/snapshot_validation.h"
#include "driver/phase_runs.h"
#include "driver/phase_selection.h"
#include "driver/run_statistics.h"
#include "runtime/log.h"
#include "runtime/stdout_line.h"
#include "snapshot/snapshot_file.h"

namespace orvex::driver {

runtime::FatalResult<void> run_benchmark(const Arguments& args, codegen::PhaseScheduler& scheduler, const LineWriter& write) {
  if (args.iterations == 0) return runtime::fatal("--iterations must be nonzero");

  runtime::FatalResult<snapshot::ExchangeScheduleSnapshot> loaded = snapshot::load_snapshot(args.snapshot);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  if (codegen::LoweringResult<void> valid = codegen::validate_snapshot(*loaded); !valid) {
    return tl::unexpected(runtime::FatalError(valid.error()));
  }
  // After validation, so that validation always sees every sender address.
  if (args.first_iteration_only) keep_first_iteration_only(*loaded);

  runtime::FatalResult<std::vector<std::size_t>> selected = select_phases(*loaded, args.phases);
  if (!selected) return tl::unexpected(std::move(selected.error()));

  write(fmt::format("snapshot={} tiles={} phases={} warmup={} iterations={} repeatAware={}", args.snapshot,
                    loaded->tile_count, selected->size(), args.warmup, args.iterations,
                    !args.first_iteration_only));

  const auto start = std::chrono::steady_clock::now();
  const PhaseRunOptions options{
      .warmup = args.warmup,
      .iterations = args.iterations,
      .select_widths = args.select_widths,
      .replay_cache = args.replay_cache,
      .relocate_by = args.relocate_by,
      .dump_tile = args.dump_tile,
  };
  for (std::size_t index : *selected) {
    runtime::FatalResult<void> ran = run_phase(options, loaded->tile_count, loaded->phases[index], scheduler, write);
    if (!ran) return ran;
  }
  write(fmt::format("totalMs={}", format_ms(duration_ms(std::chrono::steady_clock::now() - start))));
  return {};
}

int run_program(int argc, const char* const* argv, codegen::PhaseScheduler& scheduler) {
  tl::expected<Arguments, int> args = parse_command_line(argc, argv, std::cout, std::cerr);
  std::cout.flush();
  if (!args) return args.error();

  // The logger is installed whenever the variable is present, even when empty.
  if (std::getenv("ORVEX_LOG") != nullptr) log::init_tracing();

  runtime::FatalResult<void> ran = run_benchmark(*args, scheduler, [](std::string_view line) { log::write_stdout_line(line); });
  if (!ran) {
    std::fputs(runtime::render_fatal_error(ran.error()).c_str(), stderr);
    std::fflush(stderr);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace orvex::driver
