/*
 * Checks paired_transfer_alternatives, which returns one optional per input transfer, in input
 * order: the Paired64 form of that transfer, or nothing where it has none. The tests separate
 * three outcomes: a paired form with its destinations grouped by partner tiles, an empty entry for
 * a transfer that must stay as it is, and an error for a tile outside the topology. The transfers
 * come from one helper, and the topologies are prefixes of the device just large enough for the
 * tiles each test names.
 */
#include "codegen/width_selection.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using exchange::Topology;
using Dests = std::vector<ExchangeScheduleDestination>;
constexpr ExchangeItemWidth W32 = ExchangeItemWidth::Word32;
constexpr ExchangeItemWidth P64 = ExchangeItemWidth::Paired64;

PendingTransfer pending(uint32_t index, uint16_t source, std::vector<uint32_t> addresses, Dests destinations,
                        uint32_t words, ExchangeItemWidth width = W32) {
  PendingTransfer p;
  p.index = index;
  p.source = source;
  p.source_addresses = std::move(addresses);
  p.destinations = std::move(destinations);
  p.words = words;
  p.width = width;
  // Flipping the lowest bit gives the other tile of a 2k/2k+1 pair: 4 becomes 5, and 5 becomes 4.
  if (width == P64) p.paired_tile = static_cast<uint16_t>(source ^ 1);
  // Runs last, once the addresses, word count and width it may depend on are set.
  p.refresh_source_elements();
  return p;
}

// Dereferences the result directly, so the tile count has to be one for which a prefix exists.
Topology prefix(size_t tiles) { return *Topology::q940_prefix(tiles); }

// In the Q940 order logical tiles 2k and 2k+1 are partners. Pair keys:
// tiles 0/1 -> 0, 2/3 -> 64, 4/5 -> 128, 46/47 -> 1409, 92/93 -> 4.
TEST(PairedTransferAlternativesTest, TransfersWithoutPairedForm) {
  struct Case {
    const char* name;
    PendingTransfer p;
  };
  // Each row departs in one respect from a 128-word transfer from address 0x0 on tile 0 to address
  // 0x100 on tiles 2 and 3. In the row with differing addresses, 0x108 is still a multiple of 8,
  // so only the inequality can rule it out; 0x104 leaves 4 modulo 8 and tests alignment alone.
  const Case kCases[] = {
      {"126 words", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}}, 126)},
      {"129 words", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}}, 129)},
      {"source address 4 mod 8", pending(0, 0, {0x4}, {{2, 0x100}, {3, 0x100}}, 128)},
      {"a later source address 4 mod 8", pending(0, 0, {0x0, 0x1004}, {{2, 0x100}, {3, 0x100}}, 128)},
      {"already paired", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}}, 128, P64)},
      {"partner addresses differ", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x108}}, 128)},
      {"equal addresses 4 mod 8", pending(0, 0, {0x0}, {{2, 0x104}, {3, 0x104}}, 128)},
      {"three destinations", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}, {4, 0x100}}, 128)},
      {"partner not a destination", pending(0, 0, {0x0}, {{2, 0x100}, {5, 0x100}}, 128)},
      {"single destination", pending(0, 0, {0x0}, {{2, 0x100}}, 128)},
      {"one tile named twice", pending(0, 0, {0x0}, {{2, 0x100}, {2, 0x100}}, 128)},
      {"pair of the source's partner", pending(0, 0, {0x0}, {{0, 0x10000}, {1, 0x10000}}, 128)},
  };
  const Topology topology = prefix(8);
  for (const Case& c : kCases) {
    std::vector<PendingTransfer> list{c.p};
    auto alternatives = paired_transfer_alternatives(list, topology, 8);
    // Having no paired form is a successful result with an empty entry, not an error.
    ASSERT_TRUE(alternatives) << c.name << ": " << alternatives.error().message();
    ASSERT_EQ(alternatives->size(), 1u) << c.name;
    EXPECT_FALSE((*alternatives)[0].has_value()) << c.name;
  }
}

