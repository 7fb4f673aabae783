#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "exchange/error.h"
#include "exchange/topology_size.h"

namespace orvex::exchange {

// Fields of a physical tile identifier. Only the low 11 bits are used:
//   bit 0       side bit (enters the timing functions)
//   bit 1       pair bit (a tile's paired partner differs only here)
//   bits 2..5   row within the column, 0..15; rows 8..15 are the upper half
//   bit 5       half bit (top bit of the row)
//   bits 6..10  column
inline constexpr uint16_t kPairBit = 2;

constexpr int32_t physical_side(uint16_t id) { return id & 1; }
constexpr int32_t physical_row(uint16_t id) { return (id >> 2) & 15; }
constexpr int32_t physical_half(uint16_t id) { return (id >> 5) & 1; }
constexpr int32_t physical_column(uint16_t id) { return (id >> 6) & 31; }

// A row mirrored into the lower half: rows 0..7 stay, row r of 8..15 becomes
// 15 - r. For a 4-bit row, 15 - r equals r XOR 15.
constexpr int32_t fold_row(int32_t row) { return row ^ ((row >> 3) * 15); }

// The destination term of the direction value. It is 1 or 2 when the half bit
// matches the side bit (2 when the pair bit is set), and 5 or 4 otherwise.
constexpr int32_t destination_term(uint16_t d) {
  const int32_t pair = (d >> 1) & 1;
  const int32_t mismatch = physical_half(d) ^ physical_side(d);
  return 1 + pair + mismatch * (4 - 2 * pair);
}

// The signed direction value D(s, d) between a source and a destination
// physical identifier; its sign decides the direction of the route.
constexpr int32_t direction_value(uint16_t s, uint16_t d) {
  return 6 * (fold_row(physical_row(d)) - fold_row(physical_row(s)) - (physical_side(s) ^ physical_half(s))) +
         destination_term(d);
}

// The route direction from `s` to `d`: 1 when D(s, d) > 0, else 2. Total.
constexpr uint32_t direction(uint16_t s, uint16_t d) { return 2u - static_cast<uint32_t>(direction_value(s, d) > 0); }

// Signed offset, in cycles, from a send issued by tile `s` to the receive
// multiplexer control of tile `d` that selects `s`: routes place the
// destination's control at the send cycle plus this value. Total; over the
// Q940 tiles it lies in -78..112, and a tile to itself gives -29 or -28.
constexpr int32_t time_to_mux(uint16_t s, uint16_t d) {
  const int32_t rs = physical_row(s);
  const int32_t rd = physical_row(d);
  const int32_t low_rs = rs & 7;
  const int32_t same_half = 1 - (physical_half(s) ^ physical_half(d));
  // (rs mod 8) + 1 within the same half, 16 - (rs mod 8) across halves.
  const int32_t h = same_half * (low_rs + 1) + (1 - same_half) * (16 - low_rs);
  const int32_t d_value = direction_value(s, d);
  return (rs & 8) + 3 - rd + 4 * fold_row(rs) + h + 2 * (physical_column(s) - physical_column(d)) - 4 * fold_row(rd) +
         (d_value < 0 ? -d_value : d_value) - 34;
}

// The physical identifier of logical tile `logical` (0..1471) of the Q940
// preset. The logical order snakes through the 23 columns in runs of 46
// tiles, two per column, odd runs in reverse column order; tiles 2k and 2k+1
// are paired partners, the row is logical / 92 and the side bit is the run's
// parity.
constexpr uint16_t q940_physical(uint16_t logical) {
  const uint32_t e = logical;
  const uint32_t run = e / 46;
  uint32_t column = (e / 2) % 23;
  if (run % 2 == 1) column = 22 - column;
  return static_cast<uint16_t>(column * 64 + (e / 92) * 4 + (e % 2) * 2 + run % 2);
}

// The mapping from logical tile numbers (dense from 0) to physical tile
// identifiers for the tiles in use. Immutable once built.
//
// Invariants: at least one tile; no physical identifier appears twice (so a
// topology has at most 65536 tiles and every logical number fits 16 bits).
class Topology {
 public:
  // Takes ownership of `physical`, indexed by logical tile number.
  // Fails with `ReceiverSet` when it is empty or repeats an identifier.
  static ExchangeResult<Topology> create(std::vector<uint16_t> physical);

  // The Q940 preset of 1472 tiles, computed from `q940_physical`.
  static Topology q940();

  // The first `tile_count` tiles of the Q940 preset, as the scheduler uses for
  // a snapshot. Fails with `ReceiverSet` for 0 tiles and with `Tile` carrying
  // 1472 (the first tile the preset lacks) for more than 1472.
  static ExchangeResult<Topology> q940_prefix(std::size_t tile_count);

  std::size_t tile_count() const { return physical_.size(); }

  // True when `logical` names a tile of this topology.
  bool contains(uint16_t logical) const { return logical < physical_.size(); }

  // The physical identifier of a logical tile. Requires contains(logical).
  uint16_t physical(uint16_t logical) const { return physical_[logical]; }

  // The physical identifier of a logical tile, or `Tile` with `logical` when
  // the tile is not in the topology.
  ExchangeResult<uint16_t> checked_physical(uint16_t logical) const;

  // The whole table, indexed by logical tile number.
  std::span<const uint16_t> table() const { return physical_; }

  // The logical number of the paired partner of `logical`: the first tile
  // whose identifier equals the tile's own with the pair bit inverted.
  // Fails with `Tile` carrying `logical` when the tile is not in the topology
  // or its partner is not. In a Q940 prefix the partner of e is e XOR 1.
  // Constant time: the partners are found once, when the topology is built.
  ExchangeResult<uint16_t> paired_logical(uint16_t logical) const;

 private:
  explicit Topology(std::vector<uint16_t> physical);

  std::vector<uint16_t> physical_;
  // Per logical tile: the logical number of its paired partner, or -1 when
  // no tile of the topology has the partner's identifier.
  std::vector<int32_t> partner_;
};

}  // namespace orvex::exchange
