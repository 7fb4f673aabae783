#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "exchange/chunked.h"
#include "exchange/error.h"
#include "exchange/instruction_words.h"

namespace orvex::exchange {

// Kind codes of a receive control. The values are part of the contract:
// codes 0..3 are XPIC (multiplexer) controls, 4..6 PIC controls, and codes
// below 2 are the ordinary multiplexer events.
namespace receive_kind {
inline constexpr uint8_t kSource = 0;          // XPIC source select
inline constexpr uint8_t kTeardown = 1;        // XPIC teardown (select value 1600)
inline constexpr uint8_t kPairedSource = 2;    // XPIC paired source select
inline constexpr uint8_t kPairedTeardown = 3;  // XPIC paired teardown
inline constexpr uint8_t kPairedPointer = 4;   // PIC receive pointer of a paired receive
inline constexpr uint8_t kPointer = 5;         // PIC receive pointer
inline constexpr uint8_t kFormat = 6;          // PIC paired format start or end
}  // namespace receive_kind

// True for the kind codes of XPIC controls (0..3); the others are PIC.
constexpr bool is_xpic_kind(uint8_t kind) { return kind <= receive_kind::kPairedTeardown; }

// The kind code of an XPIC control value: 2 x paired flag + teardown flag.
constexpr uint8_t xpic_kind_code(uint32_t value) {
  return static_cast<uint8_t>(2 * ((value >> 13) & 1) + ((value & 0x1fff) == 1600 ? 1 : 0));
}

// The kind code of a PIC control value: a format control when bit 18 is set,
// a receive pointer otherwise.
constexpr uint8_t pic_kind_code(uint32_t value) {
  return (value >> 18) & 1 ? receive_kind::kFormat : receive_kind::kPointer;
}

// One incoming control of a tile that takes effect at `cycle`. `word` is the
// control as a stand-alone PIC or XPIC control word; only its value field
// counts, the encoder rewrites its delay field.
struct ReceiveEvent {
  uint32_t cycle = 0;
  uint32_t word = 0;
  uint8_t kind = 0;

  friend bool operator==(const ReceiveEvent&, const ReceiveEvent&) = default;
};

// One outgoing message of a tile: the route's sender row, unchanged, and the
// absolute cycles at which its first send word starts and its last one ends.
struct ScheduledSenderRow {
  ExchangeRow row{};
  uint32_t start = 0;
  uint32_t end = 0;

  friend bool operator==(const ScheduledSenderRow&, const ScheduledSenderRow&) = default;
};

// What a tile's sequence of outgoing messages keeps per chunk: the longest
// idle stretch between two consecutive messages of the chunk (0 for a chunk
// of one message), when its first message starts and when its last one ends.
// A search for room for a new message passes over every chunk whose messages
// follow each other, and the next chunk's first message, more closely than
// the message needs, reading only these records.
struct SendChunkSpan {
  uint32_t longest_gap = 0;
  uint32_t first_start = 0;
  uint32_t last_end = 0;

  friend bool operator==(const SendChunkSpan&, const SendChunkSpan&) = default;
};

struct SendChunkSummary {
  static SendChunkSpan of(std::span<const ScheduledSenderRow> rows) {
    SendChunkSpan span;
    if (rows.empty()) return span;
    span.first_start = rows.front().start;
    span.last_end = rows.back().end;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].start > rows[i - 1].end) {
        span.longest_gap = std::max(span.longest_gap, rows[i].start - rows[i - 1].end);
      }
    }
    return span;
  }
  static SendChunkSpan appended(SendChunkSpan before, std::span<const ScheduledSenderRow> rows) {
    if (rows.size() < 2) return of(rows);
    const SendChunkSpan last_two = of(rows.last(2));
    before.last_end = last_two.last_end;
    before.longest_gap = std::max(before.longest_gap, last_two.longest_gap);
    return before;
  }
};

template <>
struct DefaultChunkSummary<ScheduledSenderRow> {
  using type = SendChunkSummary;
};

// The controls of one receiver row or window, in a fixed inline buffer. A row
// body has at most seven words and yields at most one control per word, so
// seven is enough; keeping them inline spares the offset search an
// allocation for every candidate it tries.
class RowEvents {
 public:
  static constexpr std::size_t kCapacity = 7;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ReceiveEvent& operator[](std::size_t i) const {
    assert(i < size_);
    return items_[i];
  }
  ReceiveEvent& operator[](std::size_t i) {
    assert(i < size_);
    return items_[i];
  }
  const ReceiveEvent* begin() const { return items_.data(); }
  const ReceiveEvent* end() const { return items_.data() + size_; }
  ReceiveEvent* begin() { return items_.data(); }
  ReceiveEvent* end() { return items_.data() + size_; }
  std::span<const ReceiveEvent> span() const { return {items_.data(), size_}; }

  void clear() { size_ = 0; }

  // Requires: size() < kCapacity.
  void push_back(const ReceiveEvent& event) {
    assert(size_ < kCapacity);
    items_[size_++] = event;
  }

  friend bool operator==(const RowEvents& a, const RowEvents& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::array<ReceiveEvent, kCapacity> items_{};
  uint8_t size_ = 0;
};

// When a sender row's data flows, counted from the base it was timed from.
struct SenderRowTiming {
  uint32_t send_start = 0;  // cycle at which the first send word starts
  uint32_t send_end = 0;    // cycle at which the last send word ends
  uint32_t row_end = 0;     // cycle at which the row's body ends
};

// The controls of a receiver row and the cycles of their roles, counted from
// the base it was timed from.
struct ReceiveRowTiming {
  RowEvents events;                         // in row order
  std::optional<uint32_t> teardown;         // ordinary or paired teardown
  std::optional<uint32_t> source;           // ordinary or paired source select
  std::optional<uint32_t> format_start;     // paired format start control
  std::optional<uint32_t> format_end;       // paired format end control
  std::optional<uint32_t> pointer;          // receive pointer control
  std::optional<uint32_t> pointer_address;  // byte address the pointer selects
  uint32_t row_end = 0;                     // cycle at which the row's body ends
  bool paired = false;                      // the row sets up a paired receive

