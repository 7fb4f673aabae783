/*
 * Checks how pending_from_problem turns one phase of a schedule snapshot into PendingTransfer
 * records, and how a record recomputes its source elements. Two tables, one of refused transfers
 * and one of transfers that only just pass, pin down the rules, the order in which they are
 * applied and the exact error text. Further tests read the fields of accepted records. The refresh
 * tests fill in records by hand, skipping the conversion, and compare refresh_source_elements with
 * fixed lists or with a sorted union of span_memory_elements.
 */
#include "codegen/problem/pending_transfer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

using Kind = ExchangeLoweringError::Kind;
constexpr snapshot::ExchangeItemWidth W32 = snapshot::ExchangeItemWidth::Word32;
constexpr snapshot::ExchangeItemWidth P64 = snapshot::ExchangeItemWidth::Paired64;

// The addresses hold one entry per Repeat iteration. The width defaults to single words, so a
// paired case has to say P64 and stands out in the tables.
snapshot::ExchangeScheduleTransfer transfer(uint16_t source, std::vector<uint32_t> addresses,
                                  std::vector<snapshot::ExchangeScheduleDestination> destinations, uint32_t words,
                                  snapshot::ExchangeItemWidth width = W32) {
  return {source, std::move(addresses), std::move(destinations), words, width};
}

// A valid transfer from tile 0 to tile 1 to place in front of the one tested.
snapshot::ExchangeScheduleTransfer plain() { return transfer(0, {0x100}, {{1, 0x200}}, 4); }

snapshot::ExchangeScheduleProblem phase(uint32_t id, std::vector<snapshot::ExchangeScheduleTransfer> transfers) {
  return {id, std::move(transfers)};
}

