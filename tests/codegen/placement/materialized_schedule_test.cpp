/*
 * Checks how `MaterializedSchedule` places transfers one after another: the cycle at which a
 * transfer starts, the endpoint that binds it, and what an append leaves in the activities, memory
 * uses, free times and frontier. `Placing` holds the phase, the schedule and the frontier
 * together, so consecutive `append` calls build on the same state. Some tests write free times,
 * frontier slots or element uses by hand before appending, which isolates one constraint without a
 * real earlier transfer. Others append in a set order and read the recorded state back.
 */
#include "codegen/placement/materialized_schedule.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/pending_fixture.h"
#include "codegen/schedule_fixture.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using testing::make_pending;

// One schedule under construction of a test phase, with its endpoint
// frontier.
struct Placing : testing::TestPhase {
  // The base is initialised first and takes over `transfers`, so the schedule must be created from
  // the base's `pending` and not from the moved-from parameter.
  explicit Placing(std::vector<PendingTransfer> transfers, uint16_t tiles = 16)
      : TestPhase(std::move(transfers), tiles), schedule(MaterializedSchedule::create(tiles, pending)), frontier(tiles) {}

  LoweringResult<uint32_t> append(size_t t, uint32_t ready_cycle = 0, bool incremental = false) {
    return schedule.append(context, t, ready_cycle, incremental, frontier);
  }

  // The activity of `kind` for transfer `t` on `tile`.
  const ExchangeActivity& activity(uint16_t tile, size_t t, ExchangeActivityKind kind) const {
    // The kind is part of the match because one tile can hold both a send and a receive of the
    // same transfer, as in a loopback.
    for (const ExchangeActivity& a : schedule.activities[tile]) {
      if (a.transfer == t && a.kind == kind) return a;
    }
    // This failure does not stop the test, so a reference still has to be returned; the static
    // default keeps it valid after the call.
    ADD_FAILURE() << "no activity of transfer " << t << " on tile " << tile;
    static const ExchangeActivity none;
    return none;
  }

  MaterializedSchedule schedule;
  EndpointFrontier frontier;
};

// The source address stays at the default 0 of `make_pending`; width and partner are set
// afterwards to turn the plain transfer into a paired one.
PendingTransfer paired_pending(uint16_t source, uint16_t partner, std::vector<snapshot::ExchangeScheduleDestination> destinations,
                               uint32_t words) {
  PendingTransfer p = make_pending(source, std::move(destinations), words);
  p.width = snapshot::ExchangeItemWidth::Paired64;
  p.paired_tile = partner;
  return p;
}

TEST(MaterializedScheduleTest, CreateStartsEmpty) {
  // Three tiles but two transfers, so a container sized by the wrong count shows up: per-tile
  // vectors need 3 entries, `placements` needs 2.
  const std::vector<PendingTransfer> pending = {make_pending(0, {{1, 0}}, 4), make_pending(1, {{2, 0}}, 4)};
  const MaterializedSchedule s = MaterializedSchedule::create(3, pending);
  EXPECT_EQ(s.tile_free, std::vector<TileFree>(3));
  EXPECT_EQ(s.memory, std::vector<TileMemorySchedule>(3));
  EXPECT_EQ(s.activities, std::vector<std::vector<ExchangeActivity>>(3));
  EXPECT_TRUE(s.order.empty());
  EXPECT_EQ(s.placements, std::vector<std::optional<TransferPlacement>>(2));
  EXPECT_EQ(s.horizon, 0u);
  EXPECT_EQ(s.builder.tile_count(), 3u);
  // Few transfers: the floor of the budget.
  EXPECT_EQ(s.builder.validation_budget(), std::optional<uint64_t>(uint64_t{1} << 29));
}

TEST(MaterializedScheduleTest, ValidationBudgetGrowsWithTheSquareOfTheDegree) {
  // Tile 0 sends 10000 transfers (s = 10000), tile 1 receives them
  // (r = 10000): 4 x (10000 x 10001 + 10000 x 30001) = 1600080000.
  std::vector<PendingTransfer> pending(10000, make_pending(0, {{1, 0}}, 1));
  const MaterializedSchedule s = MaterializedSchedule::create(2, pending);
  // The expected value lies above the floor of 2^29 = 536870912, so it is the degree formula that
  // decides here.
  EXPECT_EQ(s.builder.validation_budget(), std::optional<uint64_t>(1600080000u));
}

