#include "exchange/encoder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "exchange/instruction_words.h"

namespace orvex::exchange {
namespace {

constexpr uint32_t kMaxCycle = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kMaxDelay = kMaxDelayCycles;
// The most cycles a stand-alone control word can take before its control
// takes effect: all that its delay field can express.
constexpr uint32_t kPicLead = kMaxPicDelayField + 1;
constexpr uint32_t kXpicLead = kMaxXpicDelayField + 1;

// Events `begin`..`end` - 1 of a tile's event sequence, read in place. The
// encoding steps take it or a span alike: both are indexable sequences.
struct ChunkedEvents {
  const Chunked<ReceiveEvent>* sequence;
  std::size_t begin;
  std::size_t end;

  std::size_t size() const { return end - begin; }
  const ReceiveEvent& operator[](std::size_t i) const { return (*sequence)[begin + i]; }
};

bool odd(std::size_t n) { return n % 2 == 1; }

// The cycle before `cycle`, where an instruction carrying a control for
// `cycle` must end at the latest; 0 stays 0.
uint32_t cycle_before(uint32_t cycle) { return cycle == 0 ? 0 : cycle - 1; }

// Index of the first event at or after `from` whose cycle is later than
// `cycle` (binary search; the events are ordered by cycle).
std::size_t first_event_after(const Chunked<ReceiveEvent>& events, std::size_t from, uint32_t cycle) {
  std::size_t lo = from;
  std::size_t hi = events.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (events[mid].cycle <= cycle) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Emits `delays` Delay words that together take `cycles` cycles (requires
// delays <= cycles <= delays x kMaxDelay), each as long as possible while
// leaving at least one cycle for every delay still to come.
void append_delay_words(Chunked<uint32_t>& words, uint32_t& cycle, uint32_t delays, uint32_t cycles) {
  for (uint32_t left = delays; left > 0; --left) {
    const uint32_t length = std::min(kMaxDelay, cycles - (left - 1));
    words.push(delay_word(length));
    cycle += length;
    cycles -= length;
  }
}

// Appends a SENDPICP pair of `items` cycles that sends with `control` from
// `operand` (control 0 sends nothing) and sets both control streams.
void push_sendpicp(Chunked<uint32_t>& words, uint32_t items, uint32_t control, uint32_t operand,
                   const ReceiveEvent& pic, const ReceiveEvent& xpic) {
  const auto pair = send_pic_pair_words(items, control, operand, pic_control_value(pic.word),
                                        xpic_control_value(xpic.word));
  words.extend(pair[0], pair[1]);
}

// Orders the two events of a pair as (PIC, XPIC); fails when they are not one
// of each or not at one cycle.
ExchangeResult<std::pair<const ReceiveEvent*, const ReceiveEvent*>> split_pair(const ReceiveEvent& a,
                                                                               const ReceiveEvent& b) {
  const bool a_xpic = is_xpic_kind(a.kind);
  const bool b_xpic = is_xpic_kind(b.kind);
  if (!a_xpic && !b_xpic) return schedule_error(ScheduleRule::SendpicpXpicControl);
  if (a_xpic && b_xpic) return schedule_error(ScheduleRule::SendpicpPicControl);
  if (a.cycle != b.cycle) return schedule_error(ScheduleRule::SendpicpEventTime);
  return a_xpic ? std::pair{&b, &a} : std::pair{&a, &b};
}

// A single receive control as a stand-alone control word that ends at `c`.
ExchangeResult<void> encode_single_receive(Chunked<uint32_t>& words, uint32_t& g, const ReceiveEvent& event) {
  const uint32_t c = event.cycle;
  if (c < g) return schedule_error(ScheduleRule::ReceiveEventOrder);
  if (c == g) return schedule_error(ScheduleRule::ReceiveControlIssueInterval);
  const WordClass cls = classify_word(event.word);
  uint32_t lead = 0;
  if (cls == WordClass::PicControl) {
    lead = kPicLead;
  } else if (cls == WordClass::XpicControl) {
    lead = kXpicLead;
  } else {
    return schedule_error(ScheduleRule::ReceiveTimedEvent);
  }
  if (c - g > lead) append_delays(words, g, c - lead - g);
  words.push(with_control_delay(event.word, c - g - 1));
  g = c;
  return {};
}

// Two receive controls of cycle `c` as one SENDPICP pair that sends nothing,
// starting at c - 1 and lasting until `deadline` at most.
ExchangeResult<void> encode_receive_pair(Chunked<uint32_t>& words, uint32_t& g, const ReceiveEvent& a,
                                         const ReceiveEvent& b, uint32_t deadline, bool aligned) {
  const uint32_t c = a.cycle;
  if (c == 0) return schedule_error(ScheduleRule::ReceiveControlAtPhaseEntry);
  if (c - 1 < g) return schedule_error(ScheduleRule::PlanDelayOrder);
  const uint32_t gap = c - 1 - g;
  if (aligned) {
    // The pair must start at an even word index: spend the gap in as few
    // delays as possible, one more when that count would leave it odd.
    if (gap == 0 && odd(words.size())) return schedule_error(ScheduleRule::SendpicpInstructionAlignment);
    if (gap > 0) {
      uint32_t delays = gap / kMaxDelay + (gap % kMaxDelay != 0 ? 1 : 0);
      if (odd(words.size() + delays)) ++delays;
      if (delays > gap) return schedule_error(ScheduleRule::SendpicpInstructionAlignment);
      append_delay_words(words, g, delays, gap);
    }
  } else {
    append_delays(words, g, gap);
  }
  if (deadline < g) return schedule_error(ScheduleRule::ReceiveControlOrder);
  if (deadline == g) return schedule_error(ScheduleRule::EmptySendpicpInterval);
  const uint32_t length = std::min(deadline - g, kMaxSendItems);
  auto pair = split_pair(a, b);
  if (!pair) return tl::unexpected(pair.error());
  push_sendpicp(words, length, 0, 0, *pair->first, *pair->second);
  g += length;
  return {};
}

template <typename Events>
ExchangeResult<void> encode_receive_events(Chunked<uint32_t>& words, uint32_t& g, const Events& events,
                                           uint32_t limit, bool aligned, const CheckpointSink& sink) {
  const std::size_t n = events.size();
  std::size_t i = 0;
  while (i < n) {
    const uint32_t c = events[i].cycle;
    std::size_t j = i + 1;
    while (j < n && events[j].cycle == c) ++j;
    // The instruction of this group must end before the next group's cycle.
    const uint32_t deadline = j < n ? cycle_before(events[j].cycle) : limit;
    uint32_t kind = 0;
    if (j - i == 1) {
      auto done = encode_single_receive(words, g, events[i]);
      if (!done) return done;
    } else if (j - i == 2) {
      auto done = encode_receive_pair(words, g, events[i], events[i + 1], deadline, aligned);
      if (!done) return done;
      kind = 1;
    } else {
      return schedule_error(ScheduleRule::IncompatibleSimultaneousReceiveControls);
    }
    if (sink.checkpoints != nullptr) {
      if (auto cp = Checkpoint::make(kind, deadline, sink.sender_rows, sink.first_event + j, words.size(), g)) {
        sink.checkpoints->push(*cp);
      }
    }
    i = j;
  }
  if (limit < g) return schedule_error(ScheduleRule::PlanDelayOrder);
  append_delays(words, g, limit - g);
  return {};
}

// The Pic send of `items` items that carries the control of `event`; its
// stream follows the event's kind.
uint32_t pic_send_for(const ReceiveEvent& event, uint32_t items) {
  const IncomingControl control = is_xpic_kind(event.kind)
                                      ? IncomingControl{IncomingControlStream::Xpic, xpic_control_value(event.word)}
                                      : IncomingControl{IncomingControlStream::Pic, pic_control_value(event.word)};
  return pic_send_word(items, control);
}

// Emits one plain send of `items` items of `message`.
ExchangeResult<void> emit_send_piece(Chunked<uint32_t>& words, uint32_t& g, SenderMessage& message, uint32_t items) {
  if (!message.initial_emitted) {
    if (classify_word(message.initial_send) != WordClass::ExplicitSend || items > kMaxSendItems) {
      return schedule_error(ScheduleRule::InitialSendSize);
    }
    words.push(with_send_items(message.initial_send, items));
    message.initial_emitted = true;
  } else {
    words.push(offset_send_word(items, message.send_control));
  }
  g += items;
  message.remaining -= items;
  message.sent += items;
  return {};
}

template <typename Events>
ExchangeResult<void> encode_sender_message(Chunked<uint32_t>& words, uint32_t& g, const ScheduledSenderRow& row,
                                           const Events& events) {
  const uint32_t start = row.start;
  const uint32_t end = row.end;
  if (start < g) return schedule_error(ScheduleRule::PlanDelayOrder);
  append_delays(words, g, start - g);

  SenderMessage message;
  bool have_initial = false;
  uint32_t payload = 0;
  for (std::size_t i = 0; i < row.row.size(); ++i) {
    const uint32_t word = row.row[i];
    const WordClass cls = classify_word(word);
    uint32_t items = 0;
    if (cls == WordClass::ExplicitSend) {
      if (have_initial) return schedule_error(ScheduleRule::MultipleInitialSends);
      have_initial = true;
      message.initial_send = word;
      items = word_duration(word);
    } else if (cls == WordClass::OffsetSend) {
      items = word_duration(word);
    } else if (cls == WordClass::SendPicPair) {
      ++i;  // its second word is not an instruction of its own
    }
    if (items > kMaxCycle - payload) return schedule_error(ScheduleRule::SenderPayloadOverflow);
    payload += items;
  }
  if (!have_initial) return schedule_error(ScheduleRule::SenderPayload);
  // A message that would run past the last cycle cannot end at `end`.
  if (payload > kMaxCycle - g) return schedule_error(ScheduleRule::SenderPayloadHorizon);
  message.send_control = send_control(message.initial_send);
  message.remaining = payload;

  const std::size_t n = events.size();
  std::size_t i = 0;
  while (i < n) {
    const uint32_t c = events[i].cycle;
    std::size_t j = i + 1;
    while (j < n && events[j].cycle == c) ++j;
    const std::size_t group = j - i;
    if (group > 2) return schedule_error(ScheduleRule::IncompatibleSimultaneousReceiveControls);
    if (c == 0) return schedule_error(ScheduleRule::SendControlAtPhaseEntry);
    if (c - 1 < g) return schedule_error(ScheduleRule::SendControlOrder);
    if (c - g - 1 >= message.remaining) return schedule_error(ScheduleRule::SendControlBeyondPayload);
    // The instruction carrying the controls starts at c - 1.
    auto sent = emit_sender_words(words, g, message, c - g - 1, group == 2);
    if (!sent) return sent;

    // Room until the next group's instruction, or the end of the message.
    const uint32_t reach = j < n ? cycle_before(events[j].cycle) : end;
    if (reach < g) return schedule_error(ScheduleRule::SendControlOrder);
    uint32_t room = reach - g;
    if (j < n) {
      std::size_t k = j + 1;
      while (k < n && events[k].cycle == events[j].cycle) ++k;
      // Leave one cycle for a one-item send that realigns the next pair.
      if (k - j == 2 && room >= 2 && odd(words.size() + group)) --room;
    }
    const uint32_t items = std::min({room, message.remaining, kMaxSendItems});
    if (items == 0) return schedule_error(ScheduleRule::EmptyReceiveControlContinuation);

    if (group == 1) {
      words.push(pic_send_for(events[i], items));
    } else {
      const uint32_t base_operand = send_operand(message.initial_send);
      if (message.sent > kMaxCycle - base_operand) return schedule_error(ScheduleRule::SendpicpSourceOverflow);
      const uint32_t operand = base_operand + message.sent;
      if (operand > kMaxSourceOperand) return schedule_error(ScheduleRule::SendpicpOperand);
      auto pair = split_pair(events[i], events[i + 1]);
      if (!pair) return tl::unexpected(pair.error());
      push_sendpicp(words, items, message.send_control, operand, *pair->first, *pair->second);
    }
    g += items;
    message.remaining -= items;
    message.sent += items;
    i = j;
  }

  if (!message.initial_emitted) {
    if (classify_word(message.initial_send) != WordClass::ExplicitSend || message.remaining == 0) {
      return schedule_error(ScheduleRule::InitialSendSize);
    }
    auto sent = emit_send_piece(words, g, message, std::min(message.remaining, kMaxSendItems));
    if (!sent) return sent;
  }
  while (message.remaining > 0) {
    auto sent = emit_send_piece(words, g, message, std::min(message.remaining, kMaxOffsetSendItems));
    if (!sent) return sent;
  }
  if (g != end) return schedule_error(ScheduleRule::SenderPayloadHorizon);
  return {};
}

}  // namespace

void append_delays(Chunked<uint32_t>& words, uint32_t& cycle, uint32_t cycles) {
  while (cycles > 0) {
    const uint32_t length = std::min(cycles, kMaxDelay);
    words.push(delay_word(length));
    cycle += length;
    cycles -= length;
  }
}

ExchangeResult<void> append_receive_events_record(Chunked<uint32_t>& words, uint32_t& cycle,
                                                  std::span<const ReceiveEvent> events, uint32_t limit, bool aligned,
                                                  const CheckpointSink& sink) {
  return encode_receive_events(words, cycle, events, limit, aligned, sink);
}

ExchangeResult<void> append_sender_message(Chunked<uint32_t>& words, uint32_t& cycle, const ScheduledSenderRow& row,
                                           std::span<const ReceiveEvent> events) {
  return encode_sender_message(words, cycle, row, events);
}

ExchangeResult<void> emit_sender_words(Chunked<uint32_t>& words, uint32_t& cycle, SenderMessage& message,
                                       uint32_t count, bool aligned) {
  if (message.remaining < count) return schedule_error(ScheduleRule::SenderPayloadOverflow);
  if (count == 0) {
    // A control may ride on a message's first instruction only once the
    // initial send has gone out.
    if (!message.initial_emitted) return schedule_error(ScheduleRule::UnencodableInitialSendControl);
    if (aligned && odd(words.size())) return schedule_error(ScheduleRule::SendpicpInstructionAlignment);
    return {};
  }

  // Greedy pieces: the initial send takes at most 64 items, offset sends 4096.
  const uint32_t first_limit = message.initial_emitted ? kMaxOffsetSendItems : kMaxSendItems;
  const uint32_t first = std::min(count, first_limit);
  const uint32_t rest = count - first;
  const uint32_t pieces = 1 + rest / kMaxOffsetSendItems + (rest % kMaxOffsetSendItems != 0 ? 1 : 0);
  auto piece = [&](uint32_t index) -> uint32_t {
    if (index == 0) return first;
    return std::min(kMaxOffsetSendItems, rest - (index - 1) * kMaxOffsetSendItems);
  };

  // To end at an even word count, split the last piece of two or more items
  // into a one-item piece and the rest.
  uint32_t split = pieces;  // none
  if (aligned && odd(words.size() + pieces)) {
    if (piece(pieces - 1) >= 2) {
      split = pieces - 1;
    } else if (pieces >= 2) {
      split = pieces - 2;  // a full piece
    } else {
      return schedule_error(ScheduleRule::SendpicpInstructionAlignment);
    }
  }
  for (uint32_t index = 0; index < pieces; ++index) {
    const uint32_t items = piece(index);
    if (index == split) {
      auto one = emit_send_piece(words, cycle, message, 1);
      if (!one) return one;
      auto others = emit_send_piece(words, cycle, message, items - 1);
      if (!others) return others;
    } else {
      auto sent = emit_send_piece(words, cycle, message, items);
      if (!sent) return sent;
    }
  }
  if (aligned && odd(words.size())) return schedule_error(ScheduleRule::SendpicpInstructionAlignment);
  return {};
}

ExchangeResult<EncodedSchedule> build_scheduled_program(const Chunked<ScheduledSenderRow>& senders,
                                                        const Chunked<ReceiveEvent>& receives, uint32_t horizon,
                                                        const EncodingBase& base) {
  const std::size_t row_count = senders.size();
  const std::size_t event_count = receives.size();

  // Simultaneous controls: the events the base already encoded passed this
  // check; recheck from the start of the group that the unchanged prefix
  // ends in.
  std::size_t checked_from = base.schedule != nullptr ? std::min(event_count, base.receive_events) : 0;
  while (checked_from != 0 && checked_from != event_count &&
         receives[checked_from - 1].cycle == receives[checked_from].cycle) {
    --checked_from;
  }
  auto simultaneous = check_simultaneous_controls(
      checked_from, event_count, [&](std::size_t i) -> const ReceiveEvent& { return receives[i]; });
  if (!simultaneous) return tl::unexpected(simultaneous.error());

  EncodedSchedule out;
  uint32_t g = 0;
  std::size_t row = 0;
  std::size_t event = 0;
  if (base.schedule != nullptr) {
    const Chunked<Checkpoint>& checkpoints = base.schedule->checkpoints;
    for (std::size_t index = checkpoints.size(); index-- > 0;) {
      const Checkpoint& cp = checkpoints[index];
      if (cp.sender_rows > base.sender_rows || cp.receive_events > base.receive_events) continue;
      if (cp.sender_rows > row_count || cp.receive_events > event_count) continue;
      // Where the encoding continues: the next message, or the horizon.
      const uint32_t next_start = cp.sender_rows < row_count ? senders[cp.sender_rows].start : horizon;
      if (cp.cycle > next_start) continue;
      const bool has_next = cp.receive_events < event_count;
      if (has_next && receives[cp.receive_events].cycle <= cp.cycle) continue;
      if (cp.receive_events > 0 && receives[cp.receive_events - 1].cycle >= next_start) continue;
      if (cp.kind == 1) {
        // A pair's length depends on how far it could reach: the cycle before
        // the next event, or the end of its segment. It must reach as far now.
        // (A next event exactly at `next_start` cannot matter: the pair
        // would have had to reach it, and the test above rejects that.)
        uint32_t reach = next_start;
        if (has_next && receives[cp.receive_events].cycle < next_start) {
          reach = cycle_before(receives[cp.receive_events].cycle);
        }
        if (reach != cp.deadline) continue;
      }
      out.words = base.schedule->words;
      out.words.truncate(cp.words);
      out.checkpoints = checkpoints;
      out.checkpoints.truncate(index + 1);
      g = cp.cycle;
      row = cp.sender_rows;
      event = cp.receive_events;
      break;
    }
  }

  for (; row < row_count; ++row) {
    const ScheduledSenderRow& sender = senders[row];
    const std::size_t before = first_event_after(receives, event, sender.start);
    auto leading = encode_receive_events(out.words, g, ChunkedEvents{&receives, event, before}, sender.start, true,
                                         CheckpointSink{&out.checkpoints, row, event});
    if (!leading) return tl::unexpected(leading.error());
    event = before;
    const std::size_t inside = first_event_after(receives, event, sender.end);
    auto message = encode_sender_message(out.words, g, sender, ChunkedEvents{&receives, event, inside});
    if (!message) return tl::unexpected(message.error());
    event = inside;
    if (auto cp = Checkpoint::make(0, 0, row + 1, event, out.words.size(), g)) out.checkpoints.push(*cp);
  }
  auto trailing = encode_receive_events(out.words, g, ChunkedEvents{&receives, event, event_count}, horizon, true,
                                        CheckpointSink{&out.checkpoints, row_count, event});
  if (!trailing) return tl::unexpected(trailing.error());
  out.words.push(kReturnWord);
  return out;
}

}  // namespace orvex::exchange
