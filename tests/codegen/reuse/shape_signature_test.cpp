/*
 * Pins down what the shape signature depends on. It covers the tile count and, in order, each
 * transfer's source tile, word count, number of source addresses and destination tiles; addresses
 * and item widths stay out. The cache relies on both halves: relocated requests must match a
 * stored recipe, and a changed shape must not.
 */
#include "codegen/reuse/shape_signature.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

// Builds a transfer from its visible fields; `index` and `paired_tile` keep their defaults.
PendingTransfer pending(uint16_t source, std::vector<uint32_t> addresses,
                        std::vector<snapshot::ExchangeScheduleDestination> destinations, uint32_t words,
                        snapshot::ExchangeItemWidth width = snapshot::ExchangeItemWidth::Word32) {
  PendingTransfer p;
  p.source = source;
  p.source_addresses = std::move(addresses);
  p.destinations = std::move(destinations);
  p.words = words;
  p.width = width;
  p.refresh_source_elements();
  return p;
}

std::vector<PendingTransfer> two_transfers() {
  // The second transfer has two source addresses, so that a later case can remove one and still
  // leave a source.
  return {pending(0, {0x1000}, {{2, 0x100}, {3, 0x100}}, 128), pending(5, {0x40, 0x80}, {{1, 0x200}}, 4)};
}

// Reference values: SipHash-1-3 with a zero key of the byte strings
//   08 00 | 02 00.. | 00 00, 80 00 00 00, 01 00.., 02 00.., 02 00, 03 00
//                   | 05 00, 04 00 00 00, 02 00.., 01 00.., 01 00
// and 01 00 | 00 00.. (one tile, no transfers), computed independently with
// CPython's byte-string hash under a zero hash seed.
TEST(ShapeSignatureTest, ReferenceValues) {
  // Fixed values also catch a change in the order or size of the hashed fields, which the tests
  // that compare two signatures with each other would not notice.
  EXPECT_EQ(shape_signature(two_transfers(), 8), 0x0aee6f950bbae3cbULL);
  EXPECT_EQ(shape_signature({}, 1), 0xbc66e77f2646cae6ULL);
}

TEST(ShapeSignatureTest, AddressesAndWidthsDoNotCount) {
  const uint64_t base = shape_signature(two_transfers(), 8);
  std::vector<PendingTransfer> moved = two_transfers();
  for (PendingTransfer& p : moved) {
    for (uint32_t& a : p.source_addresses) a += 0x8000;
    for (snapshot::ExchangeScheduleDestination& d : p.destinations) d.address += 0x4000;
  }
  // Width and partner tile change together, as they do when a transfer is given its paired form.
  // The signature must stay equal, because a recipe with paired widths is looked up with a request
  // in ordinary widths.
  moved[0].width = snapshot::ExchangeItemWidth::Paired64;
  moved[0].paired_tile = 1;
  EXPECT_EQ(shape_signature(moved, 8), base);
}

TEST(ShapeSignatureTest, EveryShapeFieldCounts) {
  const uint64_t base = shape_signature(two_transfers(), 8);
  struct Case {
    const char* name;
    void (*change)(std::vector<PendingTransfer>&);
    uint16_t tile_count;
  };
  // Each case differs from the base in one respect. The first leaves the transfers alone and
  // hashes them with 9 tiles instead of 8. The swapped destinations share address 0x100, so only
  // their order differs.
  const Case kCases[] = {
      {"tile count", [](std::vector<PendingTransfer>&) {}, 9},
      {"added destination", [](std::vector<PendingTransfer>& v) { v[1].destinations.push_back({4, 0x300}); }, 8},
      {"swapped destination order",
       [](std::vector<PendingTransfer>& v) { std::swap(v[0].destinations[0], v[0].destinations[1]); }, 8},
      {"source tile", [](std::vector<PendingTransfer>& v) { v[1].source = 6; }, 8},
      {"word count", [](std::vector<PendingTransfer>& v) { v[0].words = 130; }, 8},
      {"source address count", [](std::vector<PendingTransfer>& v) { v[1].source_addresses.pop_back(); }, 8},
      {"transfer order", [](std::vector<PendingTransfer>& v) { std::swap(v[0], v[1]); }, 8},
      {"dropped transfer", [](std::vector<PendingTransfer>& v) { v.pop_back(); }, 8},
  };
  for (const Case& c : kCases) {
    // Every case starts from an unchanged pair of transfers, so that changes do not add up.
    std::vector<PendingTransfer> changed = two_transfers();
    c.change(changed);
    EXPECT_NE(shape_signature(changed, c.tile_count), base) << c.name;
  }
}

}  // namespace
}  // namespace orvex::codegen