  friend bool operator==(const ReceiveRowTiming&, const ReceiveRowTiming&) = default;
};

// What a tile's last receive left behind; the next receive of the tile may
// continue from it without repeating controls.
struct TileReceiveState {
  std::optional<uint32_t> format_value;  // 1 or 2: the last receive's format start value
  std::optional<uint32_t> format_end;    // absolute cycle of the last receive's format end
  std::optional<uint32_t> end_address;   // byte address just past the last receive's data
  uint32_t stream_end = 0;   // cycle by which the last receive's data had passed the multiplexer
  uint32_t pointer_end = 0;  // cycle by which the last receive's data had all been stored
  bool paired = false;       // the last receive was paired

  friend bool operator==(const TileReceiveState&, const TileReceiveState&) = default;
};

// One receiver's part of a transfer placed at an offset, in absolute cycles.
struct ScheduledReceiverWindow {
  RowEvents events;                         // controls to add to the tile, sorted by cycle
  std::optional<uint32_t> pointer_address;  // the row's pointer address
  uint32_t source_cycle = 0;    // source select, or the format start when the row has none
  uint32_t arrival = 0;         // source_cycle + payload: the data has passed the multiplexer
  uint32_t pointer_cycle = 0;   // receive pointer control
  uint32_t pointer_end = 0;     // pointer_cycle + payload: the data has been stored
  uint32_t horizon = 0;         // the receiver is done with the transfer
  bool continues_format = false;  // continues the paired format the tile's last receive left open
};

// Times a sender row from `base`. Requires nothing of the row: a row without
// the entry word, without a Return among words 1..8, or without a send word
// fails with `Schedule` ("sender row entry", "sender row return",
// "sender payload"); a counter past 2^32 - 1 with "sender event horizon overflow".
ExchangeResult<SenderRowTiming> sender_row_timing(const ExchangeRow& row, uint32_t base);

// Collects the controls of a receiver row and the cycles of their roles,
// counting from `base`. Fails with `Schedule` when the row's shape is wrong,
// when a role appears twice, or when the row sets up neither a complete
// paired format nor a complete ordinary multiplexer (source and teardown).
ExchangeResult<ReceiveRowTiming> receive_row_timing(const ExchangeRow& row, uint32_t base);

// `timing` with every event and role cycle moved `offset` cycles later.
// Fails with "receive offset overflow" when a cycle would pass 2^32 - 1.
ExchangeResult<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& timing, uint32_t offset);

// The controls and timing of one receiver when its row (timed from base 0) is
// placed at `offset` and carries `payload_cycles` cycles of data onto a tile
// whose last receive left `state` (none when the tile has not received yet).
//
// Teardowns move to the cycle the data has passed; a pointer that the tile's
// previous ordinary receive already left at the right address, and a format
// start that continues the tile's open paired format, are left out. The
// remaining events are sorted by cycle (row order among equal cycles), and
// two events may share a cycle only when they are a pointer with an ordinary
// source select or teardown. Fails with `Schedule` naming the broken rule;
// computes only, so nothing changes on failure.
ExchangeResult<ScheduledReceiverWindow> scheduled_receive_window(const ReceiveRowTiming& timing, uint32_t offset,
                                                                 uint32_t payload_cycles,
                                                                 const std::optional<TileReceiveState>& state);

// The same, written into `window` (for a caller that keeps its windows in
// place). On failure `window` holds no meaningful window.
ExchangeResult<void> place_receive_window(const ReceiveRowTiming& timing, uint32_t offset, uint32_t payload_cycles,
                                          const std::optional<TileReceiveState>& state,
                                          ScheduledReceiverWindow& window);

// True when two controls may take effect in the same cycle: a receive pointer
// (code 5) with an ordinary source select or teardown (code 0 or 1).
constexpr bool compatible_simultaneous_controls(uint8_t a, uint8_t b) {
  auto ordinary_mux = [](uint8_t k) { return k == receive_kind::kSource || k == receive_kind::kTeardown; };
  return (a == receive_kind::kPointer && ordinary_mux(b)) || (b == receive_kind::kPointer && ordinary_mux(a));
}

// Checks the controls that share a cycle among events `begin`..`end` - 1 of a
// cycle-sorted sequence, read through `event_at(i)`: at most two per cycle,
// and two only when they are compatible. Fails with
// "incompatible simultaneous receive controls". The encoder applies the same
// rule to the events it encodes.
template <typename EventAt>
ExchangeResult<void> check_simultaneous_controls(std::size_t begin, std::size_t end, EventAt&& event_at) {
  std::size_t i = begin;
  while (i < end) {
    const ReceiveEvent& first = event_at(i);
    std::size_t j = i + 1;
    while (j < end && event_at(j).cycle == first.cycle) ++j;
    const std::size_t run = j - i;
    if (run >= 3 || (run == 2 && !compatible_simultaneous_controls(first.kind, event_at(i + 1).kind))) {
      return schedule_error(ScheduleRule::IncompatibleSimultaneousReceiveControls);
    }
    i = j;
  }
  return {};
}

}  // namespace orvex::exchange
