#pragma once

#include <cstdint>
#include <span>

#include "codegen/problem/pending_transfer.h"

namespace orvex::codegen {

// The shape of a phase's pending transfers for `tile_count` tiles, as a 64-bit
// SipHash-1-3 (all-zero key) over, little-endian:
//   the tile count (2 bytes), the number of transfers (8 bytes), and per
//   transfer in order its source tile (2), its word count (4), the number of
//   its source addresses (8), the number of its destinations (8), and each
//   destination tile (2) in destination order.
// Two pending lists that differ only in addresses or widths have the same
// shape; adding a destination or swapping two destinations changes it. A
// recipe recorded for one list is only tried on a list of the same shape.
// Computed in one pass without allocating.
uint64_t shape_signature(std::span<const PendingTransfer> pending, uint16_t tile_count);

}  // namespace orvex::codegen
