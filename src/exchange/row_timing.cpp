#include "exchange/row_timing.h"

#include <algorithm>
#include <limits>

namespace orvex::exchange {
namespace {

constexpr uint32_t kMaxCycle = std::numeric_limits<uint32_t>::max();

// Adds cycles; false on overflow.
bool add_cycles(uint32_t a, uint32_t b, uint32_t* sum) {
  if (b > kMaxCycle - a) return false;
  *sum = a + b;
  return true;
}

// The index of the row's Return among words 1..8, or 0 when there is none.
std::size_t return_index(const ExchangeRow& row) {
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == kReturnWord) return i;
  }
  return 0;
}

// The last few rows timed from base 0 by this thread, with their timings.
// Placing one transfer times the same rows again and again (offset search,
// timing, placement); the rows are compared word by word, so a hit returns
// exactly what timing the row again would. Only successes are kept.
template <typename Timing>
class RowTimingMemo {
 public:
  const Timing* find(const ExchangeRow& row) const {
    const Slot& slot = slots_[slot_of(row)];
    return slot.used && slot.row == row ? &slot.timing : nullptr;
  }
  void keep(const ExchangeRow& row, const Timing& timing) {
    Slot& slot = slots_[slot_of(row)];
    slot.row = row;
    slot.timing = timing;
    slot.used = true;
  }

 private:
  static constexpr std::size_t kSlots = 16;
  struct Slot {
    ExchangeRow row{};
    Timing timing{};
    bool used = false;
  };
  static std::size_t slot_of(const ExchangeRow& row) {
    uint32_t hash = 0;
    for (const uint32_t word : row) hash = hash * 0x9e3779b1u + word;
    return (hash ^ (hash >> 15)) % kSlots;
  }
  std::array<Slot, kSlots> slots_{};
};

ExchangeResult<SenderRowTiming> time_sender_row(const ExchangeRow& row, uint32_t base);
ExchangeResult<ReceiveRowTiming> time_receive_row(const ExchangeRow& row, uint32_t base);

}  // namespace

ExchangeResult<SenderRowTiming> sender_row_timing(const ExchangeRow& row, uint32_t base) {
  // The cycles of a row grow from its base, so a row timed from 0 moves to
  // `base` unchanged unless its end passes the last cycle; that case is timed
  // again for its exact error.
  thread_local RowTimingMemo<SenderRowTiming> memo;
  const SenderRowTiming* known = memo.find(row);
  if (known == nullptr) {
    auto timed = time_sender_row(row, 0);
    if (!timed) return timed;
    memo.keep(row, *timed);
    known = memo.find(row);
  }
  if (base > kMaxCycle - known->row_end) return time_sender_row(row, base);
  return SenderRowTiming{known->send_start + base, known->send_end + base, known->row_end + base};
}

ExchangeResult<ReceiveRowTiming> receive_row_timing(const ExchangeRow& row, uint32_t base) {
  if (base != 0) return time_receive_row(row, base);
  thread_local RowTimingMemo<ReceiveRowTiming> memo;
  if (const ReceiveRowTiming* known = memo.find(row)) return *known;
  auto timed = time_receive_row(row, 0);
  if (timed) memo.keep(row, *timed);
  return timed;
}

