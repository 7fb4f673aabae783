#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "exchange/instruction_words.h"
#include "exchange/row_timing.h"

namespace orvex::exchange {

// One transfer as the phase program builder and its earliest-offset search
// place it: the tiles it touches, the route's rows and its item count. Only
// the offset is left out; it is what the search looks for and what a
// placement is given.
//
// The tile lists and the receiver rows are views: the route does not own
// them, and whoever builds it keeps them alive and unchanged while the route
// is in use (typically the route of one placement, built on the caller's
// reused buffers). Copying a route copies the sender row and the views,
// never the lists, so it allocates nothing.
//
// The builder checks the lists where it uses them: one receiver row per
// receiver ("receiver row count"), tiles inside the phase (`Tile`), and no
// tile named twice (`DuplicateTile`).
//
// A caller that places the same transfer many times may hand over the
// receiver rows' timings from base 0, one per receiver row and exactly what
// `receive_row_timing(row, 0)` gives for it; the offset search then reads
// them instead of timing the rows again. Without them (an empty list) the
// search times the rows itself. The same holds for the sender row's timing
// from base 0 (`sender_timing`, or null): exactly what
// `sender_row_timing(sender_row, 0)` gives.
struct TransferRoute {
  uint16_t sender = 0;                          // the logical tile that sends
  std::span<const uint16_t> partners;           // tiles idle while the sender sends: none, or its paired tile
  std::span<const uint16_t> receivers;          // logical receiving tiles, in route order
  ExchangeRow sender_row{};                     // the sender's row, timed from the placement's offset
  std::span<const ExchangeRow> receiver_rows;   // one per receiver, in receiver order, timed from base 0
  uint32_t items = 0;                           // item count: the length of the data stream in cycles
  std::span<const ReceiveRowTiming> receiver_timings;  // the rows' timings from base 0, or empty
  const SenderRowTiming* sender_timing = nullptr;      // the sender row's timing from base 0, or null
};

// The sender row's timing from `base`, as `sender_row_timing(route.sender_row,
// base)` gives it: the route's timing from base 0 moved to `base` when it
// carries one and the move stays within 32 bits; otherwise the row is timed
// afresh, which also reports the exact error.
inline ExchangeResult<SenderRowTiming> route_sender_timing(const TransferRoute& route, uint32_t base) {
  const SenderRowTiming* known = route.sender_timing;
  if (known == nullptr || base > std::numeric_limits<uint32_t>::max() - known->row_end) {
    return sender_row_timing(route.sender_row, base);
  }
  return SenderRowTiming{known->send_start + base, known->send_end + base, known->row_end + base};
}

}  // namespace orvex::exchange
