// Speed of checking a published phase against its problem: one tile sending
// N independent 4-word transfers to a second tile, every transfer at the same
// source and destination addresses, so that every receive must be checked
// against every send that overlaps it. The phase is scheduled once; only the
// check is timed.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "checked.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/publish/schedule_validation.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {
namespace {

using bench_support::checked;

snapshot::ExchangeScheduleProblem one_sender_shared_addresses(uint32_t transfers) {
  snapshot::ExchangeScheduleProblem problem;
  problem.transfers.reserve(transfers);
  for (uint32_t t = 0; t < transfers; ++t) {
    snapshot::ExchangeScheduleTransfer transfer;
    transfer.source = 0;
    transfer.source_addresses = {16384};
    transfer.destinations = {{.tile = 1, .address = 16384}};
    transfer.words = 4;
    problem.transfers.push_back(std::move(transfer));
  }
  return problem;
}

void BM_ValidateOneSenderSharedAddresses(benchmark::State& state) {
  const snapshot::ExchangeScheduleProblem problem = one_sender_shared_addresses(static_cast<uint32_t>(state.range(0)));
  const ExchangeRunResult result = checked(schedule_exchange_problem(2, problem));
  for (auto _ : state) {
    LoweringResult<void> valid = validate_exchange_schedule(2, problem, result.phase);
    if (!valid) {
      state.SkipWithError(valid.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(valid);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * problem.transfers.size()));
}
BENCHMARK(BM_ValidateOneSenderSharedAddresses)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvex::codegen
