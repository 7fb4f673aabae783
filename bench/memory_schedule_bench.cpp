// Speed of filing SRAM element uses on one tile when its transfers each
// touch two elements, as a long transfer that crosses an element boundary
// does: the uses alternate between the elements, roughly in time order. The
// time per use must not grow with the number of uses.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "codegen/placement/tile_memory_schedule.h"

namespace orvex::codegen {
namespace {

void BM_FileUsesAlternatingBetweenTwoElements(benchmark::State& state) {
  const auto transfers = static_cast<uint32_t>(state.range(0));
  const ExchangeMemoryElement first{0, 1};
  const ExchangeMemoryElement second{0, 2};
  for (auto _ : state) {
    ElementUses uses;
    uses.reserve(2 * size_t{transfers});
    for (uint32_t t = 0; t < transfers; ++t) {
      uses.add(first, 4200 * t, 4200 * t + 4150);
      uses.add(second, 4200 * t, 4200 * t + 4150);
    }
    benchmark::DoNotOptimize(uses);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * transfers);
}
BENCHMARK(BM_FileUsesAlternatingBetweenTwoElements)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex::codegen
