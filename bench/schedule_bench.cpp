// End-to-end scheduling of one generated phase: pending transfers, greedy
// schedule, improvement search and run finish, as the benchmark driver times
// it. Two workloads of production size: 20,000 point-to-point transfers over
// 1,472 tiles, and 2,000 multicasts to rows or columns of the tile grid.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "checked.h"
#include "codegen/order/repair.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/phase_context.h"
#include "codegen/publish/schedule_driver.h"
#include "generated_phase.h"

namespace orvex::codegen {
namespace {

using bench_phases::generated_phase;
using bench_support::checked;

// The repair ordering alone on the point-to-point phase, from the snapshot
// order, with every 97th transfer in the neighbourhood; argument 1 selects
// the local mode.
void BM_RepairPointToPoint(benchmark::State& state) {
  const SchedulingProblem& problem = bench_phases::point_to_point_phase().context.problem;
  const size_t transfers = problem.pending.size();
  std::vector<size_t> order(transfers);
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<bool> neighborhood(transfers, false);
  for (size_t t = 0; t < transfers; t += 97) neighborhood[t] = true;
  for (auto _ : state) {
    std::vector<size_t> repaired = repair_order(problem, order, neighborhood, state.range(0) != 0);
    benchmark::DoNotOptimize(repaired);
  }
}
BENCHMARK(BM_RepairPointToPoint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Candidate orders the improvement search materialises for `problem`,
// counted once outside the timed loop (the run result does not carry it).
size_t materializations_of(const snapshot::ExchangeScheduleProblem& problem) {
  const exchange::Topology topology = *exchange::Topology::q940_prefix(bench_phases::kDeviceTiles);
  const std::vector<PendingTransfer> pending = checked(pending_from_problem(problem, bench_phases::kDeviceTiles));
  const PhaseContext context = checked(PhaseContext::create(topology, pending, bench_phases::kDeviceTiles));
  LoweringResult<ImprovedSchedule> improved = optimize_pending_schedule(context);
  return improved ? improved->materializations : 0;
}

void run_schedule(benchmark::State& state, const snapshot::ExchangeScheduleProblem& problem) {
  state.counters["materializations"] = static_cast<double>(materializations_of(problem));
  for (auto _ : state) {
    LoweringResult<ExchangeRunResult> result = schedule_exchange_problem(bench_phases::kDeviceTiles, problem);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    state.counters["horizon"] = result->phase.horizon;
    state.counters["initialHorizon"] = result->initial_horizon;
    state.counters["lowerBound"] = result->endpoint_lower_bound;
    state.counters["improvements"] = static_cast<double>(result->neighborhood_improvements);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * problem.transfers.size()));
}

void BM_SchedulePointToPoint(benchmark::State& state) {
  static const snapshot::ExchangeScheduleProblem problem = generated_phase(snapgen::WorkloadFamily::AllToAll, 20000);
  run_schedule(state, problem);
}
BENCHMARK(BM_SchedulePointToPoint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScheduleMulticast(benchmark::State& state) {
  static const snapshot::ExchangeScheduleProblem problem = generated_phase(snapgen::WorkloadFamily::Broadcast, 2000);
  run_schedule(state, problem);
}
BENCHMARK(BM_ScheduleMulticast)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvex::codegen