TEST(MaterializedScheduleTest, BindingTileAndPredecessor) {
  struct Case {
    const char* name;
    uint32_t source_free;
    uint32_t free7, free3;
    uint32_t ready_cycle;
    uint16_t binding;
    size_t predecessor;
  };
  // The latest free endpoint binds. The source wins when it ties with a destination, or when the
  // ready cycle is strictly later than every endpoint; at ready cycle 250 against a destination
  // free at 250, the destination still binds. Two destinations tied at 200 resolve to tile 3,
  // although tile 7 is listed first.
  const Case kCases[] = {
      {"source sent until 100, ready cycle 40", 100, 0, 0, 40, 0, 100},
      {"source sent until 100, ready cycle 140", 100, 0, 0, 140, 0, 100},
      {"tiles 7 and 3 free at the same cycle", 50, 200, 200, 0, 3, 103},
      {"the later destination", 50, 250, 200, 0, 7, 107},
      {"ready cycle beyond every endpoint", 50, 250, 200, 300, 0, 100},
      {"ready cycle equal to the binding cycle", 50, 250, 200, 250, 7, 107},
      {"source ties with a destination", 200, 0, 200, 0, 0, 100},
  };
  // Where the send starts when placed at offset 0 on an empty builder.
  uint32_t start_at_zero = 0;
  {
    // The start at offset 0 is measured, not written as a constant, because it depends on the
    // route chosen for these tiles.
    Placing p({make_pending(0, {{7, 0x100}, {3, 0x100}}, 16)});
    ASSERT_TRUE(p.append(0).has_value());
    start_at_zero = p.schedule.placements[0]->start;
  }
  for (const Case& c : kCases) {
    Placing p({make_pending(0, {{7, 0x100}, {3, 0x100}}, 16)});
    p.schedule.tile_free[0].send_free = c.source_free;
    p.schedule.tile_free[7].receive_free = c.free7;
    p.schedule.tile_free[3].receive_free = c.free3;
    // The frontier values are 100 plus the tile number, so the recorded predecessor reveals which
    // slot was read.
    p.frontier[0].send = 100;
    p.frontier[7].receive = 107;
    p.frontier[3].receive = 103;
    // Receive slots of the source and send slots of the destinations are
    // never consulted.
    p.frontier[0].receive = 900;
    // Like 900 above, 903 matches no expected predecessor, so reading the wrong side of a tile
    // would fail the check.
    p.frontier[3].send = 903;
    const auto end = p.append(0, c.ready_cycle);
    ASSERT_TRUE(end.has_value()) << c.name << ": " << end.error().message();
    const TransferPlacement& placed = *p.schedule.placements[0];
    EXPECT_EQ(placed.binding_tile, c.binding) << c.name;
    EXPECT_EQ(placed.predecessor, std::optional<size_t>(c.predecessor)) << c.name;
    // The builder knows nothing of the frontiers set by hand: the search
    // starts at the ready cycle and the builder accepts it.
    EXPECT_EQ(placed.start, start_at_zero + c.ready_cycle) << c.name;
    EXPECT_EQ(placed.end, *end) << c.name;
  }
}

TEST(MaterializedScheduleTest, PartnerTileBindsTheSendSide) {
  Placing p({paired_pending(4, 5, {{2, 0x1000}, {3, 0x1000}}, 128)});
  // The partner is free at 70 and the source at 0, so the partner binds. Its send slot, 55, must
  // be reported and not its receive slot, 66.
  p.schedule.tile_free[5].send_free = 70;
  p.frontier[5].send = 55;
  p.frontier[5].receive = 66;
  ASSERT_TRUE(p.append(0).has_value());
  EXPECT_EQ(p.schedule.placements[0]->binding_tile, 5);
  EXPECT_EQ(p.schedule.placements[0]->predecessor, std::optional<size_t>(55));
}

