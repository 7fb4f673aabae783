/*
 * Runs each traffic pattern on fixed seeds and checks the shape of what it emits. The compose
 * helper wires a random source, a memory layout and a phase composer together, lets the pattern
 * emit its transfers into one problem, and holds each of them against the shared transfer rules.
 * The tests then look at what sets a pattern apart: who sends to whom, how many words, which
 * addresses and which item width.
 */
#include "snapgen/patterns.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tools/snapgen/transfer_rules.h"

namespace orvex::snapgen {
namespace {

using snapshot::ExchangeItemWidth;
using snapshot::ExchangeScheduleProblem;
using snapshot::ExchangeScheduleTransfer;

// One phase of `count` transfers of pattern P for `tiles` tiles.
template <typename P, typename... Args>
snapshot::ExchangeScheduleProblem compose(uint16_t tiles, uint32_t count, uint64_t seed, WordRange words, bool pairs,
                                Args... args) {
  snapshot::ExchangeScheduleProblem problem;
  SnapgenRandom rng(seed);
  TileMemoryLayout layout(tiles);
  // The composer fills the problem declared above, which the loop below then reads. A paired range
  // is passed only on request, and is still empty if no even count of 128 or more fits the words.
  PhaseComposer composer(tiles, words, pairs ? paired_word_range(words) : std::nullopt, 1, rng, layout, problem);
  P pattern(composer, args...);
  for (uint32_t i = 0; i < count; ++i) pattern.emit(composer);
  // Checked here so that each pattern test gets the rules too. EXPECT is needed: a fatal ASSERT
  // returns without a value, which does not compile in a function that returns a problem.
  for (size_t i = 0; i < problem.transfers.size(); ++i) {
    EXPECT_EQ(testing::transfer_violation(problem.transfers[i], 0, i, tiles), "");
  }
  return problem;
}

// Keeps the stored order, so comparing the result with a list also checks the order of the
// destinations.
std::vector<uint16_t> tiles_of(const snapshot::ExchangeScheduleTransfer& t) {
  std::vector<uint16_t> out;
  for (const auto& d : t.destinations) out.push_back(d.tile);
  return out;
}

TEST(TileGridTest, RowsAndColumnsOfANearSquareGrid) {
  const TileGrid grid(10);  // width 4: rows 0-3, 4-7, 8-9
  EXPECT_EQ(grid.width, 4u);
  std::vector<uint16_t> out;
  grid.row_of(9, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{8, 9}));
  // The vector still holds the row from before, so the call must replace its contents and not
  // append to them.
  grid.column_of(5, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{1, 5, 9}));
  grid.column_of(3, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{3, 7}));
  // 1472 lies between 38 x 38 = 1444 and 39 x 39 = 1521, so the width is the square root rounded
  // up.
  EXPECT_EQ(TileGrid(1472).width, 39u);
  EXPECT_EQ(TileGrid(16).width, 4u);
  EXPECT_EQ(TileGrid(1).width, 1u);
}

TEST(AllToAllPatternTest, EveryRoundIsAPermutationAndEachTileReachesDistinctTiles) {
  for (uint16_t tiles : {2, 5, 16}) {
    const uint32_t rounds = tiles - 1u;
    const snapshot::ExchangeScheduleProblem p = compose<AllToAllPattern>(tiles, tiles * rounds, tiles, {1, 64}, false);
    std::map<uint16_t, std::set<uint16_t>> reached;
    for (uint32_t r = 0; r < rounds; ++r) {
      std::set<uint16_t> sources, destinations;
      // Relies on rounds being emitted one after another: with 5 tiles, round 2 is transfers 10 to
      // 14.
      for (uint32_t i = r * tiles; i < (r + 1) * tiles; ++i) {
        const snapshot::ExchangeScheduleTransfer& t = p.transfers[i];
        ASSERT_EQ(t.destinations.size(), 1u);
        sources.insert(t.source);
        destinations.insert(t.destinations[0].tile);
        reached[t.source].insert(t.destinations[0].tile);
      }
      // As many distinct tiles as transfers means that in a round each tile sends once and
      // receives once.
      EXPECT_EQ(sources.size(), tiles);
      EXPECT_EQ(destinations.size(), tiles);
    }
    // A lone destination equal to the source already fails in compose, so this count means that
    // every other tile was reached.
    for (const auto& [tile, set] : reached) EXPECT_EQ(set.size(), rounds) << "tile " << tile;
  }
}

