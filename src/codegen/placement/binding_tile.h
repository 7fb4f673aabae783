#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codegen/placement/tile_frontier.h"
#include "codegen/problem/pending_transfer.h"

namespace orvex::codegen {

// The endpoint that bounds where a new transfer can start, and the transfer
// that last used that endpoint's relevant side.
struct PlacementBinding {
  uint16_t tile = 0;
  std::optional<size_t> predecessor;

  friend bool operator==(const PlacementBinding&, const PlacementBinding&) = default;
};

// The binding of `p` placed no earlier than `ready_cycle` under the tile
// frontiers `tile_free` and the endpoint frontier `frontier` (both one entry
// per tile, read before the placement changes them).
//
// The candidates are the source with its send side, the paired tile (if any)
// with its send side, and each destination with its receive side, in that
// order; the binding tile frees last, the lowest tile number winning a tie
// and the later of identical candidates the exact repeat. When `ready_cycle`
// is later still, the dependencies bind and the binding tile is the source.
// The predecessor is the binding tile's send slot when it is the source or
// the paired tile (also when the source was chosen as a looped-back
// destination), its receive slot otherwise.
//
// Requires: every tile of `p` has an entry in both frontiers.
PlacementBinding binding_tile(const PendingTransfer& p, std::span<const TileFree> tile_free,
                              const EndpointFrontier& frontier, uint32_t ready_cycle);

}  // namespace orvex::codegen
