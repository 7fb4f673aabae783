/*
 * Parses and bounds inclusive ranges of logical tiles. parse_tile_range checks only the text and
 * the order of its ends; resolve_tile_range later applies the tile count, which is not needed to
 * read the command line.
 */
#include "trace/tile_range.h"

#include <cassert>
#include <charconv>

#include <fmt/format.h>

namespace orvex::trace {
namespace {

// A plain unsigned decimal that fits 16 bits: digits only, no sign or spaces.
bool parse_tile(std::string_view text, uint16_t& value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars reports a number too large for the 16-bit target, so 65535 passes and 65536 is
  // refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

tl::expected<TileRange, std::string> parse_tile_range(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view first = text.substr(0, colon);
  // Without a colon both ends are the same text, so "7" means 7:7. In "1:2:3" the second part is
  // "2:3", which parse_tile refuses.
  const std::string_view last = colon == std::string_view::npos ? first : text.substr(colon + 1);
  TileRange range;
  if (!parse_tile(first, range.first) || !parse_tile(last, range.last)) {
    return tl::unexpected(fmt::format("tile range \"{}\" is not A:B with logical tiles 0 to 65535", text));
  }
  if (range.first > range.last) {
    return tl::unexpected(fmt::format("tile range \"{}\" ends before it starts", text));
  }
  return range;
}

tl::expected<TileRange, std::string> resolve_tile_range(const TileRange* requested, uint16_t tile_count) {
  assert(tile_count >= 1);
  const TileRange all{0, static_cast<uint16_t>(tile_count - 1)};
  if (requested == nullptr) return all;
  // Testing the last tile is enough, since a parsed range never starts after its end.
  if (requested->last > all.last) {
    return tl::unexpected(fmt::format("tile range {}:{} reaches past the last tile {} of the snapshot",
                                      requested->first, requested->last, all.last));
  }
  return *requested;
}

}  // namespace orvex::trace
