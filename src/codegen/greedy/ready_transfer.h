#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

namespace orvex::codegen {

// One transfer waiting in the greedy scheduler's queue with its priority key.
//
// Priority: the earlier estimated start wins; then the larger remaining load
// on the transfer's tiles, the more destinations, the more items; then the
// lower source tile and finally the lower transfer position. Entries compare
// greater when they are better, so a max-heap yields the best entry first.
// Two entries of different transfers never compare equal.
//
// Positions and destination counts are held in 32 bits to keep the entry at
// 32 bytes (the queue sifts entries all the time); a phase never has more
// transfers than that, since placement rejects positions beyond 32 bits.
struct ReadyTransfer {
  uint64_t load = 0;               // remaining endpoint load summed over the transfer's tiles
  uint32_t start = 0;              // estimated earliest start cycle (a lower bound)
  uint32_t destination_count = 0;
  uint32_t items = 0;              // item count of the transfer
  uint32_t transfer = 0;           // position in the pending list
  uint16_t source = 0;             // source tile

  friend std::strong_ordering operator<=>(const ReadyTransfer& a, const ReadyTransfer& b) {
    if (auto c = b.start <=> a.start; c != 0) return c;
    if (auto c = a.load <=> b.load; c != 0) return c;
    if (auto c = a.destination_count <=> b.destination_count; c != 0) return c;
    if (auto c = a.items <=> b.items; c != 0) return c;
    if (auto c = b.source <=> a.source; c != 0) return c;
    return b.transfer <=> a.transfer;
  }
  friend bool operator==(const ReadyTransfer&, const ReadyTransfer&) = default;
};

}  // namespace orvex::codegen