namespace {

ExchangeResult<SenderRowTiming> time_sender_row(const ExchangeRow& row, uint32_t base) {
  if (row[0] != kRowEntryWord) return schedule_error(ScheduleRule::SenderRowEntry);
  const std::size_t ret = return_index(row);
  if (ret == 0) return schedule_error(ScheduleRule::SenderRowReturn);
  if (ret == 1) return schedule_error(ScheduleRule::SenderPayload);

  SenderRowTiming timing;
  bool any_send = false;
  uint32_t t = base;
  for (std::size_t i = 1; i < ret; ++i) {
    const uint32_t word = row[i];
    const WordClass cls = classify_word(word);
    const bool send = cls == WordClass::ExplicitSend || cls == WordClass::OffsetSend;
    if (send && !any_send) {
      timing.send_start = t;
      any_send = true;
    }
    if (!add_cycles(t, word_duration(word), &t)) return schedule_error(ScheduleRule::SenderEventHorizonOverflow);
    if (send) timing.send_end = t;
    // The second word of a SENDPICP pair belongs to the first.
    if (cls == WordClass::SendPicPair) ++i;
  }
  if (!any_send) return schedule_error(ScheduleRule::SenderPayload);
  timing.row_end = t;
  return timing;
}

ExchangeResult<ReceiveRowTiming> time_receive_row(const ExchangeRow& row, uint32_t base) {
  if (row[0] != kRowEntryWord) return schedule_error(ScheduleRule::ReceiveRowEntry);
  const std::size_t ret = return_index(row);
  if (ret == 0) return schedule_error(ScheduleRule::ReceiveRowReturn);

  ReceiveRowTiming timing;
  RowEvents& events = timing.events;
  uint32_t t = base;
  for (std::size_t i = 1; i < ret; ++i) {
    const uint32_t word = row[i];
    const WordClass cls = classify_word(word);
    if (cls == WordClass::SendPicPair) {
      // Both controls of the pair take effect one cycle after it starts. The
      // second word always exists: the Return at `ret` follows at the latest.
      const uint32_t second = row[i + 1];
      if (t == kMaxCycle) return schedule_error(ScheduleRule::ReceiveEventHorizonOverflow);
      const uint32_t effect = t + 1;
      const uint32_t xpic = pair_xpic_value(second);
      const uint32_t pic = pair_pic_value(word, second);
      events.push_back({effect, xpic_control_word(0, xpic), xpic_kind_code(xpic)});
      events.push_back({effect, pic_control_word(0, pic), pic_kind_code(pic)});
      if (!add_cycles(effect, (word >> 21) & 0x3f, &t)) {
        return schedule_error(ScheduleRule::ReceiveEventHorizonOverflow);
      }
      ++i;
      continue;
    }
    if (!add_cycles(t, word_duration(word), &t)) return schedule_error(ScheduleRule::ReceiveEventHorizonOverflow);
    if (cls == WordClass::XpicControl) {
      events.push_back({t, word, xpic_kind_code(xpic_control_value(word))});
    } else if (cls == WordClass::PicControl) {
      events.push_back({t, word, pic_kind_code(pic_control_value(word))});
    }
  }
  timing.row_end = t;

  for (const ReceiveEvent& event : events) {
    switch (event.kind) {
      case receive_kind::kSource:
      case receive_kind::kPairedSource:
        if (timing.source) return schedule_error(ScheduleRule::MultipleReceiveSources);
        timing.source = event.cycle;
        break;
      case receive_kind::kTeardown:
      case receive_kind::kPairedTeardown:
        if (timing.teardown) return schedule_error(ScheduleRule::MultipleReceiveTeardowns);
        timing.teardown = event.cycle;
        break;
      case receive_kind::kPairedPointer:
      case receive_kind::kPointer:
        if (timing.pointer) return schedule_error(ScheduleRule::MultipleReceivePointers);
        timing.pointer = event.cycle;
        // A word address of 18 bits; the byte address needs 20.
        timing.pointer_address = (event.word & 0x3ffff) * 4;
        break;
      default: {
        const uint32_t format = event.word & 0x3ffff;
        if (format == 1 || format == 2) {
          if (timing.format_start) return schedule_error(ScheduleRule::MultiplePairedFormatStarts);
          timing.format_start = event.cycle;
        } else if (format == 0) {
          if (timing.format_end) return schedule_error(ScheduleRule::MultiplePairedFormatEnds);
          timing.format_end = event.cycle;
        } else {
          return schedule_error(ScheduleRule::PairedReceiveFormatValue);
        }
        break;
      }
    }
  }

  if (timing.format_start) {
    if (!timing.format_end) return schedule_error(ScheduleRule::IncompletePairedReceiveFormat);
    for (ReceiveEvent& event : events) {
      if (event.kind == receive_kind::kPointer) event.kind = receive_kind::kPairedPointer;
    }
    timing.paired = true;
  } else {
    for (const ReceiveEvent& event : events) {
      if (event.kind == receive_kind::kPairedSource || event.kind == receive_kind::kPairedTeardown) {
        return schedule_error(ScheduleRule::IncompletePairedReceiveFormat);
      }
    }
    if (!timing.source || !timing.teardown) return schedule_error(ScheduleRule::IncompleteOrdinaryReceiveMux);
    timing.paired = false;
  }
  return timing;
}

}  // namespace

