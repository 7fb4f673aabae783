/*
 * Adds up each tile's sending and receiving work in separate 64-bit totals, so that sums beyond 32
 * bits do not wrap, then returns the largest total clamped to 32 bits.
 */
#include "codegen/problem/lower_bound.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

namespace orvex::codegen {

uint32_t endpoint_work_lower_bound(std::span<const PendingTransfer> pending, uint16_t tile_count) {
  std::vector<uint64_t> send_work(tile_count, 0);
  std::vector<uint64_t> receive_work(tile_count, 0);
  for (const PendingTransfer& transfer : pending) {
    const uint64_t items = transfer.item_count();
    assert(transfer.source < tile_count);
    send_work[transfer.source] += items;
    if (transfer.paired_tile) {
      assert(*transfer.paired_tile < tile_count);
      send_work[*transfer.paired_tile] += items;
    }
    // Each destination is charged the full item count: 10 items from tile 0 to tiles 1 and 2 add
    // 10 to both receive totals, but only 10 to tile 0's send total.
    for (const snapshot::ExchangeScheduleDestination& destination : transfer.destinations) {
      assert(destination.tile < tile_count);
      receive_work[destination.tile] += items;
    }
  }
  uint64_t busiest = 0;
  for (uint16_t tile = 0; tile < tile_count; ++tile) {
    busiest = std::max({busiest, send_work[tile], receive_work[tile]});
  }
  return static_cast<uint32_t>(std::min<uint64_t>(busiest, std::numeric_limits<uint32_t>::max()));
}

}  // namespace orvex::codegen