TEST(MaterializedScheduleTest, SendWaitsForAReceiveIntoItsElement) {
  // Tile 0 receives into element (0, 0) until cycle 500; the new send reads
  // bytes of the same element.
  Placing p({make_pending(0, {{1, 0x2000}}, 16, 0x100)});
  // Only the memory record is written; the free times and the builder know nothing of this
  // receive, so any delay comes from the element check.
  p.schedule.memory[0].receives.add({0, 0}, 0, 500);
  ASSERT_TRUE(p.append(0).has_value());
  EXPECT_EQ(p.activity(0, 0, ExchangeActivityKind::Send).start, 500u);
  EXPECT_EQ(p.schedule.placements[0]->start, 500u);
}

TEST(MaterializedScheduleTest, ReceiveWaitsForASendFromItsElement) {
  // Tile 1 reads element (0, 2) for its own send until cycle 300.
  Placing p({make_pending(0, {{1, 0x8010}}, 16)});
  // The 64 bytes from 0x8010 lie in the third 16 KiB element, (0, 2), which is the second entry of
  // this list; both listed elements must be recorded.
  p.schedule.memory[1].add_send(std::vector<ExchangeMemoryElement>{{0, 1}, {0, 2}}, 0, 300);
  ASSERT_TRUE(p.append(0).has_value());
  EXPECT_EQ(p.activity(1, 0, ExchangeActivityKind::Receive).start, 300u);
}

TEST(MaterializedScheduleTest, AccessesOutsideTheWindowOrElementDoNotDelay) {
  Placing reference({make_pending(0, {{1, 0x8010}}, 16, 0x100)});
  ASSERT_TRUE(reference.append(0).has_value());
  Placing p({make_pending(0, {{1, 0x8010}}, 16, 0x100)});
  // Another element: the send reads from 0x100, which is in (0, 0).
  p.schedule.memory[0].receives.add({0, 1}, 0, 5000);
  // The right element, but in use only from cycle 5000, after the short send is over.
  p.schedule.memory[0].receives.add({0, 0}, 5000, 6000);
  p.schedule.memory[1].sends.add({0, 3}, 0, 5000);
  // The same element as the new receive, but used by another receive; only a send from the element
  // holds a receive back.
  p.schedule.memory[1].receives.add({0, 2}, 0, 5000);
  ASSERT_TRUE(p.append(0).has_value());
  EXPECT_EQ(p.schedule.activities, reference.schedule.activities);
}

TEST(MaterializedScheduleTest, DisjointBytesOfOneElementStillDelay) {
  // Transfer 0 writes tile 0 at 0x0..0x40; transfer 1, long enough to
  // overlap that receive, sends from 0x100 on tile 0: other bytes, so no
  // dependency, but the same 16 KiB element.
  for (const uint32_t source_address : {0x100u, 0x4000u}) {
    Placing p({make_pending(2, {{0, 0x0}}, 16), make_pending(0, {{3, 0x0}}, 300, source_address)});
    // With no predecessor, a delay of the second transfer can only come from the shared element,
    // not from a data dependency.
    EXPECT_TRUE(p.context.problem.predecessors[1].empty());
    ASSERT_TRUE(p.append(0).has_value());
    // The receive has to be placed first so that the send finds it in the memory record. The 300
    // words are 0x4b0 bytes, so the send from 0x100 ends at 0x5b0, still inside the first element.
    ASSERT_TRUE(p.append(1).has_value());
    const ExchangeActivity& receive = p.activity(0, 0, ExchangeActivityKind::Receive);
    const uint32_t send_start = p.activity(0, 1, ExchangeActivityKind::Send).start;
    if (source_address == 0x100) {
      // The bound is `memory_end`, not `end`, since the element stays in use until then.
      EXPECT_GE(send_start, receive.memory_end);
    } else {
      // The control case: from 0x4000 the send does overlap the receive, which shows that the wait
      // above is caused by the element.
      EXPECT_LT(send_start, receive.memory_end) << "another element must not delay";
    }
  }
}