TEST(BroadcastPatternTest, ReceiversAreTheRestOfTheSourcesRowOrColumn) {
  const uint16_t tiles = 30;  // width 6
  const snapshot::ExchangeScheduleProblem p = compose<BroadcastPattern>(tiles, 200, 3, {1, 300}, false, false);
  bool common = false, per_tile = false;
  for (const snapshot::ExchangeScheduleTransfer& t : p.transfers) {
    // For source 8 the row is 6, 7, 9, 10, 11 and the column 2, 14, 20, 26, both ascending as the
    // comparison below needs.
    std::vector<uint16_t> expected_row, expected_column;
    for (uint16_t x = 0; x < tiles; ++x) {
      if (x == t.source) continue;
      if (x / 6 == t.source / 6) expected_row.push_back(x);
      if (x % 6 == t.source % 6) expected_column.push_back(x);
    }
    const std::vector<uint16_t> got = tiles_of(t);
    EXPECT_TRUE(got == expected_row || got == expected_column) << "source " << t.source;
    EXPECT_EQ(t.width, snapshot::ExchangeItemWidth::Word32);
    // A row or column leaves four or five receivers, so equal addresses are not just the result of
    // a single receiver. Both ways of addressing must turn up among the 200 broadcasts.
    const bool same = std::all_of(t.destinations.begin(), t.destinations.end(),
                                  [&](const auto& d) { return d.address == t.destinations[0].address; });
    (same ? common : per_tile) = true;
  }
  EXPECT_TRUE(common);
  EXPECT_TRUE(per_tile);
}

// The conditions under which width selection offers the paired form of an
// ordinary transfer.
bool eligible_for_pairing(const snapshot::ExchangeScheduleTransfer& t, uint16_t tiles) {
  if (t.words < 128 || t.words % 2 != 0) return false;
  for (uint32_t a : t.source_addresses) {
    if (a % 8 != 0) return false;
  }
  // Flipping the lowest bit gives the other tile of a pair: 4 and 5 belong together. With 5 tiles
  // in use, tile 4 has no partner and cannot send paired.
  const uint16_t partner = t.source ^ 1;
  if (partner >= tiles) return false;
  std::map<uint16_t, std::vector<snapshot::ExchangeScheduleDestination>> groups;
  for (const auto& d : t.destinations) groups[d.tile / 2].push_back(d);
  for (const auto& [key, group] : groups) {
    // The size alone would accept one tile listed twice; the second test demands both halves of
    // the pair.
    if (group.size() != 2 || (group[0].tile ^ 1) != group[1].tile) return false;
    // A whole pair that holds the source also holds its partner, so looking for the partner covers
    // both.
    if (group[0].tile == partner || group[1].tile == partner) return false;
    if (group[0].address != group[1].address || group[0].address % 8 != 0) return false;
  }
  return true;
}

TEST(BroadcastPatternTest, WithPairsEveryTransferReachesWholePairsAndIsEligible) {
  // 5 and 9 leave a last tile without a partner, which may then be neither source nor receiver.
  for (uint16_t tiles : {4, 5, 9, 64, 1472}) {
    const snapshot::ExchangeScheduleProblem p = compose<BroadcastPattern>(tiles, 120, tiles, {1, 600}, true, true);
    size_t paired = 0;
    for (const snapshot::ExchangeScheduleTransfer& t : p.transfers) {
      // Transfers that are already paired were held to the paired rules in compose, so only
      // ordinary ones are tested here.
      if (t.width == snapshot::ExchangeItemWidth::Paired64) {
        ++paired;
      } else {
        EXPECT_TRUE(eligible_for_pairing(t, tiles)) << "tiles " << tiles;
      }
      EXPECT_GE(t.words, 128u);
      EXPECT_LE(t.words, 600u);
    }
    EXPECT_GT(paired, 10u) << "tiles " << tiles;  // about a quarter
    EXPECT_LT(paired, 60u) << "tiles " << tiles;
  }
}

