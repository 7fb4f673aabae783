// Placement speed of the phase program builder: random point-to-point
// transfers on the full device, each placed at the earliest offset that the
// search without validation finds, then the phase finished (every tile
// encoded and checked by decoding).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "checked.h"
#include "exchange/earliest_offset.h"
#include "exchange/instruction_words.h"
#include "exchange/phase_program_builder.h"
#include "exchange/routes.h"
#include "exchange/topology.h"
#include "exchange/transfer_route.h"

namespace orvex::exchange {
namespace {

using bench_support::checked;

// One point-to-point transfer with its finished rows.
struct Transfer {
  uint16_t sender = 0;
  uint16_t receiver = 0;
  ExchangeRow sender_row{};
  ExchangeRow receiver_row{};
  uint32_t items = 0;
};

// `count` random transfers of 1..128 words between distinct tiles. Each tile
// receives into one buffer that fills in placement order.
std::vector<Transfer> random_transfers(const Topology& topology, std::size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  const auto tiles = static_cast<uint32_t>(topology.tile_count());
  std::uniform_int_distribution<uint32_t> tile(0, tiles - 1);
  std::uniform_int_distribution<uint32_t> words(1, 128);
  std::vector<uint32_t> next_word_address(tiles, 0x1000);
  std::vector<Transfer> transfers;
  transfers.reserve(count);
  while (transfers.size() < count) {
    const auto sender = static_cast<uint16_t>(tile(random));
    const auto receiver = static_cast<uint16_t>(tile(random));
    if (sender == receiver) continue;
    const uint32_t items = words(random);
    const PointToPointExchange route = checked(point_to_point(topology, sender, receiver, items));
    ExchangeRow row = checked(
        finalize_point_receiver(route.receiver_patch_index, route.receiver_row, topology.physical(sender)));
    const uint32_t address = next_word_address[receiver];
    next_word_address[receiver] += items;
    for (uint32_t& word : row) {
      if (classify_word(word) == WordClass::PicControl && (word & kPicFormatFlag) == 0) {
        word = (word & ~0x3ffffu) | address;
      }
    }
    transfers.push_back(Transfer{sender, receiver, route.sender_row, row, items});
  }
  return transfers;
}

// Places `transfers` in order, each at the earliest offset from cycle 0 that
// the search finds, with validation (each placement encoded at once and
// committed from the preparation the search hands over) or without.
PhaseProgramBuilder place(const Topology& topology, const std::vector<Transfer>& transfers, bool validate = false) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(static_cast<uint16_t>(topology.tile_count()));
  for (const Transfer& t : transfers) {
    const TransferRoute route{.sender = t.sender,
                              .partners = {},
                              .receivers = std::span<const uint16_t>(&t.receiver, 1),
                              .sender_row = t.sender_row,
                              .receiver_rows = std::span<const ExchangeRow>(&t.receiver_row, 1),
                              .items = t.items,
                              .receiver_timings = {},
                              .sender_timing = nullptr};
    FoundPlacement found = validate ? checked(earliest_transfer_offset(builder, route, 0))
                                    : checked(earliest_transfer_offset_deferred(builder, route, 0));
    checked(builder.append_transfer_at(route, std::move(found)));
  }
  return builder;
}

// The transfers of the first seed whose phase finishes: without validation a
// phase may end in the SENDPICP alignment failure, which the scheduler
// answers by placing again with validation.
std::vector<Transfer> finishing_transfers(const Topology& topology, std::size_t count, uint32_t& seed) {
  for (seed = 1; seed <= 20; ++seed) {
    std::vector<Transfer> transfers = random_transfers(topology, count, seed);
    auto finished = place(topology, transfers).finish();
    if (finished) return transfers;
    if (!finished.error().is_schedule(ScheduleRule::SendpicpInstructionAlignment)) checked(std::move(finished));
  }
  std::fprintf(stderr, "builder benchmark failed: no phase of the first 20 seeds finishes\n");
  std::abort();
}

void BM_PlaceRandomPointToPointAndFinish(benchmark::State& state) {
  const Topology topology = Topology::q940();
  const auto count = static_cast<std::size_t>(state.range(0));
  uint32_t seed = 0;
  const std::vector<Transfer> transfers = finishing_transfers(topology, count, seed);
  uint32_t horizon = 0;
  for (auto _ : state) {
    const PhaseProgramBuilder builder = place(topology, transfers);
    const FinishedPhasePrograms finished = checked(builder.finish());
    horizon = finished.horizon;
    benchmark::DoNotOptimize(finished);
  }
  state.counters["horizon"] = horizon;
  state.counters["seed"] = seed;
  // Time per placement, finish included.
  state.counters["per_placement"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaceRandomPointToPointAndFinish)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same transfers placed through the validating search, as the scheduler
// does after an alignment failure.
void BM_PlaceRandomPointToPointValidatedAndFinish(benchmark::State& state) {
  const Topology topology = Topology::q940();
  const auto count = static_cast<std::size_t>(state.range(0));
  uint32_t seed = 0;
  const std::vector<Transfer> transfers = finishing_transfers(topology, count, seed);
  for (auto _ : state) {
    const PhaseProgramBuilder builder = place(topology, transfers, true);
    const FinishedPhasePrograms finished = checked(builder.finish());
    benchmark::DoNotOptimize(finished);
  }
  state.counters["per_placement"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaceRandomPointToPointValidatedAndFinish)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex::exchange
