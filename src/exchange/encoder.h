#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "exchange/chunked.h"
#include "exchange/error.h"
#include "exchange/row_timing.h"

namespace orvex::exchange {

// The encoder's state after one encoding step: a point from which a later
// encoding of the same tile may resume. Counts are held in 32 bits, which
// keeps the record at 24 bytes; a point whose counts do not fit is simply
// not recorded (see `make`), and a later encoding resumes from an earlier
// one.
struct Checkpoint {
  uint32_t kind = 0;            // 1 when the step emitted a SENDPICP pair of two receive controls, else 0
  uint32_t deadline = 0;        // last cycle the step's receive-control instruction could reach (kind 1 only)
  uint32_t sender_rows = 0;     // sender rows fully encoded before this point
  uint32_t receive_events = 0;  // receive events encoded before this point
  uint32_t words = 0;           // program words before this point
  uint32_t cycle = 0;           // program cycle reached at this point

  // The checkpoint of these values, or nothing when a count exceeds 32 bits.
  static std::optional<Checkpoint> make(uint32_t kind, uint32_t deadline, std::size_t sender_rows,
                                        std::size_t receive_events, std::size_t words, uint32_t cycle) {
    constexpr std::size_t kMax = UINT32_MAX;
    if (sender_rows > kMax || receive_events > kMax || words > kMax) return std::nullopt;
    return Checkpoint{kind, deadline, static_cast<uint32_t>(sender_rows), static_cast<uint32_t>(receive_events),
                      static_cast<uint32_t>(words), cycle};
  }

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// One tile's encoded exchange program. Built once, then shared read-only:
// later encodings of the tile resume from it and share its chunks.
struct EncodedSchedule {
  Chunked<Checkpoint> checkpoints;  // resumption points in program order
  Chunked<uint32_t> words;          // the program; its last word is Return
};

// An earlier encoding of the same tile, and how many leading sender rows and
// receive events of the current schedule are unchanged since it was made.
// `schedule` null means there is no base.
struct EncodingBase {
  const EncodedSchedule* schedule = nullptr;
  std::size_t sender_rows = 0;
  std::size_t receive_events = 0;
};

// Where `append_receive_events_record` records a checkpoint after each group
// of events: `checkpoints` null keeps none. `sender_rows` is recorded as is,
// and the events are numbered from `first_event`.
struct CheckpointSink {
  Chunked<Checkpoint>* checkpoints = nullptr;
  std::size_t sender_rows = 0;
  std::size_t first_event = 0;
};

// The send being encoded: its initial send word, its send control and how
// far it has got.
struct SenderMessage {
  uint32_t initial_send = 0;     // the row's explicit send word, emitted first with its count set
  uint32_t send_control = 0;     // bits 0..2 of the initial send, used by every send of the message
  uint32_t remaining = 0;        // items still to send
  uint32_t sent = 0;             // items sent so far
  bool initial_emitted = false;  // the initial send word has been emitted
};

// The program of one tile: `senders` (ordered by start, not overlapping),
// `receives` (ordered by cycle) and `horizon`, encoded as instruction words
// whose durations add up to exactly `horizon`, ending in Return. Each message
// sends at its scheduled cycles and each control takes effect at exactly its
// cycle.
//
// With a base, the words up to the latest of its checkpoints that the change
// since then cannot have affected are taken over from it, sharing its chunks,
// and only the rest is encoded; the result is the same as without a base.
// Fails with `Schedule` naming the rule that the schedule breaks; nothing is
// changed then.
ExchangeResult<EncodedSchedule> build_scheduled_program(const Chunked<ScheduledSenderRow>& senders,
                                                        const Chunked<ReceiveEvent>& receives, uint32_t horizon,
                                                        const EncodingBase& base = {});

// Appends Delay words that advance `cycle` by `cycles` (none for 0).
void append_delays(Chunked<uint32_t>& words, uint32_t& cycle, uint32_t cycles);

// Encodes `events` (ordered by cycle, none later than `limit`) at
// the end of `words`, whose durations add up to `cycle`, then fills with
// delays up to `limit`. An event alone becomes a stand-alone control word; two
// events of one cycle (a pointer with an ordinary multiplexer control) become
// one SENDPICP pair that sends nothing, placed at an even word index when
// `aligned` is set. Records a checkpoint per group of events in `sink`.
// On error `words`, `cycle` and the checkpoints may hold a partial encoding.
ExchangeResult<void> append_receive_events_record(Chunked<uint32_t>& words, uint32_t& cycle,
                                                  std::span<const ReceiveEvent> events, uint32_t limit, bool aligned,
                                                  const CheckpointSink& sink);

// Fills with delays up to `row.start`, then encodes the message of `row` so
// that its sends end exactly at `row.end`, carrying the receive controls of
// `events` (ordered by cycle, normally those in (row.start, row.end]) on Pic
// sends and SENDPICP pairs. Checks its inputs; a message that cannot be
// encoded fails with `Schedule`, leaving a partial encoding behind.
ExchangeResult<void> append_sender_message(Chunked<uint32_t>& words, uint32_t& cycle, const ScheduledSenderRow& row,
                                           std::span<const ReceiveEvent> events);

// Emits plain sends that carry the next `count` items of `message`: the
// initial send (at most 64 items) first when it is still due, then offset
// sends of at most 4096. With `aligned`, the words end at an even word count
// so that a SENDPICP pair may follow. Fails with `Schedule` when the items
// are not there, when a control would ride on the initial send, or when the
// alignment cannot be reached.
ExchangeResult<void> emit_sender_words(Chunked<uint32_t>& words, uint32_t& cycle, SenderMessage& message,
                                       uint32_t count, bool aligned);

}  // namespace orvex::exchange
