#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvex::codegen {

// How far one tile's two sides are taken by the transfers placed so far.
// Placement and the greedy queue read these cycles as the earliest moment a
// new transfer could use the tile.
struct TileFree {
  uint32_t send_free = 0;     // cycle from which the tile's send side is free
  uint32_t receive_free = 0;  // cycle from which the tile's receive side is free

  friend bool operator==(const TileFree&, const TileFree&) = default;
};

// The last transfers placed on one tile: the last that sends from it (a
// paired tile counts as sending) and the last that receives on it. A new
// placement names one of them as the transfer that bound it.
struct EndpointSlots {
  std::optional<size_t> send;
  std::optional<size_t> receive;

  friend bool operator==(const EndpointSlots&, const EndpointSlots&) = default;
};

// One `EndpointSlots` per tile, all empty at the start. Owned by whoever
// drives a sequence of placements and handed to every one of them.
using EndpointFrontier = std::vector<EndpointSlots>;

}  // namespace orvex::codegen
