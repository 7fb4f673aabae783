#include "codegen/greedy/transfer_scheduler.h"

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/pending_fixture.h"

namespace orvex::codegen {
namespace {

using testing::build_problem;
using testing::make_pending;

// Picks every transfer with fixed tile frontiers, completing each at cycle 0.
std::vector<size_t> pick_all(TransferScheduler& queue, const std::vector<TileFree>& tile_free) {
  std::vector<size_t> picked;
  while (const std::optional<size_t> t = queue.next(tile_free)) {
    picked.push_back(*t);
    queue.complete(*t, 0);
  }
  return picked;
}

TEST(TransferSchedulerTest, TieBreakOrder) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    std::vector<std::pair<uint16_t, TileFree>> busy;  // tiles whose frontier is not 0
    std::vector<size_t> order;
  };
  // Transfer to tile 9, whose receive side is busy until 1000, only adds load.
  const TileFree late{.send_free = 0, .receive_free = 1000};
  const Case kCases[] = {
      {"earlier start first",
       {make_pending(0, {{1, 0}}, 10), make_pending(2, {{3, 0}}, 10)},
       {{1, {.send_free = 0, .receive_free = 5}}},
       {1, 0}},
      {"higher load first", {make_pending(0, {{1, 0}}, 10), make_pending(2, {{3, 0}}, 10), make_pending(2, {{9, 0x100}}, 100)}, {{9, late}},
       {1, 0, 2}},
      {"more destinations on equal load", {make_pending(0, {{1, 0}}, 15), make_pending(2, {{3, 0}, {4, 0}}, 10)}, {}, {1, 0}},
      {"more items on equal load", {make_pending(0, {{1, 0}}, 10), make_pending(2, {{3, 0}}, 5), make_pending(2, {{9, 0x100}}, 10)},
       {{9, late}}, {0, 1, 2}},
      {"lower source", {make_pending(4, {{5, 0}}, 10), make_pending(2, {{3, 0}}, 10)}, {}, {1, 0}},
      {"lower position", {make_pending(0, {{2, 0}}, 10), make_pending(0, {{1, 0}}, 10)}, {}, {0, 1}},
  };
  for (const Case& c : kCases) {
    SchedulingProblem problem = build_problem(c.pending, 10);
    std::vector<TileFree> tile_free(10);
    for (const auto& [tile, free] : c.busy) tile_free[tile] = free;
    TransferScheduler queue(problem);
    EXPECT_EQ(pick_all(queue, tile_free), c.order) << c.name;
    // Loads beyond 32 bits, scaled alike, keep the order.
    for (uint64_t& load : problem.endpoint_load) load <<= 32;
    TransferScheduler large(problem);
    EXPECT_EQ(pick_all(large, tile_free), c.order) << c.name << " with large loads";
  }
}

TEST(TransferSchedulerTest, PointToPointLoadKeysStayFixed) {
  // Without multicasts the loads are not maintained: the more loaded pair
  // (tiles 2 and 3) keeps winning although its remaining work is smaller.
  const std::vector<PendingTransfer> pending = {make_pending(0, {{1, 0}}, 30), make_pending(2, {{3, 0}}, 35),
                                                make_pending(2, {{3, 0x100}}, 1), make_pending(2, {{3, 0x200}}, 1)};
  const SchedulingProblem problem = build_problem(pending, 4);
  TransferScheduler queue(problem);
  EXPECT_FALSE(queue.tracks_load());
  EXPECT_EQ(pick_all(queue, std::vector<TileFree>(4)), (std::vector<size_t>{1, 2, 3, 0}));
}