ExchangeResult<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& timing, uint32_t offset) {
  ReceiveRowTiming shifted = timing;
  bool ok = true;
  auto shift = [&](uint32_t* cycle) { ok = add_cycles(*cycle, offset, cycle) && ok; };
  auto shift_optional = [&](std::optional<uint32_t>& cycle) {
    if (cycle) shift(&*cycle);
  };
  for (ReceiveEvent& event : shifted.events) shift(&event.cycle);
  shift_optional(shifted.teardown);
  shift_optional(shifted.source);
  shift_optional(shifted.format_start);
  shift_optional(shifted.format_end);
  shift_optional(shifted.pointer);
  shift(&shifted.row_end);
  if (!ok) return schedule_error(ScheduleRule::ReceiveOffsetOverflow);
  return shifted;
}

ExchangeResult<void> place_receive_window(const ReceiveRowTiming& row, uint32_t offset, uint32_t payload_cycles,
                                          const std::optional<TileReceiveState>& state,
                                          ScheduledReceiverWindow& window) {
  // The row moved `offset` cycles later, read in place: it fits when its
  // latest cycle does (the same test as receive_row_timing_from_base).
  uint32_t latest = row.row_end;
  for (const ReceiveEvent& event : row.events) latest = std::max(latest, event.cycle);
  for (const std::optional<uint32_t>* cycle :
       {&row.teardown, &row.source, &row.format_start, &row.format_end, &row.pointer}) {
    if (*cycle) latest = std::max(latest, **cycle);
  }
  if (offset > kMaxCycle - latest) return schedule_error(ScheduleRule::ReceiveOffsetOverflow);

  if (row.source) {
    window.source_cycle = *row.source + offset;
  } else if (row.format_start) {
    window.source_cycle = *row.format_start + offset;
  } else {
    return schedule_error(ScheduleRule::ReceiveSourceTiming);
  }
  if (!add_cycles(window.source_cycle, payload_cycles, &window.arrival)) {
    return schedule_error(ScheduleRule::ReceiveSourceTimingOverflow);
  }

  // The format start control of the row: the code 6 event at the format
  // start cycle that carries a start value.
  const ReceiveEvent* format_start_event = nullptr;
  if (row.format_start) {
    for (const ReceiveEvent& event : row.events) {
      if (event.kind == receive_kind::kFormat && event.cycle == *row.format_start && (event.word & 0x3ffff) != 0) {
        format_start_event = &event;
        break;
      }
    }
  }
  window.continues_format = format_start_event != nullptr && state && state->format_value &&
                            *state->format_value == (format_start_event->word & 0x3ffff) && state->format_end &&
                            *state->format_end == *row.format_start + offset;

  const bool pointer_continues = state && !row.paired && !state->paired &&
                                 row.pointer_address == state->end_address;

  if (!row.pointer) return schedule_error(ScheduleRule::ReceivePointerEvent);
  window.pointer_cycle = *row.pointer + offset;
  if (!add_cycles(window.pointer_cycle, payload_cycles, &window.pointer_end)) {
    return schedule_error(ScheduleRule::ReceivePayloadTimingOverflow);
  }
  window.horizon = std::max({window.arrival, window.pointer_end, row.row_end + offset});

  // The events keep their row order except the teardown, which moves to the
  // arrival: each is put in place as it comes (a stable insertion by cycle,
  // at most seven events).
  RowEvents& events = window.events;
  events.clear();
  for (const ReceiveEvent& event : row.events) {
    if (pointer_continues && event.kind == receive_kind::kPointer) continue;
    if (window.continues_format && &event == format_start_event) continue;
    ReceiveEvent moved = event;
    moved.cycle = event.kind == receive_kind::kTeardown ? window.arrival : event.cycle + offset;
    events.push_back(moved);
    for (std::size_t j = events.size() - 1; j > 0 && events[j - 1].cycle > moved.cycle; --j) {
      events[j] = events[j - 1];
      events[j - 1] = moved;
    }
  }
  auto checked =
      check_simultaneous_controls(0, events.size(), [&](std::size_t i) -> const ReceiveEvent& { return events[i]; });
  if (!checked) return tl::unexpected(checked.error());

  window.pointer_address = row.pointer_address;
  return {};
}

ExchangeResult<ScheduledReceiverWindow> scheduled_receive_window(const ReceiveRowTiming& timing, uint32_t offset,
                                                                 uint32_t payload_cycles,
                                                                 const std::optional<TileReceiveState>& state) {
  ScheduledReceiverWindow window;
  if (auto placed = place_receive_window(timing, offset, payload_cycles, state, window); !placed) {
    return tl::unexpected(placed.error());
  }
  return window;
}

}  // namespace orvex::exchange
