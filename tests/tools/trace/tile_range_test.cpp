/*
 * Checks parsing of tile ranges, their resolution against a tile count, and their inclusive
 * bounds. Parsing only looks at the text, while resolving rejects a range that the snapshot is too
 * small for.
 */
#include "trace/tile_range.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvex::trace {
namespace {

TEST(TileRangeTest, ParsesRangesAndSingleTiles) {
  struct Case {
    const char* text;
    TileRange range;
  };
  const Case kCases[] = {
      {"0:3", {0, 3}}, {"5:5", {5, 5}}, {"7", {7, 7}}, {"0:65535", {0, 65535}}, {"1471:1471", {1471, 1471}},
  };
  for (const Case& c : kCases) {
    const tl::expected<TileRange, std::string> r = parse_tile_range(c.text);
    // The error is read only when the assertion fails, since a successful result holds none.
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.range) << c.text;
  }
}

TEST(TileRangeTest, RejectsMalformedText) {
  // Signs, spaces and hexadecimal must be refused, although common number parsers accept some of
  // them; 65536 is one past the limit.
  for (const char* text : {"", ":", "3:", ":3", "a:b", "-1:3", "+1:3", "1 :3", "0:65536", "1:2:3", "0x1:2"}) {
    const tl::expected<TileRange, std::string> r = parse_tile_range(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), fmt::format("tile range \"{}\" is not A:B with logical tiles 0 to 65535", text));
  }
  const tl::expected<TileRange, std::string> backwards = parse_tile_range("9:3");
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error(), "tile range \"9:3\" ends before it starts");
}

TEST(TileRangeTest, ResolvesAgainstTheTileCount) {
  // A null range selects all tiles, from 0 to count - 1.
  EXPECT_EQ(*resolve_tile_range(nullptr, 1), (TileRange{0, 0}));
  EXPECT_EQ(*resolve_tile_range(nullptr, 1472), (TileRange{0, 1471}));
  const TileRange inside{3, 4};
  EXPECT_EQ(*resolve_tile_range(&inside, 5), inside);
  const TileRange past{3, 5};
  const tl::expected<TileRange, std::string> r = resolve_tile_range(&past, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tile range 3:5 reaches past the last tile 4 of the snapshot");
}

TEST(TileRangeTest, ContainsAndSizeAreInclusive) {
  const TileRange r{2, 4};
  EXPECT_EQ(r.size(), 3u);
  EXPECT_FALSE(r.contains(1));
  EXPECT_TRUE(r.contains(2));
  EXPECT_TRUE(r.contains(4));
  EXPECT_FALSE(r.contains(5));
  // This size does not fit in 16 bits, so it needs a wider type than the tile numbers.
  EXPECT_EQ((TileRange{0, 65535}).size(), 65536u);
}

}  // namespace
}  // namespace orvex::trace