TEST(TransferSchedulerTest, MulticastMakesLoadsShrink) {
  // With a multicast present, placing transfers lowers the load of their
  // tiles: once 1 is placed, tiles 2 and 3 carry less than tiles 0 and 1, so
  // 0 overtakes 2, and so does the small multicast 3.
  const std::vector<PendingTransfer> pending = {make_pending(0, {{1, 0}}, 30), make_pending(2, {{3, 0}}, 35),
                                                make_pending(2, {{3, 0x100}}, 1), make_pending(4, {{5, 0}, {6, 0}}, 1)};
  const SchedulingProblem problem = build_problem(pending, 7);
  TransferScheduler queue(problem);
  EXPECT_TRUE(queue.tracks_load());
  EXPECT_EQ(pick_all(queue, std::vector<TileFree>(7)), (std::vector<size_t>{1, 0, 3, 2}));
}

TEST(TransferSchedulerTest, IdenticalTransfersLeaveTheGroupInOrder) {
  // Transfers 0, 2 and 3 share their endpoints; the longest of them goes
  // first, the others follow one at a time, each entering the queue with the
  // start of the one before.
  const std::vector<PendingTransfer> pending = {make_pending(0, {{1, 0x000}}, 10), make_pending(2, {{3, 0}}, 8),
                                                make_pending(0, {{1, 0x100}}, 20), make_pending(0, {{1, 0x200}}, 10)};
  const SchedulingProblem problem = build_problem(pending, 4);
  TransferScheduler queue(problem);
  std::vector<TileFree> tile_free(4);
  std::vector<size_t> picked;
  while (const std::optional<size_t> t = queue.next(tile_free)) {
    picked.push_back(*t);
    // Each placement keeps its tiles busy for 50 cycles.
    const PendingTransfer& p = pending[*t];
    tile_free[p.source].send_free += 50;
    tile_free[p.destinations[0].tile].receive_free += 50;
    queue.complete(*t, tile_free[p.source].send_free);
  }
  EXPECT_EQ(picked, (std::vector<size_t>{2, 1, 0, 3}));
}

TEST(TransferSchedulerTest, ReaderWaitsForWriter) {
  // Transfer 1 reads what transfer 0 writes on tile 1; although it would win
  // every tie-break, it is offered only after 0 ends, starting at its end.
  const std::vector<PendingTransfer> pending = {make_pending(0, {{1, 0x100}}, 16), make_pending(1, {{2, 0}}, 100, 0x100),
                                                make_pending(3, {{4, 0}}, 4)};
  const SchedulingProblem problem = build_problem(pending, 5);
  ASSERT_EQ(problem.predecessors[1], (std::vector<size_t>{0}));
  TransferScheduler queue(problem);
  const std::vector<TileFree> tile_free(5);
  EXPECT_EQ(queue.next(tile_free), std::optional<size_t>(0));
  queue.complete(0, 500);
  EXPECT_EQ(queue.ready_cycle(1), 500u);
  // Transfer 2 starts at 0, transfer 1 not before 500.
  EXPECT_EQ(queue.next(tile_free), std::optional<size_t>(2));
  queue.complete(2, 30);
  EXPECT_EQ(queue.next(tile_free), std::optional<size_t>(1));
  queue.complete(1, 600);
  EXPECT_EQ(queue.next(tile_free), std::nullopt);
}

TEST(TransferSchedulerTest, EmptyProblem) {
  const std::vector<PendingTransfer> pending;
  const SchedulingProblem problem = build_problem(pending, 3);
  TransferScheduler queue(problem);
  EXPECT_EQ(queue.next(std::vector<TileFree>(3)), std::nullopt);
}

// The best transfer under the current frontiers, by brute force over all
// transfers not yet picked (all independent here).
size_t best_by_brute_force(const std::vector<PendingTransfer>& pending, const std::vector<bool>& picked,
                           const std::vector<TileFree>& tile_free, const std::vector<uint64_t>& load) {
  std::optional<ReadyTransfer> best;
  for (size_t t = 0; t < pending.size(); ++t) {
    if (picked[t]) continue;
    const PendingTransfer& p = pending[t];
    uint32_t send_free = tile_free[p.source].send_free;
    if (p.paired_tile) send_free = std::max(send_free, tile_free[*p.paired_tile].send_free);
    ReadyTransfer e{.load = 0,
                    .start = send_free,
                    .destination_count = static_cast<uint32_t>(p.destinations.size()),
                    .items = p.item_count(),
                    .transfer = static_cast<uint32_t>(t),
                    .source = p.source};
    p.for_each_tile([&](uint16_t tile) { e.load += load[tile]; });
    for (const auto& d : p.destinations) e.start = std::max(e.start, tile_free[d.tile].receive_free);
    if (!best || e > *best) best = e;
  }
  return best->transfer;
}