// The loopbacks that the conversion rejects (a single destination, a paired
// transfer, a span sharing an element with a source span) never reach
// placement; the conversion's own tests cover them.
TEST(MaterializedScheduleTest, LoopbackMulticastIntoAnotherElement) {
  Placing p({make_pending(0, {{1, 0x8000}, {0, 0x8000}}, 16, 0x0)});
  const auto end = p.append(0);
  ASSERT_TRUE(end.has_value()) << end.error().message();
  EXPECT_EQ(p.activity(0, 0, ExchangeActivityKind::Send).address, 0x0u);
  EXPECT_EQ(p.activity(0, 0, ExchangeActivityKind::Receive).address, 0x8000u);
  // Tile 0 is both source and destination, so one append fills both of its frontier slots with
  // transfer 0.
  EXPECT_EQ(p.frontier[0].send, std::optional<size_t>(0));
  EXPECT_EQ(p.frontier[0].receive, std::optional<size_t>(0));
  // The looped-back receive writes element (0, 2) only, the send reads (0, 0).
  const ElementUse send = p.schedule.memory[0].sends.of({0, 0}).front();
  EXPECT_EQ(p.schedule.memory[0].receives.of({0, 2}).size(), 1u);
  // A latest end of 0 means no recorded use; the ranges on either side of (0, 2) show that the
  // receive did not spill into its neighbours.
  EXPECT_EQ(p.schedule.memory[0].receives.latest_end(MemoryElementRange{{0, 0}, {0, 1}}), 0u);
  EXPECT_EQ(p.schedule.memory[0].receives.latest_end(MemoryElementRange{{0, 3}, {1, 0}}), 0u);
  EXPECT_EQ(p.schedule.memory[0].sends.latest_end(MemoryElementRange{{0, 1}, {1, 0}}), 0u);
  EXPECT_LT(send.start, send.end);
}

// Route errors reach the caller of `append` unchanged (the route forms
// themselves are tested with `choose_route`).
TEST(MaterializedScheduleTest, MulticastAddressOutOfRange) {
  // The first destination is encodable, so one bad address among several is enough to fail the
  // whole append.
  Placing p({make_pending(0, {{1, 0x0}, {2, 0x100000}}, 16)});
  const auto end = p.append(0);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), ExchangeLoweringError(ExchangeError::address(0x100000)));
  EXPECT_EQ(end.error().message(), "tile address 0x100000 is not encodable");
}

