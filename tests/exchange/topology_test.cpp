/*
 * Checks the mapping from logical tile indexes to physical identifiers and the timing functions
 * computed from those identifiers. Small tables and prefixes cover construction, lookup and their
 * errors, while sweeps over the full 1472-tile table check properties that single cases cannot.
 * The timing functions take physical identifiers, so logical indexes are translated before they
 * are passed on.
 */
#include "exchange/topology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvex::exchange {
namespace {

TEST(TopologyTest, CreateRejectsEmptyAndRepeatedTables) {
  auto empty = Topology::create({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ExchangeError::receiver_set());

  auto repeated = Topology::create({5, 7, 5});
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), ExchangeError::receiver_set());

  auto single = Topology::create({7});
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->tile_count(), 1u);
  EXPECT_EQ(single->physical(0), 7);
}

TEST(TopologyTest, Q940TableFollowsTheSnake) {
  const Topology q940 = Topology::q940();
  ASSERT_EQ(q940.tile_count(), 1472u);
  struct Case {
    uint16_t logical;
    uint16_t physical;
  };
  // Traces the turns of the path. Logical 45 maps to 1410, which is 22 * 64 + 2, and 46 to 1409 in
  // the same row of 64; by 91 the path is back in the lowest row at 3, and 92 moves on to 4.
  const Case kCases[] = {{0, 0},     {1, 2},  {2, 64}, {45, 1410}, {46, 1409},
                         {47, 1411}, {91, 3}, {92, 4}, {93, 6},    {1471, 63}};
  for (const Case& c : kCases) {
    EXPECT_EQ(q940.physical(c.logical), c.physical) << "logical " << c.logical;
    EXPECT_EQ(q940_physical(c.logical), c.physical) << "logical " << c.logical;
  }
}

TEST(TopologyTest, Q940TableIsAPermutation) {
  const Topology q940 = Topology::q940();
  std::vector<uint16_t> sorted(q940.table().begin(), q940.table().end());
  std::sort(sorted.begin(), sorted.end());
  // Once sorted, a permutation of 0 to 1471 equals its own indexes; a repeat or a gap shifts some
  // value off its index.
  for (uint16_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
}

TEST(TopologyTest, Q940PrefixTakesTheFirstTiles) {
  auto three = Topology::q940_prefix(3);
  ASSERT_TRUE(three.has_value());
  ASSERT_EQ(three->tile_count(), 3u);
  EXPECT_EQ(three->physical(2), 64);

  auto full = Topology::q940_prefix(1472);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(std::ranges::equal(full->table(), Topology::q940().table()));

  EXPECT_EQ(Topology::q940_prefix(0).error(), ExchangeError::receiver_set());
  // The error names the first index beyond the table, 1472, not the requested count of 1473.
  EXPECT_EQ(Topology::q940_prefix(1473).error(), ExchangeError::tile(1472));
}

TEST(TopologyTest, CheckedPhysicalReportsTilesOutsideTheTopology) {
  auto three = Topology::q940_prefix(3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->checked_physical(2).value(), 64);
  EXPECT_EQ(three->checked_physical(3).error(), ExchangeError::tile(3));
  EXPECT_FALSE(three->contains(3));
}

TEST(TopologyTest, PairedLogical) {
  const Topology q940 = Topology::q940();
  EXPECT_EQ(q940.paired_logical(0).value(), 1);
  EXPECT_EQ(q940.paired_logical(1).value(), 0);
  // Flipping the lowest bit of the logical index gives the partner only because of how this table
  // is laid out; the custom table below pairs indexes 0 and 2.
  for (uint16_t e = 0; e < 1472; ++e) ASSERT_EQ(q940.paired_logical(e).value(), e ^ 1) << e;
  EXPECT_EQ(q940.paired_logical(1472).error(), ExchangeError::tile(1472));

  auto three = Topology::q940_prefix(3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->paired_logical(1).value(), 0);
  // Tile 2 exists but its partner, logical 3, is cut off by the prefix. The error carries the tile
  // asked about, not the absent partner.
  EXPECT_EQ(three->paired_logical(2).error(), ExchangeError::tile(2));
  EXPECT_EQ(three->paired_logical(3).error(), ExchangeError::tile(3));

  // The partner is found by identifier, wherever it sits in the table.
  auto custom = Topology::create({6, 9, 4});
  // Identifiers 6 and 4 differ only in bit 1, as 0 and 2 do in the full table, so they are
  // partners. The counterpart of 9 would be 11, which is not listed.
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->paired_logical(0).value(), 2);
  EXPECT_EQ(custom->paired_logical(2).value(), 0);
  EXPECT_EQ(custom->paired_logical(1).error(), ExchangeError::tile(1));
}

