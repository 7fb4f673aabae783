/*
 * Turns encoded 32-bit instruction words into timed records and renders those records as text. A
 * single forward pass keeps a running cycle and word index: it classifies a word, builds the
 * operation inside the record, and advances the cycle by the duration that building returned. The
 * diagnosing entry points share this pass and differ in the word container, the optional base
 * address and where the records are stored. The horizon-only entry point repeats the walk with
 * durations alone, so its rules must stay in step with the pass. The first error ends either walk.
 */
#include "exchange/decoder.h"

#include <iterator>

#include <fmt/format.h>

namespace orvex::exchange {

namespace {

// Decodes a single-word instruction into `op` and returns its duration.
// Writes the operation in place: the instruction records are the decoder's
// only output and are built where they are stored.
uint32_t decode_single(uint32_t w, PlanOperation& op) {
  // Each case replaces whatever the variant held, so nothing from an earlier operation survives
  // when a record is reused.
  switch (classify_word(w)) {
    case WordClass::Return:
      op.emplace<PlanReturn>();
      return 0;
    case WordClass::Delay:
      op.emplace<PlanDelay>();
      return delay_cycles(w);
    case WordClass::XpicControl:
      op.emplace<IncomingControl>(IncomingControl{IncomingControlStream::Xpic, xpic_control_value(w)});
      // The delay field holds one less than the duration: a field of 0 takes one cycle, a field of
      // 4 takes five.
      return xpic_delay_field(w) + 1;
    case WordClass::PicControl:
      op.emplace<IncomingControl>(IncomingControl{IncomingControlStream::Pic, pic_control_value(w)});
      return pic_delay_field(w) + 1;
    case WordClass::PicSend: {
      PlanSend& send = op.emplace<PlanSend>();
      send.encoding = SendEncoding::Pic;
      send.words = send_items(w);
      // Keeps the low 18 bits. `send_control` is left unset here, which is how a Pic send differs
      // from the other encodings and why it renders as None.
      send.raw_operand = w & 0x3ffffu;
      send.controls.push(pic_send_control(w));
      return send.words;
    }
    case WordClass::ExplicitSend: {
      PlanSend& send = op.emplace<PlanSend>();
      send.encoding = SendEncoding::Explicit;
      send.words = send_items(w);
      send.raw_operand = send_operand(w);
      send.send_control = static_cast<uint8_t>(send_control(w));
      return send.words;
    }
    case WordClass::OffsetSend: {
      PlanSend& send = op.emplace<PlanSend>();
      send.encoding = SendEncoding::Offset;
      send.words = offset_send_items(w);
      send.raw_operand = offset_send_operand(w);
      send.send_control = static_cast<uint8_t>(send_control(w));
      return send.words;
    }
    case WordClass::Sync:
      op.emplace<PlanSync>(PlanSync{static_cast<uint8_t>(sync_value(w))});
      return 0;
    case WordClass::SendPicPair:  // needs its second word; see decode_pair
    case WordClass::Unknown:
      break;
  }
  // Both cases that break end up here. The whole word is kept for display, and the zero duration
  // means the next instruction starts on the same cycle.
  op.emplace<PlanUnknown>(PlanUnknown{w});
  return 0;
}

// Decodes a SENDPICP pair into `op` and returns its duration.
uint32_t decode_pair(uint32_t first, uint32_t second, PlanOperation& op) {
  PlanSend& send = op.emplace<PlanSend>();
  send.encoding = SendEncoding::PicPair;
  send.words = send_items(first);
  send.raw_operand = send_operand(first);
  send.send_control = static_cast<uint8_t>(send_control(first));
  // The order is fixed, XPIC then PIC, because rendering and equality follow it. The fresh
  // `PlanSend` starts with no controls, so these two pushes exactly fill its capacity of two.
  send.controls.push({IncomingControlStream::Xpic, pair_xpic_value(second)});
  send.controls.push({IncomingControlStream::Pic, pair_pic_value(first, second)});
  return send.words;
}

// Decodes the words from `it` to `last`, building each instruction in the
// record `slot()` returns (a new record for each instruction when they are
// kept, one reused record when they are not), and returns the horizon.
template <typename Iterator, typename Slot>
ExchangeResult<uint32_t> decode(Iterator it, Iterator last, std::optional<uint32_t> base_address, Slot&& slot) {
  uint32_t cycle = 0;
  // Counts words, not instructions, so a pair advances it by two. For a pair followed by a delay
  // the recorded indices are 0 and 2, and with base 0x100 the addresses are 0x100 and 0x108.
  uint64_t index = 0;
  while (it != last) {
    const uint32_t w = *it;
    ++it;
    // The reference is used only within this iteration, since the next `slot()` call may reuse or
    // move the record. The record exists before any check, so a failure leaves a partly filled one
    // behind.
    DecodedPlanInstruction& instruction = slot();
    uint32_t duration;
    uint64_t length = 1;
    if (classify_word(w) == WordClass::SendPicPair) {
      // Must come before `*it` is read below, as `it` already points past the first word. The
      // second word is taken as payload and is not classified itself.
      if (it == last) return schedule_error(ScheduleRule::TruncatedSendpicpPayload);
      duration = decode_pair(w, *it, instruction.operation);
      ++it;
      length = 2;
    } else {
      duration = decode_single(w, instruction.operation);
    }
    uint32_t end;
    // The sum goes to `end`, leaving `cycle` intact as this instruction's start. A total of
    // exactly 4294967295 is still accepted. This check precedes the address check, so it decides
    // the error when both would fail.
    if (__builtin_add_overflow(cycle, duration, &end)) {
      return schedule_error(ScheduleRule::DiagnosticEventHorizonOverflow);
    }
    if (base_address) {
      // Computed in 64 bits so that the range check sees the true value: base 0xfffffffc with
      // index 1 gives 0x100000000 and is refused instead of wrapping to 0.
      const uint64_t address = uint64_t{*base_address} + 4 * index;
      if (address > UINT32_MAX) return schedule_error(ScheduleRule::DiagnosticRowAddressOverflow);
      instruction.address = static_cast<uint32_t>(address);
    }
    instruction.word_index = static_cast<uint32_t>(index);
    instruction.start = cycle;
    instruction.end = end;
    cycle = end;
    index += length;
  }
  return cycle;
}

// The decoded program of the words from `it` to `last`, every instruction kept.
template <typename Iterator>
ExchangeResult<PlanProgramDiagnostic> decode_all(Iterator it, Iterator last, std::size_t word_count,
                                                 std::optional<uint32_t> base_address) {
  PlanProgramDiagnostic diagnostic;
  // Each instruction uses at least one word, so the word count bounds the number of records and
  // the list does not reallocate while it grows.
  diagnostic.instructions.reserve(word_count);
  auto horizon = decode(it, last, base_address,
                        [&]() -> DecodedPlanInstruction& { return diagnostic.instructions.emplace_back(); });
  if (!horizon) return tl::unexpected(horizon.error());
  diagnostic.horizon = *horizon;
  return diagnostic;
}

// Appends without clearing, so `render` can build all its lines in one buffer. Doubled braces in
// the format strings produce single literal ones.
void append_operation(fmt::memory_buffer& out, const PlanOperation& operation) {
  auto to = std::back_inserter(out);
  if (std::holds_alternative<PlanDelay>(operation)) {
    fmt::format_to(to, "Delay");
  } else if (const auto* control = std::get_if<IncomingControl>(&operation)) {
    fmt::format_to(to, "IncomingControl({})", *control);
  } else if (const auto* send = std::get_if<PlanSend>(&operation)) {
    fmt::format_to(to, "Send {{ encoding: {}, words: {}, raw_operand: {}, send_control: ",
                   send_encoding_name(send->encoding), send->words, send->raw_operand);
    if (send->send_control) {
      fmt::format_to(to, "Some({})", *send->send_control);
    } else {
      fmt::format_to(to, "None");
    }
    fmt::format_to(to, ", controls: [");
    for (std::size_t i = 0; i < send->controls.size(); ++i) {
      fmt::format_to(to, "{}{}", i == 0 ? "" : ", ", send->controls[i]);
    }
    fmt::format_to(to, "] }}");
  } else if (const auto* sync = std::get_if<PlanSync>(&operation)) {
    fmt::format_to(to, "Sync({})", sync->value);
  } else if (std::holds_alternative<PlanReturn>(operation)) {
    fmt::format_to(to, "Return");
  } else {
    // The tests above leave `PlanUnknown` as the remaining alternative. A new alternative in
    // `PlanOperation` needs its own branch, or `std::get` throws here.
    fmt::format_to(to, "Unknown({})", std::get<PlanUnknown>(operation).word);
  }
}

}  // namespace

std::string_view send_encoding_name(SendEncoding encoding) {
  switch (encoding) {
    case SendEncoding::Explicit:
      return "Explicit";
    case SendEncoding::Offset:
      return "Offset";
    case SendEncoding::Pic:
      return "Pic";
    case SendEncoding::PicPair:
      return "PicPair";
  }
  // Reached only by a value outside the four enumerators, for instance one cast from an integer.
  return "";
}

std::string plan_operation_text(const PlanOperation& operation) {
  fmt::memory_buffer out;
  append_operation(out, operation);
  return fmt::to_string(out);
}

std::string PlanProgramDiagnostic::render() const {
  fmt::memory_buffer out;
  auto to = std::back_inserter(out);
  for (const DecodedPlanInstruction& instruction : instructions) {
    if (instruction.address) {
      // Five digits is a minimum width: 0x4c prints as 0x0004c, while 0x123456 prints in full.
      fmt::format_to(to, "0x{:05x}", *instruction.address);
    } else {
      fmt::format_to(to, "word+{}", instruction.word_index);
    }
    fmt::format_to(to, " cycles={}..{} ", instruction.start, instruction.end);
    append_operation(out, instruction.operation);
    out.push_back('\n');
  }
  return fmt::to_string(out);
}

ExchangeResult<PlanProgramDiagnostic> diagnose_plan_program(std::span<const uint32_t> words,
                                                            std::optional<uint32_t> base_address) {
  return decode_all(words.begin(), words.end(), words.size(), base_address);
}

ExchangeResult<PlanProgramDiagnostic> diagnose_plan_program(const Chunked<uint32_t>& words,
                                                            std::optional<uint32_t> base_address) {
  return decode_all(words.begin(), words.end(), words.size(), base_address);
}

ExchangeResult<void> diagnose_plan_program_into(std::span<const uint32_t> words, PlanProgramDiagnostic& out) {
  // Clearing destroys the records but keeps the capacity, so the reserve below allocates only when
  // this program has more words than the list has room for.
  out.instructions.clear();
  out.instructions.reserve(words.size());
  auto horizon = decode(words.begin(), words.end(), std::nullopt,
                        [&]() -> DecodedPlanInstruction& { return out.instructions.emplace_back(); });
  // Returns before the horizon is stored, so `out` then pairs the previous program's horizon with
  // the records of the failed one.
  if (!horizon) return tl::unexpected(horizon.error());
  out.horizon = *horizon;
  return {};
}

ExchangeResult<uint32_t> plan_program_horizon(std::span<const uint32_t> words) {
  // Only the durations matter: a word's duration is what decoding it gives
  // (for a SENDPICP pair, its first word's), so the operations need not be
  // built. Without a base address the failures are those of `decode`: a pair
  // cut short, then a horizon past 32 bits.
  uint32_t cycle = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = words[i];
    if (classify_word(w) == WordClass::SendPicPair) {
      if (i + 1 == words.size()) return schedule_error(ScheduleRule::TruncatedSendpicpPayload);
      // Skips the payload word, which would otherwise be classified as an instruction; the loop's
      // own increment then moves to the next one.
      ++i;
    }
    // `w` is still the pair's first word even though `i` has moved on. `word_duration` has to
    // agree with the durations returned by `decode_single` and `decode_pair`, or this total
    // departs from the diagnosed horizon.
    if (__builtin_add_overflow(cycle, word_duration(w), &cycle)) {
      return schedule_error(ScheduleRule::DiagnosticEventHorizonOverflow);
    }
  }
  return cycle;
}

}  // namespace orvex::exchange
