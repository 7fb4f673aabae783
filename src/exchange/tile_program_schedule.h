#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "exchange/chunked.h"
#include "exchange/encoder.h"
#include "exchange/error.h"
#include "exchange/row_timing.h"

namespace orvex::exchange {

// A tile's exchange program as scheduled so far in one phase: its outgoing
// messages and incoming controls, both in cycle order, the state its last
// receive left behind, and a lazily filled cache of its encoding.
//
// Invariants:
//  - `senders` are ordered by start and never overlap.
//  - `receives` are ordered by cycle; equal cycles keep insertion order.
//  - the cached encoding, when present, encodes exactly the current
//    `senders`, `receives` and `horizon`.
//  - the first `base_sender_rows` senders and the first `base_receive_events`
//    receives are unchanged since `base` was encoded.
//
// Copying is cheap: the sequences share their chunks with the original, and
// the cached encoding and the base are shared, not copied.
//
// Whoever changes `senders`, `receives` or `horizon` must first call
// `invalidate_encoding` and then report every changed position through
// `lower_base_sender_rows` / `lower_base_receive_events`, so that the next
// encoding resumes as late as is safe.
struct TileProgramSchedule {
  Chunked<ScheduledSenderRow> senders;  // outgoing messages, by start
  Chunked<ReceiveEvent> receives;       // incoming controls, by cycle
  // An earlier encoding that the next encoding may resume from.
  std::shared_ptr<const EncodedSchedule> base;
  std::size_t base_sender_rows = 0;     // leading senders unchanged since `base`
  std::size_t base_receive_events = 0;  // leading receives unchanged since `base`
  // What the tile's last receive left behind; absent until it first receives.
  std::optional<TileReceiveState> receive_state;
  // The tile may not start a send of a new transfer before this cycle (raised
  // only while it is the idle partner of a paired sender).
  uint32_t busy_until = 0;
  // Cycle at which the tile's program ends; 0 while it does nothing.
  uint32_t horizon = 0;

  // The encoding of the current contents, shared. Returns the cached encoding
  // when there is one; otherwise encodes (resuming from `base` where the
  // counts allow), caches the result and returns it. An encoding error is
  // returned and not cached, so a later call tries again.
  ExchangeResult<std::shared_ptr<const EncodedSchedule>> encoded() const;

  // The cached encoding, or null when none is cached.
  const std::shared_ptr<const EncodedSchedule>& cached_encoding() const { return cache_; }

  // To be called before every change: a cached encoding becomes `base`, with
  // the current lengths of `senders` and `receives` as its counts, and the
  // cache is emptied. Without a cached encoding `base` and its counts stay.
  void invalidate_encoding();

  // Lower the base counts to a changed position when they are larger.
  void lower_base_sender_rows(std::size_t position) {
    if (base_sender_rows > position) base_sender_rows = position;
  }
  void lower_base_receive_events(std::size_t position) {
    if (base_receive_events > position) base_receive_events = position;
  }

  // Binary searches over the ordered sequences (positions, size() when none):
  // the first sender row whose start is not before `cycle`;
  std::size_t first_sender_starting_from(uint32_t cycle) const;
  // the first sender row that ends after `cycle` (rows end in start order);
  std::size_t first_sender_ending_after(uint32_t cycle) const;
  // the first receive event whose cycle is not before `cycle`;
  std::size_t first_receive_from(uint32_t cycle) const;
  // the first receive event whose cycle is after `cycle`.
  std::size_t first_receive_after(uint32_t cycle) const;

  // Inserts `row` as sender row `position` (the rows stay ordered by start
  // and free of overlaps). Requires: position <= senders.size().
  void insert_sender(std::size_t position, const ScheduledSenderRow& row);

  // The last message of the run that starts at message i and in which each
  // next message starts less than `room` cycles after the one before it ends:
  // the first j >= i that is the last message or is followed by an idle
  // stretch of at least `room` cycles. A new message of `room` cycles that
  // overlaps message i fits after message j at the earliest. Passes over
  // whole chunks by their longest idle stretch, and over the tail of the
  // messages at once when the last search showed it packed closely enough.
  // Requires: i < senders.size().
  std::size_t last_of_packed_run(std::size_t i, uint32_t room) const;

  // Hands the freed chunks kept for reuse by tile schedules and their
  // encodings back to the allocator (they otherwise stay kept for the next
  // trial copies).
  static void release_kept_chunks();

  // Number of times `encoded` has run the encoder in this process (cache
  // misses only). Lets tests observe that cached or prepared encodings are
  // reused instead of encoded again.
  static uint64_t encoding_runs();

 private:
  mutable std::shared_ptr<const EncodedSchedule> cache_;

  // What an earlier search for room learnt about the tail of the messages:
  // no idle stretch between two consecutive messages from message `from` on
  // is longer than `longest_gap`. Messages inserted at or before `from` move
  // it on; one inserted inside the tail only splits a stretch; one appended
  // adds its own. It holds while the messages number `size`, so a change
  // made without `insert_sender` sets it aside.
  struct PackedTail {
    std::size_t size = 0;  // 0: nothing learnt
    std::size_t from = 0;
    uint32_t longest_gap = 0;
  };
  mutable PackedTail packed_tail_;
};

}  // namespace orvex::exchange