TEST(BroadcastPatternTest, PairsNeedTwoWholePairs) {
  // Three tiles hold a single whole pair: broadcasts stay ordinary.
  const snapshot::ExchangeScheduleProblem p = compose<BroadcastPattern>(3, 50, 1, {1, 600}, true, true);
  // Tile 2 has no partner among three tiles, and the pair of 0 and 1 may not send to itself.
  for (const snapshot::ExchangeScheduleTransfer& t : p.transfers) EXPECT_EQ(t.width, snapshot::ExchangeItemWidth::Word32);
}

TEST(ReducePatternTest, FewReducersWithSkewedTraffic) {
  const uint16_t tiles = 1024;  // 8 reducers
  const snapshot::ExchangeScheduleProblem p = compose<ReducePattern>(tiles, 4000, 9, {1, 16}, false);
  std::map<uint16_t, size_t> received;
  std::set<uint16_t> senders;
  for (const snapshot::ExchangeScheduleTransfer& t : p.transfers) {
    ASSERT_EQ(t.destinations.size(), 1u);
    ++received[t.destinations[0].tile];
    senders.insert(t.source);
  }
  // A reducer that received nothing has no entry, so this also shows that none of the 8 went
  // unused.
  EXPECT_EQ(received.size(), 8u);
  EXPECT_GT(senders.size(), 900u);
  size_t busiest = 0, quietest = SIZE_MAX;
  for (const auto& [tile, n] : received) {
    busiest = std::max(busiest, n);
    quietest = std::min(quietest, n);
  }
  // Of 4000 transfers that is about 937 against 62, a ratio of 15, so asking for 4 leaves room for
  // chance.
  EXPECT_GT(busiest, 4 * quietest);  // expected 15/64 against 1/64 of the traffic
  // One reducer of two tiles.
  const snapshot::ExchangeScheduleProblem two = compose<ReducePattern>(2, 10, 1, {1, 16}, false);
  for (const snapshot::ExchangeScheduleTransfer& t : two.transfers) {
    EXPECT_EQ(t.destinations[0].tile, two.transfers[0].destinations[0].tile);
  }
}

TEST(HaloPatternTest, TilesSendToNeighboursAtDistancesOneAndK) {
  const uint16_t tiles = 20;  // k = 5
  const snapshot::ExchangeScheduleProblem p = compose<HaloPattern>(tiles, 80, 4, {1, 100}, false);
  std::map<uint16_t, std::set<uint16_t>> sent;
  std::set<uint32_t> near_words, far_words;
  for (const snapshot::ExchangeScheduleTransfer& t : p.transfers) {
    ASSERT_EQ(t.destinations.size(), 1u);
    const uint16_t d = t.destinations[0].tile;
    // Adding tiles first keeps the remainder from going negative: from 19 to 0 gives (0 - 19 + 20)
    // % 20 = 1. Backward steps of 1 and 5 show up as 19 and 15.
    const int distance = (d - t.source + tiles) % tiles;
    EXPECT_TRUE(distance == 1 || distance == tiles - 1 || distance == 5 || distance == tiles - 5);
    (distance == 1 || distance == tiles - 1 ? near_words : far_words).insert(t.words);
    sent[t.source].insert(d);
  }
  EXPECT_EQ(sent.size(), 20u);  // 80 transfers: every tile sends to its 4 neighbours
  for (const auto& [tile, set] : sent) EXPECT_EQ(set.size(), 4u);
  // Near transfers share one word count and far ones share one; the two sets are separate, so the
  // counts may be equal.
  EXPECT_EQ(near_words.size(), 1u);
  EXPECT_EQ(far_words.size(), 1u);
  // Two tiles: the only neighbour is the other tile.
  const snapshot::ExchangeScheduleProblem two = compose<HaloPattern>(2, 6, 4, {1, 100}, false);
  for (const snapshot::ExchangeScheduleTransfer& t : two.transfers) EXPECT_EQ(t.destinations[0].tile, 1 - t.source);
}

}  // namespace
}  // namespace orvex::snapgen