TEST(MaterializedScheduleTest, AppendRecordsEverything) {
  Placing p({make_pending(0, {{1, 0x100}}, 16, 0x40), make_pending(2, {{1, 0x8000}, {3, 0x0}}, 32, 0x80),
             paired_pending(4, 5, {{6, 0x1000}, {7, 0x1000}}, 128)});
  for (size_t t = 0; t < 3; ++t) {
    const auto end = p.append(t);
    ASSERT_TRUE(end.has_value()) << t << ": " << end.error().message();
    EXPECT_EQ(p.schedule.order.back(), t);
    const TransferPlacement& placed = *p.schedule.placements[t];
    EXPECT_EQ(placed.end, *end);
    const PendingTransfer& transfer = p.pending[t];
    // `back()` is this transfer's activity only because the checks run directly after its append;
    // a later append could add to the same tile.
    const ExchangeActivity& send = p.schedule.activities[transfer.source].back();
    EXPECT_EQ(send.kind, ExchangeActivityKind::Send);
    EXPECT_EQ(send.transfer, t);
    EXPECT_EQ(send.start, placed.start);
    EXPECT_EQ(send.address, transfer.source_addresses[0]);
    EXPECT_EQ(send.words, transfer.words);
    EXPECT_EQ(send.destination_count, transfer.destinations.size());
    EXPECT_EQ(send.width, transfer.width);
    EXPECT_LE(send.end, send.memory_end);
    // The source can send again at `end`, even if its memory interval lasts until a later
    // `memory_end`.
    EXPECT_EQ(p.schedule.tile_free[transfer.source].send_free, send.end);
    EXPECT_EQ(p.frontier[transfer.source].send, std::optional<size_t>(t));
    // Every source element holds the send's memory interval.
    for (const ExchangeMemoryElement& e : transfer.source_elements) {
      const std::span<const ElementUse> uses = p.schedule.memory[transfer.source].sends.of(e);
      EXPECT_NE(std::find(uses.begin(), uses.end(), ElementUse{send.start, send.memory_end}), uses.end());
    }
    // The returned end is the maximum over the send and the receives, taken from `end` and not
    // from `memory_end`.
    uint32_t largest = send.end;
    for (const snapshot::ExchangeScheduleDestination& d : transfer.destinations) {
      const ExchangeActivity& receive = p.schedule.activities[d.tile].back();
      EXPECT_EQ(receive.kind, ExchangeActivityKind::Receive);
      EXPECT_EQ(receive.transfer, t);
      EXPECT_EQ(receive.address, d.address);
      EXPECT_EQ(p.schedule.tile_free[d.tile].receive_free, receive.end);
      EXPECT_EQ(p.frontier[d.tile].receive, std::optional<size_t>(t));
      // Every written element holds the receive's memory interval.
      for (const ExchangeMemoryElement& e : span_memory_elements(d.address, transfer.words)) {
        const std::span<const ElementUse> uses = p.schedule.memory[d.tile].receives.of(e);
        EXPECT_NE(std::find(uses.begin(), uses.end(), ElementUse{receive.start, receive.memory_end}), uses.end());
      }
      largest = std::max(largest, receive.end);
    }
    EXPECT_EQ(*end, largest);
  }
  EXPECT_EQ(p.schedule.order, (std::vector<size_t>{0, 1, 2}));
  // Tile 1 received twice, in placement order.
  ASSERT_EQ(p.schedule.activities[1].size(), 2u);
  EXPECT_EQ(p.schedule.activities[1][0].transfer, 0u);
  EXPECT_EQ(p.schedule.activities[1][1].transfer, 1u);
  // The partner of the paired sender is busy for the sender's row.
  const ExchangeActivity& send = p.activity(4, 2, ExchangeActivityKind::Send);
  const ExchangeActivity& busy = p.activity(5, 2, ExchangeActivityKind::PartnerBusy);
  EXPECT_EQ(busy.start, send.start);
  // Unlike the send, the partner's activity has no separate memory tail: both of its ends equal
  // the sender's `memory_end`, and that is also when the partner becomes free to send.
  EXPECT_EQ(busy.end, send.memory_end);
  EXPECT_EQ(busy.memory_end, send.memory_end);
  EXPECT_EQ(busy.address, send.address);
  EXPECT_EQ(busy.width, snapshot::ExchangeItemWidth::Paired64);
  EXPECT_EQ(p.schedule.tile_free[5].send_free, send.memory_end);
  // Tile 5 sends nothing itself, but its send slot names transfer 2, so a later send bound by this
  // tile gets that transfer as predecessor.
  EXPECT_EQ(p.frontier[5].send, std::optional<size_t>(2));
  // A lower bound, because the builder may keep the tile busy for longer than the memory interval.
  EXPECT_GE(p.schedule.builder.tile(5).busy_until, send.memory_end);
}

TEST(MaterializedScheduleTest, IncrementalModeStagesAndCommits) {
  Placing deferred({make_pending(0, {{1, 0x100}}, 16, 0x40), make_pending(0, {{2, 0x0}, {3, 0x0}}, 64, 0x80)});
  // Both schedules get identical transfers, so the validation mode is the only difference between
  // them.
  Placing incremental({make_pending(0, {{1, 0x100}}, 16, 0x40), make_pending(0, {{2, 0x0}, {3, 0x0}}, 64, 0x80)});
  for (size_t t = 0; t < 2; ++t) {
    ASSERT_TRUE(deferred.append(t, 0, false).has_value());
    ASSERT_TRUE(incremental.append(t, 0, true).has_value());
  }
  EXPECT_EQ(incremental.schedule.activities, deferred.schedule.activities);
  // Incremental appends use up validation budget as they go, while the deferred schedule still has
  // its full starting budget of 2^29; the placements must match all the same.
  EXPECT_LT(*incremental.schedule.builder.validation_budget(), uint64_t{1} << 29);
  EXPECT_EQ(*deferred.schedule.builder.validation_budget(), uint64_t{1} << 29);
}

}  // namespace
}  // namespace orvex::codegen
