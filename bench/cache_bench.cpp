// Recipe cache speed on a broadcast phase of 2,000 transfers of 128 to 1,024
// words whose destinations come in partner pairs: the full width selection
// (ordinary and paired schedules with the improvement search), the replay of
// the recorded recipe on the same problem, and the replay after every address
// has moved by 64 bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "codegen/reuse/cache.h"
#include "snapgen/generator.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {
namespace {

constexpr uint16_t kTiles = 1472;
constexpr uint32_t kRelocation = 64;

// The generated phase with every transfer captured as ordinary words (the
// generator captures some pair broadcasts as paired transfers already).
const snapshot::ExchangeScheduleProblem& pair_broadcast_phase() {
  static const snapshot::ExchangeScheduleProblem problem = [] {
    snapgen::SnapgenOptions options;
    options.family = snapgen::WorkloadFamily::Broadcast;
    options.tiles = kTiles;
    options.phases = 1;
    options.transfers = 2000;
    options.words = {128, 1024};
    options.pairs = true;
    options.seed = 8;
    snapshot::ExchangeScheduleProblem p = snapgen::generate_snapshot(options).phases.at(0);
    for (snapshot::ExchangeScheduleTransfer& t : p.transfers) t.width = snapshot::ExchangeItemWidth::Word32;
    return p;
  }();
  return problem;
}

snapshot::ExchangeScheduleProblem relocated(snapshot::ExchangeScheduleProblem problem, uint32_t by) {
  for (snapshot::ExchangeScheduleTransfer& t : problem.transfers) {
    for (uint32_t& a : t.source_addresses) a += by;
    for (snapshot::ExchangeScheduleDestination& d : t.destinations) d.address += by;
  }
  return problem;
}

// Aborts the benchmark run when a call fails or the replay is not taken.
void require(bool ok, benchmark::State& state, const std::string& what) {
  if (!ok) state.SkipWithError(what.c_str());
}

void report(benchmark::State& state, const ExchangeRunResult& run) {
  state.counters["horizon"] = run.phase.horizon;
  state.counters["reused"] = run.reused ? 1 : 0;
}

void BM_FullSelection(benchmark::State& state) {
  const snapshot::ExchangeScheduleProblem& problem = pair_broadcast_phase();
  ExchangeScheduleCache cache;
  for (auto _ : state) {
    cache.clear();
    auto result = cache.schedule_problem(kTiles, problem);
    require(result.has_value(), state, result ? "" : result.error().message());
    if (!result) break;
    report(state, result->second);
  }
}
BENCHMARK(BM_FullSelection)->Unit(benchmark::kMillisecond)->Iterations(2);

void replay(benchmark::State& state, const snapshot::ExchangeScheduleProblem& problem) {
  ExchangeScheduleCache cache;
  auto filled = cache.schedule_problem(kTiles, pair_broadcast_phase());
  require(filled.has_value(), state, filled ? "" : filled.error().message());
  if (!filled) return;
  for (auto _ : state) {
    auto result = cache.schedule_problem(kTiles, problem);
    require(result && result->second.reused, state, result ? "recipe not replayed" : result.error().message());
    if (!result) break;
    report(state, result->second);
  }
}

void BM_Replay(benchmark::State& state) { replay(state, pair_broadcast_phase()); }
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReplayRelocated(benchmark::State& state) {
  replay(state, relocated(pair_broadcast_phase(), kRelocation));
}
BENCHMARK(BM_ReplayRelocated)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orvex::codegen
