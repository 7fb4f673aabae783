#include "exchange/decoder.h"

#include <iterator>

#include <fmt/format.h>

namespace orvex::exchange {

namespace {

// One instruction decoded from its first word (and, for a SENDPICP pair, the
// second): the operation and its duration in cycles.
struct Decoded {
  PlanOperation operation;
  uint32_t duration;
};

Decoded decode_single(uint32_t w) {
  switch (classify_word(w)) {
    case WordClass::Return:
      return {PlanReturn{}, 0};
    case WordClass::Delay:
      return {PlanDelay{}, delay_cycles(w)};
    case WordClass::XpicControl:
      return {IncomingControl{IncomingControlStream::Xpic, xpic_control_value(w)}, xpic_delay_field(w) + 1};
    case WordClass::PicControl:
      return {IncomingControl{IncomingControlStream::Pic, pic_control_value(w)}, pic_delay_field(w) + 1};
    case WordClass::PicSend: {
      const uint32_t items = send_items(w);
      return {PlanSend{SendEncoding::Pic, items, w & 0x3ffffu, std::nullopt, {pic_send_control(w)}}, items};
    }
    case WordClass::ExplicitSend: {
      const uint32_t items = send_items(w);
      return {PlanSend{SendEncoding::Explicit, items, send_operand(w), static_cast<uint8_t>(send_control(w)), {}},
              items};
    }
    case WordClass::OffsetSend: {
      const uint32_t items = offset_send_items(w);
      return {
          PlanSend{SendEncoding::Offset, items, offset_send_operand(w), static_cast<uint8_t>(send_control(w)), {}},
          items};
    }
    case WordClass::Sync:
      return {PlanSync{static_cast<uint8_t>(sync_value(w))}, 0};
    case WordClass::SendPicPair:  // needs its second word; handled by the caller
    case WordClass::Unknown:
      break;
  }
  return {PlanUnknown{w}, 0};
}

Decoded decode_pair(uint32_t first, uint32_t second) {
  const uint32_t items = send_items(first);
  return {PlanSend{SendEncoding::PicPair, items, send_operand(first), static_cast<uint8_t>(send_control(first)),
                   {IncomingControl{IncomingControlStream::Xpic, pair_xpic_value(second)},
                    IncomingControl{IncomingControlStream::Pic, pair_pic_value(first, second)}}},
          items};
}

template <typename Iterator>
ExchangeResult<PlanProgramDiagnostic> decode(Iterator it, Iterator last, std::size_t word_count,
                                             std::optional<uint32_t> base_address) {
  PlanProgramDiagnostic diagnostic;
  diagnostic.instructions.reserve(word_count);
  uint32_t cycle = 0;
  uint64_t index = 0;
  while (it != last) {
    const uint32_t w = *it;
    ++it;
    Decoded decoded{};
    uint64_t length = 1;
    if (classify_word(w) == WordClass::SendPicPair) {
      if (it == last) return schedule_error("truncated SENDPICP payload");
      decoded = decode_pair(w, *it);
      ++it;
      length = 2;
    } else {
      decoded = decode_single(w);
    }
    uint32_t end;
    if (__builtin_add_overflow(cycle, decoded.duration, &end)) return schedule_error("diagnostic event horizon overflow");
    std::optional<uint32_t> address;
    if (base_address) {
      const uint64_t a = uint64_t{*base_address} + 4 * index;
      if (a > UINT32_MAX) return schedule_error("diagnostic row address overflow");
      address = static_cast<uint32_t>(a);
    }
    diagnostic.instructions.push_back(DecodedPlanInstruction{static_cast<uint32_t>(index), address, cycle, end,
                                                             std::move(decoded.operation)});
    cycle = end;
    index += length;
  }
  diagnostic.horizon = cycle;
  return diagnostic;
}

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
  return decode(words.begin(), words.end(), words.size(), base_address);
}

ExchangeResult<PlanProgramDiagnostic> diagnose_plan_program(const Chunked<uint32_t>& words,
                                                            std::optional<uint32_t> base_address) {
  return decode(words.begin(), words.end(), words.size(), base_address);
}

}  // namespace orvex::exchange