TEST(TopologyTest, TimingFunctionsOnQ940Tiles) {
  struct Case {
    uint16_t from_logical;
    uint16_t to_logical;
    uint16_t from_physical;
    uint16_t to_physical;
    int32_t d;  // direction value
    uint32_t direction;
    int32_t time_to_mux;
  };
  const Case kCases[] = {
      {0, 1, 0, 2, 2, 1, -28},           {0, 2, 0, 64, 1, 1, -31},   {1, 0, 2, 0, 1, 1, -29},
      {1471, 0, 63, 0, 1, 1, -13},       {46, 0, 1409, 0, -5, 2, 19}, {100, 900, 260, 613, 31, 1, -24},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.from_logical << " -> " << c.to_logical);
    // Confirms the identifiers first, so a changed table is not mistaken for a timing error.
    ASSERT_EQ(q940_physical(c.from_logical), c.from_physical);
    ASSERT_EQ(q940_physical(c.to_logical), c.to_physical);
    EXPECT_EQ(direction_value(c.from_physical, c.to_physical), c.d);
    EXPECT_EQ(direction(c.from_physical, c.to_physical), c.direction);
    EXPECT_EQ(time_to_mux(c.from_physical, c.to_physical), c.time_to_mux);
  }
}

TEST(TopologyTest, DestinationTermCoversEveryLowBitPattern) {
  // Bits 0-1 of 0 or 1: 1 when the half bit equals them, else 5.
  // Bits 0-1 of 2 or 3: 2 when the half bit equals bit 0, else 4.
  struct Case {
    uint16_t id;
    int32_t term;
  };
  // The half bit is bit 5, worth 32. For 34 the low bits are 2, bit 0 is 0 and the half bit is 1,
  // so they differ and the term is 4.
  const Case kCases[] = {{0, 1}, {1, 5}, {2, 2}, {3, 4}, {32, 5}, {33, 1}, {34, 4}, {35, 2}};
  for (const Case& c : kCases) EXPECT_EQ(destination_term(c.id), c.term) << c.id;
}

TEST(TopologyTest, FoldMirrorsTheUpperHalf) {
  // Rows from 8 up fold to 15 - row: 8 gives 7 and 15 gives 0.
  const int32_t kFolded[16] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
  for (int32_t row = 0; row < 16; ++row) EXPECT_EQ(fold_row(row), kFolded[row]) << row;
}

TEST(TopologyTest, TimingFunctionsOverAllQ940Pairs) {
  const Topology q940 = Topology::q940();
  // Indexed by direction, so slot 0 stays unused; the assertion in the loop keeps the index within
  // the array.
  uint64_t direction_counts[3] = {0, 0, 0};
  int32_t lowest = 1000;
  int32_t highest = -1000;
  for (uint16_t s : q940.table()) {
    for (uint16_t d : q940.table()) {
      const uint32_t dir = direction(s, d);
      ASSERT_TRUE(dir == 1 || dir == 2);
      ++direction_counts[dir];
      const int32_t t = time_to_mux(s, d);
      lowest = std::min(lowest, t);
      highest = std::max(highest, t);
    }
    // A tile paired with itself is also part of the sweep, and its time takes one of two values.
    const int32_t self = time_to_mux(s, s);
    EXPECT_TRUE(self == -29 || self == -28) << s;
  }
  // The 1472 * 1472 ordered pairs split evenly, 1083392 for each direction.
  EXPECT_EQ(direction_counts[1], direction_counts[2]);
  EXPECT_EQ(lowest, -78);
  EXPECT_EQ(highest, 112);
}

}  // namespace
}  // namespace orvex::exchange