TEST(PairedTransferAlternativesTest, PairedFormKeepsPairsInTheirOriginalOrder) {
  struct Case {
    const char* name;
    Dests destinations;
    Dests expected;
  };
  const Case kCases[] = {
      {"one pair", {{2, 0x100}, {3, 0x100}}, {{2, 0x100}, {3, 0x100}}},
      {"one pair, odd tile first", {{3, 0x100}, {2, 0x100}}, {{3, 0x100}, {2, 0x100}}},
      // Pairs come in ascending pair key, 92/93 (key 4) before 2/3 (key 64)
      // before 46/47 (key 1409), whatever their order in the transfer.
      {"three interleaved pairs",
       {{47, 0x800}, {3, 0x200}, {92, 0x400}, {2, 0x200}, {46, 0x800}, {93, 0x400}},
       {{92, 0x400}, {93, 0x400}, {3, 0x200}, {2, 0x200}, {47, 0x800}, {46, 0x800}}},
  };
  // Large enough to contain tiles 92 and 93, whose low pair key makes the sorted order differ from
  // the tile order.
  const Topology topology = prefix(100);
  for (const Case& c : kCases) {
    // The 4-word transfer in front has no paired form, which shows that the entries line up with
    // the input positions. The second transfer meets the alignment rule with both source
    // addresses, as 0x1000 and 0x2008 are multiples of 8.
    std::vector<PendingTransfer> list{pending(0, 4, {0x0}, {{1, 0}}, 4),
                                      pending(1, 4, {0x1000, 0x2008}, c.destinations, 256)};
    auto alternatives = paired_transfer_alternatives(list, topology, 100);
    ASSERT_TRUE(alternatives) << c.name << ": " << alternatives.error().message();
    ASSERT_EQ(alternatives->size(), 2u);
    EXPECT_FALSE((*alternatives)[0].has_value()) << c.name;
    ASSERT_TRUE((*alternatives)[1].has_value()) << c.name;
    // Starting from a copy of the input means the comparison also covers what pairing must leave
    // alone, such as the index, the source addresses and the word count.
    PendingTransfer expected = list[1];
    expected.width = P64;
    expected.paired_tile = 5;
    expected.destinations = c.expected;
    EXPECT_EQ(*(*alternatives)[1], expected) << c.name;
    // A paired item carries two words, so 256 words make 128 items.
    EXPECT_EQ((*alternatives)[1]->item_count(), 128u);
  }
}

TEST(PairedTransferAlternativesTest, SourceWithoutPartnerHasNoPairedForm) {
  // In the first three tiles, tile 2 has no partner: not an error.
  const Topology three = prefix(3);
  // Destinations 0 and 1 are partners with equal, aligned addresses, so only the source can
  // prevent pairing.
  std::vector<PendingTransfer> list{pending(0, 2, {0x0}, {{0, 0x100}, {1, 0x100}}, 128)};
  auto alternatives = paired_transfer_alternatives(list, three, 3);
  ASSERT_TRUE(alternatives) << alternatives.error().message();
  EXPECT_FALSE((*alternatives)[0].has_value());

  // A partner that exists in the topology but not below the tile count.
  const Topology four = prefix(4);
  // Tile 3 is now in the topology, but a tile count of 3 admits only tiles 0 to 2, so source tile
  // 2 still has no usable partner.
  alternatives = paired_transfer_alternatives(list, four, 3);
  ASSERT_TRUE(alternatives) << alternatives.error().message();
  EXPECT_FALSE((*alternatives)[0].has_value());
}

TEST(PairedTransferAlternativesTest, TilesOutsideTheTopologyFail) {
  struct Case {
    const char* name;
    PendingTransfer p;
    ExchangeError error;
  };
  // One tile is out of range in each row, and the error must name that tile.
  const Case kCases[] = {
      {"source", pending(0, 9, {0x0}, {{2, 0x100}, {3, 0x100}}, 128), ExchangeError::tile(9)},
      {"destination", pending(0, 0, {0x0}, {{2, 0x100}, {12, 0x100}}, 128), ExchangeError::tile(12)},
  };
  const Topology topology = prefix(8);
  for (const Case& c : kCases) {
    std::vector<PendingTransfer> list{c.p};
    auto alternatives = paired_transfer_alternatives(list, topology, 8);
    ASSERT_FALSE(alternatives) << c.name;
    EXPECT_EQ(alternatives.error(), ExchangeLoweringError(c.error)) << c.name << ": "
                                                                    << alternatives.error().message();
  }
  // Transfers that fail the size test are not looked up at all.
  std::vector<PendingTransfer> small{pending(0, 9, {0x0}, {{12, 0x100}, {13, 0x100}}, 64)};
  // Tiles 9, 12 and 13 all lie outside the eight-tile prefix, so success here shows that the word
  // count is tested before the lookups.
  auto alternatives = paired_transfer_alternatives(small, topology, 8);
  ASSERT_TRUE(alternatives);
  EXPECT_FALSE((*alternatives)[0].has_value());
}

TEST(PairedTransferAlternativesTest, EmptyListHasNoAlternatives) {
  auto alternatives = paired_transfer_alternatives({}, prefix(2), 2);
  ASSERT_TRUE(alternatives);
  EXPECT_TRUE(alternatives->empty());
}

}  // namespace
}  // namespace orvex::codegen
