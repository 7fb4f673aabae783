#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace orvex::trace {

// An inclusive range of logical tiles, first <= last.
struct TileRange {
  uint16_t first = 0;
  uint16_t last = 0;

  bool contains(uint32_t tile) const { return first <= tile && tile <= last; }
  uint32_t size() const { return uint32_t{last} - first + 1; }

  friend bool operator==(const TileRange&, const TileRange&) = default;
};

// Reads "A:B" (both plain unsigned decimals, A <= B <= 65535) or a single
// tile "A". Returns a message naming the text when it is malformed.
tl::expected<TileRange, std::string> parse_tile_range(std::string_view text);

// The range that a run draws: `requested` when given, else every tile.
// Fails with a message when the requested range reaches past the last tile
// of a phase with `tile_count` tiles. Requires: tile_count >= 1.
tl::expected<TileRange, std::string> resolve_tile_range(const TileRange* requested, uint16_t tile_count);

}  // namespace orvex::trace