TEST(TransferSchedulerTest, LazyRefreshPicksTheBestUnderGrowingFrontiers) {
  // Independent transfers (every transfer reads and writes its own bytes);
  // frontiers only grow. Whatever sifts and rebuilds happen, each pick must
  // be the best transfer under fresh keys. The cases cover the queue's ways
  // of reading a transfer's tiles: entries that carry them (partners named
  // by their source), entries that outgrow that form halfway, and records
  // when a source has two partners or tile numbers need 16 bits.
  enum class Partners { kNone, kBySource, kAny };
  enum class Form { kFull, kCompact, kWidened, kRanked };
  struct Case {
    const char* name;
    bool multicast;
    Partners partners;
    uint16_t first_tile;  // tiles used: first_tile .. first_tile + 23
    uint32_t jump;        // added to a frontier on each move
    Form form;            // of the queue at the start and, for kWidened, at the end
  };
  const Case cases[] = {
      {"point to point", false, Partners::kNone, 0, 0, Form::kCompact},
      {"multicast", true, Partners::kNone, 0, 0, Form::kFull},
      {"paired, one partner per source", false, Partners::kBySource, 0, 0, Form::kCompact},
      // 15-bit tiles and 9-bit ranks leave starts 23 bits.
      {"starts outgrow the entries", false, Partners::kBySource, 30000, 300000, Form::kWidened},
      {"paired, several partners per source", false, Partners::kAny, 0, 0, Form::kRanked},
      {"high tile numbers", false, Partners::kBySource, 40000, 0, Form::kRanked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t rebuilds = 0;
    std::mt19937 rng(c.multicast ? 7 : 3);
    const uint16_t used_tiles = 24;
    const uint16_t tiles = c.first_tile + used_tiles;
    const auto random_tile = [&] { return static_cast<uint16_t>(c.first_tile + rng() % used_tiles); };
    std::vector<PendingTransfer> pending;
    for (uint32_t t = 0; t < 400; ++t) {
      const uint16_t source = random_tile();
      std::optional<uint16_t> partner;
      if (c.partners != Partners::kNone && t % 3 == 0) {
        const uint16_t other = c.partners == Partners::kBySource ? (source ^ 1) : random_tile();
        if (other != source) partner = other;
      }
      std::vector<snapshot::ExchangeScheduleDestination> destinations;
      const size_t count = c.multicast && t % 5 == 0 ? 3 : 1;
      while (destinations.size() < count) {
        const uint16_t tile = random_tile();
        const bool used = std::any_of(destinations.begin(), destinations.end(), [&](auto& d) { return d.tile == tile; });
        if (tile != source && tile != partner && !used) destinations.push_back({tile, 0x400000 + t * 0x1000});
      }
      // Repeat some endpoint signatures so that groups form.
      if (t % 7 == 3) {
        PendingTransfer copy = pending.back();
        copy.source_addresses = {t * 0x1000};
        copy.refresh_source_elements();
        for (auto& d : copy.destinations) d.address = 0x400000 + t * 0x1000;
        pending.push_back(copy);
        continue;
      }
      pending.push_back(make_pending(source, std::move(destinations), 1 + rng() % 50, t * 0x1000));
      if (partner) {
        pending.back().paired_tile = partner;
        pending.back().width = snapshot::ExchangeItemWidth::Paired64;
      }
    }
    const SchedulingProblem problem = build_problem(pending, tiles);
    ASSERT_TRUE(std::all_of(problem.predecessors.begin(), problem.predecessors.end(),
                            [](const auto& list) { return list.empty(); }));
    TransferScheduler queue(problem);
    EXPECT_EQ(queue.tracks_load(), c.form == Form::kFull);
    EXPECT_EQ(queue.holds_compact_entries(), c.form == Form::kCompact || c.form == Form::kWidened);
    std::vector<TileFree> tile_free(tiles);
    std::vector<bool> picked(pending.size(), false);
    std::vector<uint64_t> load = problem.endpoint_load;
    for (size_t round = 0; round < pending.size(); ++round) {
      const size_t expected = best_by_brute_force(pending, picked, tile_free, load);
      const std::optional<size_t> t = queue.next(tile_free);
      ASSERT_EQ(t, std::optional<size_t>(expected)) << "round " << round;
      picked[*t] = true;
      const PendingTransfer& p = pending[*t];
      if (queue.tracks_load()) {
        p.for_each_tile([&](uint16_t tile) { load[tile] -= std::min<uint64_t>(load[tile], p.item_count()); });
      }
      const uint32_t start = tile_free[p.source].send_free;
      tile_free[p.source].send_free = start + p.words + static_cast<uint32_t>(rng() % 20) + c.jump;
      if (p.paired_tile) tile_free[*p.paired_tile].send_free = tile_free[p.source].send_free + 3;
      for (const auto& d : p.destinations) {
        tile_free[d.tile].receive_free += p.words + static_cast<uint32_t>(rng() % 40) + c.jump;
      }
      queue.complete(*t, tile_free[p.source].send_free);
    }
    EXPECT_EQ(queue.next(tile_free), std::nullopt);
    EXPECT_EQ(queue.holds_compact_entries(), c.form == Form::kCompact);
    rebuilds += queue.rebuild_count();
    // The frontiers jump far enough that the rebuild path is exercised.
    EXPECT_GT(rebuilds, 0u);
  }
}

TEST(TransferSchedulerTest, StartsOutgrowTheEntriesDuringARebuild) {
  // 200 transfers on 15-bit tile numbers: compact entries leave 24 bits for
  // a start. After the first pick every key goes stale, so the queue
  // rebuilds; the worst ranked transfer's source has moved past 24 bits,
  // which only the rebuild sees.
  const uint16_t first = 30000;
  const uint16_t count = 200;
  std::vector<PendingTransfer> pending;
  for (uint16_t i = 0; i < count; ++i) {
    const auto receiver = static_cast<uint16_t>(first + (i + 1) % count);
    pending.push_back(make_pending(first + i, {{receiver, 0x400000 + i * 0x1000u}}, 4, i * 0x1000u));
  }
  const SchedulingProblem problem = build_problem(pending, first + count);
  TransferScheduler queue(problem);
  ASSERT_TRUE(queue.holds_compact_entries());
  std::vector<TileFree> tile_free(first + count);
  std::vector<bool> picked(pending.size(), false);
  const std::vector<uint64_t> load = problem.endpoint_load;
  for (size_t round = 0; round < pending.size(); ++round) {
    if (round == 1) {
      for (uint16_t i = 0; i < count; ++i) tile_free[first + i].send_free = 1000;
      tile_free[first + count - 1].send_free = (uint32_t{1} << 24) + 7;
    }
    const size_t expected = best_by_brute_force(pending, picked, tile_free, load);
    ASSERT_EQ(queue.next(tile_free), std::optional<size_t>(expected)) << "round " << round;
    picked[expected] = true;
    tile_free[pending[expected].source].send_free += 10;
    queue.complete(expected, tile_free[pending[expected].source].send_free);
  }
  EXPECT_EQ(queue.next(tile_free), std::nullopt);
  EXPECT_GT(queue.rebuild_count(), 0u);
  EXPECT_FALSE(queue.holds_compact_entries());
}

}  // namespace
}  // namespace orvex::codegen
