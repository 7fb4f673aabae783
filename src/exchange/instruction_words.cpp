#include "exchange/instruction_words.h"

namespace orvex::exchange {

namespace {

// Index of the row's first explicit send, or kRowWords when it has none. The
// second word of a SENDPICP pair is data, not an instruction, and is skipped.
std::size_t first_explicit_send(const ExchangeRow& row) {
  for (std::size_t i = 0; i < kRowWords;) {
    const WordClass c = classify_word(row[i]);
    if (c == WordClass::ExplicitSend) return i;
    i += instruction_length(c);
  }
  return kRowWords;
}

// Clears the address-bearing fields of `words` in place.
void normalize_in_place(std::vector<uint32_t>& words) {
  const std::size_t n = words.size();
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t w = words[i];
    switch (classify_word(w)) {
      case WordClass::ExplicitSend:
        words[i] = w & 0x7fe00007u;
        break;
      case WordClass::PicControl:
        // Only a receive pointer (format flag clear) is an address.
        if ((w & 0xfc040000u) == 0x60000000u) words[i] = w & ~0x3ffffu;
        break;
      case WordClass::PicSend:
        // A PIC control (bit 19) without the format flag (bit 18).
        if ((w & 0xf81c0000u) == 0x70180000u) words[i] = w & ~0x3ffffu;
        break;
      case WordClass::SendPicPair:
        if (send_control(w) != 0) words[i] = w & ~(0x3ffffu << 3);
        // The PIC value's bit 18 lives in bit 27 of the first word.
        if ((w & (1u << 27)) == 0 && i + 1 < n) words[i + 1] &= ~0x3ffffu;
        ++i;
        break;
      default:
        break;
    }
  }
}

}  // namespace

ExchangeResult<void> patch_sender_address(ExchangeRow& row, uint32_t address) {
  const std::size_t i = first_explicit_send(row);
  if (i == kRowWords) return tl::unexpected(ExchangeError::address(address));
  const uint32_t w = row[i];
  const uint32_t shift = (w & 4u) ? 3 : 2;
  if ((address & ((1u << shift) - 1)) != 0) return tl::unexpected(ExchangeError::address(address));
  const uint32_t operand = address >> shift;
  if (operand > kMaxSourceOperand) return tl::unexpected(ExchangeError::address(address));
  row[i] = (w & ~(kMaxSourceOperand << 3)) | (operand << 3);
  return {};
}

ExchangeResult<void> set_sender_control(ExchangeRow& row, uint8_t control) {
  if (control < 1 || control > 7) return schedule_error(ScheduleRule::SendControl);
  bool any = false;
  for (std::size_t i = 0; i < kRowWords;) {
    const uint32_t w = row[i];
    const WordClass c = classify_word(w);
    const bool qualifies = c == WordClass::ExplicitSend || c == WordClass::OffsetSend ||
                           (c == WordClass::SendPicPair && (w & 3u) != 0);
    if (qualifies) {
      row[i] = with_send_control(w, control);
      any = true;
    }
    i += instruction_length(c);
  }
  if (!any) return schedule_error(ScheduleRule::SenderPayload);
  return {};
}

ExchangeResult<ExchangeRow> finalize_point_receiver(uint32_t patch_index, const PointReceiverWords& words,
                                                    uint16_t value) {
  if (patch_index >= words.size() || value >= 8192) return schedule_error(ScheduleRule::PointReceiverPatchIndex);
  ExchangeRow row{};
  for (std::size_t i = 0; i < words.size(); ++i) row[i] = words[i];
  row[patch_index] = (row[patch_index] & ~0x1fffu) | value;
  row[kRowWords - 1] = 0;
  return row;
}

std::vector<uint32_t> normalized_exchange_address_words(std::span<const uint32_t> words) {
  std::vector<uint32_t> out(words.begin(), words.end());
  normalize_in_place(out);
  return out;
}

std::vector<uint32_t> normalized_exchange_address_words(const Chunked<uint32_t>& words) {
  std::vector<uint32_t> out;
  out.reserve(words.size());
  for (std::size_t c = 0; c < words.chunk_count(); ++c) {
    const auto& chunk = *words.chunk(c);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  normalize_in_place(out);
  return out;
}

}  // namespace orvex::exchange