// Each bad transfer sits at index 1 of phase 7, behind a valid one, so the expected text also
// checks the phase id and the index. Some rows break two rules at once to fix which is reported:
// source tile 8 of 8 with zero words gives the source message, and address 0x2 is reported before
// the overflow of 0xFFFFFFF0 plus 20 bytes.
TEST(PendingTransferTest, RejectedTransfers) {
  struct Case {
    const char* name;
    snapshot::ExchangeScheduleTransfer t;
    uint16_t tile_count;
    Kind kind;
    std::string text;  // for InvalidSnapshot
  };
  // 4149 words is one more than the longest accepted payload; for pairs, 126 words is too short
  // and 129 is odd. In the loopback rows the source tile is also a destination. That is refused
  // when it is the sole destination, when the transfer is paired, and when the written span shares
  // a memory element with a source span. With sources 0x0 and 0x8000, a write at 0x8040 lands in
  // 16 KiB element 2, which the second iteration reads.
  const Case kCases[] = {
      {"source out of range", transfer(8, {0}, {{1, 0}}, 4), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has source tile 8 outside 0..8"},
      {"source checked before words", transfer(8, {0}, {{1, 0}}, 0), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has source tile 8 outside 0..8"},
      {"no words", transfer(0, {0}, {{1, 0}}, 0), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid word count 0"},
      {"too many words", transfer(0, {0}, {{1, 0}}, 4149), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid word count 4149"},
      {"short paired payload", transfer(0, {0}, {{2, 0}}, 126, P64), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid 126-word paired payload"},
      {"odd paired payload", transfer(0, {0}, {{2, 0}}, 129, P64), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid 129-word paired payload"},
      {"no source addresses", transfer(0, {}, {{1, 0}}, 4), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has no source addresses"},
      {"unaligned word source", transfer(0, {0x10, 0x1e}, {{1, 0}}, 4), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has unaligned source address 0x1e"},
      {"unaligned paired source", transfer(0, {0x4}, {{2, 0}}, 128, P64), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has unaligned source address 0x4"},
      {"source span overflows", transfer(0, {0xFFFFFFF0}, {{1, 0}}, 5), 8, Kind::Overflow, ""},
      {"unaligned source checked before overflow of a later one",
       transfer(0, {0x2, 0xFFFFFFF0}, {{1, 0}}, 5), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has unaligned source address 0x2"},
      {"no destinations", transfer(0, {0}, {}, 4), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has no destinations"},
      {"destination out of range", transfer(0, {0}, {{1, 0}, {9, 0}}, 4), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid destination tile 9"},
      {"duplicate destination", transfer(0, {0}, {{3, 0}, {3, 0x100}}, 4), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid destination tile 3"},
      {"single-destination loopback", transfer(0, {0x0}, {{0, 0x8000}}, 16), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid destination tile 0"},
      {"paired loopback", transfer(0, {0x0}, {{2, 0x0}, {0, 0x8000}}, 128, P64), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid destination tile 0"},
      {"loopback into a source element", transfer(0, {0x0}, {{1, 0}, {0, 0x40}}, 16), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has invalid destination tile 0"},
      {"loopback into a later iteration's element", transfer(0, {0x0, 0x8000}, {{1, 0}, {0, 0x8040}}, 16), 8,
       Kind::InvalidSnapshot, "phase 7 transfer 1 has invalid destination tile 0"},
      {"unaligned destination", transfer(0, {0}, {{1, 0}, {2, 0x1f}}, 4), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has unaligned destination address 0x1f"},
      {"unaligned paired destination", transfer(0, {0}, {{2, 0x104}}, 128, P64), 8, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has unaligned destination address 0x104"},
      {"destination span overflows", transfer(0, {0}, {{1, 0xFFFFFFFC}}, 2), 8, Kind::Overflow, ""},
      {"paired source without a partner", transfer(2, {0}, {{0, 0}}, 128, P64), 3, Kind::InvalidSnapshot,
       "phase 7 transfer 1 has paired source tile 2 without a partner in 0..3"},
  };
  for (const Case& c : kCases) {
    // plain() needs only tiles 0 and 1, which the smallest tile count here, 3, still covers, so a
    // failure can come only from c.t.
    const auto result = pending_from_problem(phase(7, {plain(), c.t}), c.tile_count);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    // Overflow rows leave text empty, so for them only the kind is compared.
    if (c.kind == Kind::InvalidSnapshot) {
      EXPECT_EQ(result.error().text(), c.text) << c.name;
    }
  }
}

// The passing side of the limits above. Three words from 0xFFFFFFF0 end at 0xFFFFFFFC, which still
// fits in 32 bits, whereas the five-word span in the rejected table would end at 0x100000004. The
// loopback row passes because its 64 source bytes lie in element 0 while 0x8000 starts element 2,
// and because tile 1 is a destination too.
TEST(PendingTransferTest, AcceptedEdgesOfTheRules) {
  struct Case {
    const char* name;
    snapshot::ExchangeScheduleTransfer t;
  };
  const Case kCases[] = {
      {"one word", transfer(0, {0}, {{1, 0}}, 1)},
      {"longest payload", transfer(0, {0}, {{1, 0}}, 4148)},
      {"shortest paired payload", transfer(0, {0x8}, {{2, 0x10}}, 128, P64)},
      {"span ending just below 2^32", transfer(0, {0xFFFFFFF0}, {{1, 0xFFFFFFF0}}, 3)},
      {"loopback multicast into other elements", transfer(0, {0x0}, {{1, 0x0}, {0, 0x8000}}, 16)},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(pending_from_problem(phase(7, {c.t}), 8).has_value()) << c.name;
  }
}

TEST(PendingTransferTest, BuildsTheNormalisedTransfer) {
  // Neither list is in ascending order, which shows that source_addresses and destinations keep
  // the snapshot's order while source_elements comes out sorted.
  const auto result = pending_from_problem(
      phase(3, {plain(), transfer(4, {0x8008, 0x0}, {{6, 0x80000}, {2, 0x40}}, 4096, P64)}), 8);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->size(), 2u);
  const PendingTransfer& p = (*result)[1];
  EXPECT_EQ(p.index, 1u);
  EXPECT_EQ(p.source, 4);
  EXPECT_EQ(p.paired_tile, std::optional<uint16_t>(5));
  EXPECT_EQ(p.width, P64);
  EXPECT_EQ(p.words, 4096u);
  // A paired item carries two words, so 4096 words make 2048 items; the byte count does not depend
  // on the width, 4096 * 4 = 16384.
  EXPECT_EQ(p.item_count(), 2048u);
  EXPECT_EQ(p.byte_count(), 16384u);
  EXPECT_EQ(p.source_addresses, (std::vector<uint32_t>{0x8008, 0x0}));
  EXPECT_EQ(p.destinations, (std::vector<snapshot::ExchangeScheduleDestination>{{6, 0x80000}, {2, 0x40}}));
  // 16 KiB from 0x8008 touches elements 2 and 3; from 0x0 exactly element 0.
  EXPECT_EQ(p.source_elements, (std::vector<ExchangeMemoryElement>{{0, 0}, {0, 2}, {0, 3}}));
  // The order is source, partner, then the destinations as given, without sorting.
  EXPECT_EQ(p.tiles(), (std::vector<uint16_t>{4, 5, 6, 2}));

  const PendingTransfer& q = (*result)[0];
  EXPECT_EQ(q.index, 0u);
  // A Word32 transfer has no partner tile, and each of its words is one item.
  EXPECT_EQ(q.paired_tile, std::nullopt);
  EXPECT_EQ(q.item_count(), 4u);
}

// Tiles pair as even and odd neighbours: an even tile t goes with t + 1 and an odd one with t - 1.
// The last two rows check this at the top of a 1472-tile device, where 1471 pairs downwards.
TEST(PendingTransferTest, PairedPartnersFollowTheDevice) {
  struct Case {
    uint16_t source;
    uint16_t partner;
  };
  const Case kCases[] = {{0, 1}, {1, 0}, {2, 3}, {1470, 1471}, {1471, 1470}};
  for (const Case& c : kCases) {
    // A paired transfer may not deliver to its own source, so source 0 needs another destination.
    // Source 1 delivers to tile 0, its own partner, and that is accepted.
    const uint16_t destination = c.source == 0 ? 2 : 0;
    const auto result = pending_from_problem(phase(0, {transfer(c.source, {0}, {{destination, 0}}, 128, P64)}), 1472);
    ASSERT_TRUE(result.has_value()) << c.source;
    EXPECT_EQ((*result)[0].paired_tile, std::optional<uint16_t>(c.partner)) << c.source;
  }
}

// tiles() lists occurrences, not distinct tiles: tile 0 appears once as source and once as
// destination. Code that adds up work over tiles() therefore counts a loopback tile twice.
TEST(PendingTransferTest, LoopbackTileAppearsTwiceInTiles) {
  const auto result = pending_from_problem(phase(0, {transfer(0, {0x0}, {{1, 0x0}, {0, 0x8000}}, 16)}), 2);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)[0].tiles(), (std::vector<uint16_t>{0, 1, 0}));
}

// source_elements does not follow source_addresses by itself; it has to be refreshed after the
// addresses or the word count change. Two words from 0x7FFFC run to 0x80004 and so touch the last
// element of region 0 and the first of region 1, while 0x0 and 0x4 share one element that is
// listed once.
TEST(PendingTransferTest, RefreshFollowsChangedAddresses) {
  PendingTransfer p;
  p.words = 2;
  p.source_addresses = {0x80000 - 4, 0x0, 0x4};
  p.refresh_source_elements();
  EXPECT_EQ(p.source_elements, (std::vector<ExchangeMemoryElement>{{0, 0}, {0, 31}, {1, 0}}));
  // The second refresh has to replace the old list, not add to it. 0x88000 is 0x8000 past the
  // region boundary, hence region 1, index 1.
  p.source_addresses = {0x88000};
  p.refresh_source_elements();
  EXPECT_EQ(p.source_elements, (std::vector<ExchangeMemoryElement>{{1, 1}}));
}

TEST(PendingTransferTest, RefreshMatchesEverySpansElementsSortedAndUnique) {
  // Reference: the elements of every span, gathered, sorted and deduplicated.
  uint64_t state = 12345;
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated. The
  // shift keeps the upper 31 bits, as the low bits of a linear congruential generator repeat after
  // short periods.
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  for (int round = 0; round < 500; ++round) {
    PendingTransfer p;
    // Lengths cover 1 to 4148 words. The longest, 16592 bytes, is more than one 16 KiB element and
    // can touch three of them.
    p.words = 1 + next() % 4148;
    const uint32_t count = 1 + next() % 12;
    for (uint32_t k = 0; k < count; ++k) {
      // Mostly near the region boundary, sometimes anywhere, sometimes at the top.
      const uint32_t pick = next() % 4;
      // The last range, 0x60000 to 0x9FFFF, straddles the region boundary at 0x80000. The middle
      // one covers the top 64 KiB, where a span can run past 2^32; the conversion would refuse
      // that, but here the record is filled in directly and the end saturates.
      const uint32_t address = pick == 0 ? next() : pick == 1 ? 0xFFFFFFFFu - next() % 0x10000 : 0x60000 + next() % 0x40000;
      p.source_addresses.push_back(address & ~3u);
    }
    std::vector<ExchangeMemoryElement> expected;
    for (uint32_t a : p.source_addresses) {
      const std::vector<ExchangeMemoryElement> span = span_memory_elements(a, p.words);
      expected.insert(expected.end(), span.begin(), span.end());
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    p.refresh_source_elements();
    EXPECT_EQ(p.source_elements, expected) << "round " << round;
  }
}

// The check for repeated destinations has to start afresh for each transfer: every tile is named
// by seven of the eight valid transfers, and that is no repetition.
TEST(PendingTransferTest, EveryTransferHasItsOwnDestinationTiles) {
  // The same tiles named by many transfers, each transfer naming each once.
  std::vector<snapshot::ExchangeScheduleTransfer> transfers;
  for (uint16_t source = 0; source < 8; ++source) {
    std::vector<snapshot::ExchangeScheduleDestination> all;
    for (uint16_t tile = 0; tile < 8; ++tile) {
      if (tile != source) all.push_back({tile, 0x8000});
    }
    transfers.push_back(transfer(source, {0x4000}, all, 4));
  }
  ASSERT_TRUE(pending_from_problem(phase(0, transfers), 8).has_value());
  // A repetition in a later transfer is still found, wherever it is.
  transfers.push_back(transfer(0, {0x4000}, {{1, 0x8000}, {2, 0x8000}, {3, 0x8000}, {2, 0xC000}}, 4));
  // The ninth transfer, index 8, names tile 2 at 0x8000 and again at 0xC000. Different addresses
  // do not excuse the repeated tile.
  const auto repeated = pending_from_problem(phase(0, transfers), 8);
  ASSERT_FALSE(repeated.has_value());
  // message() puts a prefix for the error kind in front of the bare text() that the rejection
  // table compares.
  EXPECT_EQ(repeated.error().message(), "invalid exchange-schedule snapshot: phase 0 transfer 8 has invalid destination tile 2");
}

// A phase without transfers is valid and gives an empty list, not an error.
TEST(PendingTransferTest, EmptyPhase) {
  const auto result = pending_from_problem(phase(0, {}), 1);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
}

}  // namespace
}  // namespace orvex::codegen
