// Speed of greedy list scheduling: one materialisation of a generated phase
// of 20,000 point-to-point transfers over the full 1,472-tile device,
// including the builder's finish (every tile encoded and checked), and the
// ordered materialisation of the resulting order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "codegen/greedy/greedy.h"
#include "codegen/order/ordered_materialization.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/receive_configuration.h"
#include "codegen/problem/scheduling_problem.h"
#include "exchange/topology.h"
#include "generated_phase.h"

namespace orvex::codegen {
namespace {

// Aborts the benchmark on a failure: the figures would be meaningless.
template <typename T>
T checked(LoweringResult<T> result) {
  if (!result) {
    std::fprintf(stderr, "greedy benchmark failed: %s\n", result.error().message().c_str());
    std::abort();
  }
  return std::move(*result);
}

// One generated phase with everything scheduling needs, built once.
struct GeneratedPhase {
  explicit GeneratedPhase(snapgen::WorkloadFamily family, uint32_t transfers) {
    const uint16_t tiles = bench_phases::kDeviceTiles;
    pending = checked(pending_from_problem(bench_phases::generated_phase(family, transfers), tiles));
    config = checked(receive_configuration(pending, tiles));
    problem = checked(SchedulingProblem::create(pending, tiles));
  }

  exchange::Topology topology = exchange::Topology::q940();
  std::vector<PendingTransfer> pending;
  ReceiveConfiguration config;
  SchedulingProblem problem;
};

const GeneratedPhase& point_to_point_phase() {
  static const GeneratedPhase phase(snapgen::WorkloadFamily::AllToAll, 20000);
  return phase;
}

void BM_GreedyPointToPoint20k(benchmark::State& state) {
  const GeneratedPhase& phase = point_to_point_phase();
  uint32_t horizon = 0;
  for (auto _ : state) {
    MaterializedSchedule schedule = checked(materialize_greedy_schedule_impl(
        phase.topology, phase.problem, phase.config.incoming_bases, phase.config.receive_counts, false));
    auto finished = schedule.builder.finish();
    if (!finished) std::abort();
    horizon = schedule.horizon;
    benchmark::DoNotOptimize(finished);
  }
  state.counters["transfers"] = static_cast<double>(phase.pending.size());
  state.counters["horizon"] = horizon;
}
BENCHMARK(BM_GreedyPointToPoint20k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OrderedPointToPoint20k(benchmark::State& state) {
  const GeneratedPhase& phase = point_to_point_phase();
  const MaterializedSchedule greedy = checked(materialize_greedy_schedule_impl(
      phase.topology, phase.problem, phase.config.incoming_bases, phase.config.receive_counts, false));
  for (auto _ : state) {
    MaterializedSchedule schedule = checked(materialize_schedule_order(
        phase.topology, phase.problem, phase.config.incoming_bases, phase.config.receive_counts, greedy.order, false));
    benchmark::DoNotOptimize(schedule.horizon);
  }
}
BENCHMARK(BM_OrderedPointToPoint20k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orvex::codegen
