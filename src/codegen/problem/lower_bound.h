#pragma once

#include <cstdint>
#include <span>

#include "codegen/problem/pending_transfer.h"

namespace orvex::codegen {

// A lower bound on the length in cycles of any schedule of `pending`: the
// largest amount of work that one tile must do in one direction. A tile sends
// one item per cycle and receives one item per cycle, and may do both at once,
// so sending and receiving work are counted apart. A transfer's work is its
// item count; it counts as send work on its source tile and on its paired tile
// (if any), and as receive work on every destination tile. Fabric latencies
// and dependencies are ignored.
//
// Requires: every tile named by a transfer is below `tile_count` (asserted).
// Returns 0 without transfers; saturates at the largest 32-bit value.
uint32_t endpoint_work_lower_bound(std::span<const PendingTransfer> pending, uint16_t tile_count);

}  // namespace orvex::codegen
