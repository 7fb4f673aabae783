// Speed of greedy list scheduling: one materialisation of a generated phase
// of 20,000 point-to-point transfers over the full 1,472-tile device,
// including the builder's finish (every tile encoded and checked), and the
// ordered materialisation of the resulting order.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "checked.h"
#include "codegen/greedy/greedy.h"
#include "codegen/order/ordered_materialization.h"
#include "generated_phase.h"

namespace orvex::codegen {
namespace {

using bench_phases::point_to_point_phase;
using bench_support::checked;

void BM_GreedyPointToPoint20k(benchmark::State& state) {
  const PhaseContext& context = point_to_point_phase().context;
  uint32_t horizon = 0;
  for (auto _ : state) {
    MaterializedSchedule schedule = checked(materialize_greedy_schedule_impl(context, false));
    auto finished = checked(schedule.builder.finish());
    horizon = schedule.horizon;
    benchmark::DoNotOptimize(finished);
  }
  state.counters["transfers"] = static_cast<double>(context.pending().size());
  state.counters["horizon"] = horizon;
}
BENCHMARK(BM_GreedyPointToPoint20k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OrderedPointToPoint20k(benchmark::State& state) {
  const PhaseContext& context = point_to_point_phase().context;
  const MaterializedSchedule greedy = checked(materialize_greedy_schedule_impl(context, false));
  for (auto _ : state) {
    MaterializedSchedule schedule = checked(materialize_schedule_order(context, greedy.order, false));
    benchmark::DoNotOptimize(schedule.horizon);
  }
}
BENCHMARK(BM_OrderedPointToPoint20k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orvex::codegen
