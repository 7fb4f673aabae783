#pragma once

#include <array>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "exchange/chunked.h"
#include "exchange/error.h"

// The 32-bit instruction words of a tile's exchange program: classification,
// durations, bit fields, word builders and the few operations that finish or
// compare rows. Bits count from 0, the least significant.
namespace orvex::exchange {

// A route's program for one tile and one transfer: word 0 is the row entry
// (`kRowEntryWord`), the body follows, the first Return among words 1..8 ends
// it, and the words after the Return are ignored (routes leave them 0).
inline constexpr std::size_t kRowWords = 9;
using ExchangeRow = std::array<uint32_t, kRowWords>;
// A point-to-point receiver row before its source is known: the row without
// its ninth word; the source select is patched in by `finalize_point_receiver`.
using PointReceiverWords = std::array<uint32_t, kRowWords - 1>;

inline constexpr uint32_t kRowEntryWord = 0x41800003;  // Sync with value 3
inline constexpr uint32_t kReturnWord = 0x43a00000;

// Delay words span 1..524288 cycles; stand-alone controls take effect after
// at most 128 (PIC) or 4096 (XPIC) cycles; plain sends carry 1..64 items and
// offset sends 1..4096.
inline constexpr uint32_t kMaxDelayCycles = 524288;
inline constexpr uint32_t kMaxPicDelayField = 127;
inline constexpr uint32_t kMaxXpicDelayField = 4095;
inline constexpr uint32_t kMaxSendItems = 64;
inline constexpr uint32_t kMaxOffsetSendItems = 4096;
inline constexpr uint32_t kMaxSourceOperand = 0x3ffff;

// XPIC control values: bits 0..12 select the receive multiplexer's source,
// select value 1600 disconnects it (a teardown); bit 13 marks paired receives.
inline constexpr uint32_t kXpicTeardownSelect = 0x640;
inline constexpr uint32_t kXpicPairedFlag = 0x2000;
// PIC control values: with bit 18 clear, bits 0..17 are the receive pointer
// (a word address); with bit 18 set, bits 0..17 are a paired format value
// (1 or 2 start a paired format, 0 ends it).
inline constexpr uint32_t kPicFormatFlag = 0x40000;

// The class of a word, in the order in which words are classified: the first
// matching rule wins.
enum class WordClass : uint8_t {
  Return,        // exactly kReturnWord
  Delay,         // 0x40a00000..0x40a7ffff
  XpicControl,   // 0x64000000..0x67ffffff
  PicControl,    // 0x60000000..0x63ffffff
  SendPicPair,   // >= 0xf0000000, first word of a two-word SENDPICP pair
  PicSend,       // (w & 0xf8100000) == 0x70100000
  ExplicitSend,  // 0x78000000..0x7fffffff
  OffsetSend,    // (w & 0xf8100000) == 0x70000000
  Sync,          // 0x41800000..0x418000ff
  Unknown,
};

constexpr WordClass classify_word(uint32_t w) {
  if (w == kReturnWord) return WordClass::Return;
  if (w - 0x40a00000u <= 0x7ffffu) return WordClass::Delay;
  if (w - 0x64000000u <= 0x3ffffffu) return WordClass::XpicControl;
  if (w - 0x60000000u <= 0x3ffffffu) return WordClass::PicControl;
  if (w >= 0xf0000000u) return WordClass::SendPicPair;
  if ((w & 0xf8100000u) == 0x70100000u) return WordClass::PicSend;
  if (w - 0x78000000u <= 0x7ffffffu) return WordClass::ExplicitSend;
  if ((w & 0xf8100000u) == 0x70000000u) return WordClass::OffsetSend;
  if (w - 0x41800000u <= 0xffu) return WordClass::Sync;
  return WordClass::Unknown;
}

// Number of words of an instruction of this class: 2 for a SENDPICP pair.
constexpr std::size_t instruction_length(WordClass c) { return c == WordClass::SendPicPair ? 2 : 1; }

// ---- Field accessors. Each requires a word of the class it names. ----

// Delay: n + 1 cycles, n in bits 0..18.
constexpr uint32_t delay_cycles(uint32_t w) { return (w & 0x7ffffu) + 1; }
// Delay field d of a stand-alone control; the control takes effect d + 1
// cycles after the word starts, at the word's end.
constexpr uint32_t xpic_delay_field(uint32_t w) { return (w >> 14) & 0xfffu; }
constexpr uint32_t pic_delay_field(uint32_t w) { return (w >> 19) & 0x7fu; }
// Control values of stand-alone controls: 14 bits for XPIC, 19 for PIC.
constexpr uint32_t xpic_control_value(uint32_t w) { return w & 0x3fffu; }
constexpr uint32_t pic_control_value(uint32_t w) { return w & 0x7ffffu; }
// Send control (bits 0..2) of an explicit send, an offset send or the first
// word of a SENDPICP pair: bits 0..1 are the route direction, bit 2 the
// 8-byte item flag; 0 transmits nothing.
constexpr uint32_t send_control(uint32_t w) { return w & 7u; }
// Source operand (bits 3..20) of an explicit send or a SENDPICP first word:
// the source address divided by the item size.
constexpr uint32_t send_operand(uint32_t w) { return (w >> 3) & 0x3ffffu; }
// 11-bit operand (bits 3..13) of an offset send.
constexpr uint32_t offset_send_operand(uint32_t w) { return (w >> 3) & 0x7ffu; }
// Count field c (bits 21..26) of every send class.
constexpr uint32_t send_count_field(uint32_t w) { return (w >> 21) & 63u; }
// Items sent by an explicit send, a Pic send or a SENDPICP pair: c + 1.
constexpr uint32_t send_items(uint32_t w) { return send_count_field(w) + 1; }
// Items sent by an offset send: a 12-bit count minus one, split into bits
// 21..26 (low half) and 14..19 (high half).
constexpr uint32_t offset_send_items(uint32_t w) { return send_count_field(w) + 64 * ((w >> 14) & 63u) + 1; }
// Sync value, bits 0..7.
constexpr uint32_t sync_value(uint32_t w) { return w & 0xffu; }

// Cycles a word occupies in a program; a program's cycle count is the sum.
// For a SENDPICP pair this is the duration of the whole pair (from its first
// word). Return, Sync and Unknown words take no cycles.
constexpr uint32_t word_duration(uint32_t w) {
  switch (classify_word(w)) {
    case WordClass::Delay:
      return delay_cycles(w);
    case WordClass::XpicControl:
      return xpic_delay_field(w) + 1;
    case WordClass::PicControl:
      return pic_delay_field(w) + 1;
    case WordClass::SendPicPair:
    case WordClass::PicSend:
    case WordClass::ExplicitSend:
      return send_items(w);
    case WordClass::OffsetSend:
      return offset_send_items(w);
    case WordClass::Return:
    case WordClass::Sync:
    case WordClass::Unknown:
      return 0;
  }
  return 0;
}

// Which of a tile's two incoming control streams a control sets. In every
// ordering Pic comes before Xpic.
enum class IncomingControlStream : uint8_t { Pic = 0, Xpic = 1 };

// One incoming control: 19 significant value bits for Pic, 14 for Xpic.
// Ordered by stream, then value.
struct IncomingControl {
  IncomingControlStream stream = IncomingControlStream::Pic;
  uint32_t value = 0;

  auto operator<=>(const IncomingControl&) const = default;
};

// The control of a stand-alone XPIC or PIC control word.
constexpr IncomingControl control_of_word(uint32_t w) {
  return classify_word(w) == WordClass::XpicControl
             ? IncomingControl{IncomingControlStream::Xpic, xpic_control_value(w)}
             : IncomingControl{IncomingControlStream::Pic, pic_control_value(w)};
}

// The control carried by a Pic send: bit 19 selects the stream; a PIC value
// is bits 0..18, an XPIC value is bits 0..12 with bit 18 as its paired flag.
constexpr IncomingControl pic_send_control(uint32_t w) {
  if (w & 0x80000u) return {IncomingControlStream::Pic, w & 0x7ffffu};
  return {IncomingControlStream::Xpic, (w & 0x1fffu) | (((w >> 18) & 1u) << 13)};
}

// The two controls of a SENDPICP pair (first word F, second word I), which
// take effect together one cycle after the pair starts.
constexpr uint32_t pair_xpic_value(uint32_t second) { return second >> 18; }
constexpr uint32_t pair_pic_value(uint32_t first, uint32_t second) {
  return (second & 0x3ffffu) | (((first >> 27) & 1u) << 18);
}

// ---- Word builders. Each requires its arguments in the stated ranges. ----

// Sync with an 8-bit value.
constexpr uint32_t sync_word(uint8_t value) { return 0x41800000u | value; }

// Delay of 1..524288 cycles.
constexpr uint32_t delay_word(uint32_t cycles) {
  assert(cycles >= 1 && cycles <= kMaxDelayCycles);
  return 0x40a00000u | (cycles - 1);
}

// Stand-alone XPIC control: delay field 0..4095, value 0..16383.
constexpr uint32_t xpic_control_word(uint32_t delay_field, uint32_t value) {
  assert(delay_field <= kMaxXpicDelayField && value <= 0x3fffu);
  return 0x64000000u | (delay_field << 14) | value;
}

// Stand-alone PIC control: delay field 0..127, value 0..524287.
constexpr uint32_t pic_control_word(uint32_t delay_field, uint32_t value) {
  assert(delay_field <= kMaxPicDelayField && value <= 0x7ffffu);
  return 0x60000000u | (delay_field << 19) | value;
}

// Stand-alone control word for `control` with the given delay field.
constexpr uint32_t control_word(const IncomingControl& control, uint32_t delay_field) {
  return control.stream == IncomingControlStream::Xpic ? xpic_control_word(delay_field, control.value)
                                                       : pic_control_word(delay_field, control.value);
}

// `w`, a stand-alone XPIC or PIC control, with its delay field replaced (its
// value kept). Requires the field to fit the word's class.
constexpr uint32_t with_control_delay(uint32_t w, uint32_t delay_field) {
  if (classify_word(w) == WordClass::XpicControl) {
    assert(delay_field <= kMaxXpicDelayField);
    return (w & ~(0xfffu << 14)) | (delay_field << 14);
  }
  assert(classify_word(w) == WordClass::PicControl && delay_field <= kMaxPicDelayField);
  return (w & ~(0x7fu << 19)) | (delay_field << 19);
}

// Explicit send of 1..64 items with a send control (0..7) and an 18-bit
// source operand.
constexpr uint32_t explicit_send_word(uint32_t items, uint32_t control, uint32_t operand = 0) {
  assert(items >= 1 && items <= kMaxSendItems && control <= 7 && operand <= kMaxSourceOperand);
  return 0x78000000u | ((items - 1) << 21) | (operand << 3) | control;
}

// Offset send of 1..4096 items with a send control and an 11-bit operand.
constexpr uint32_t offset_send_word(uint32_t items, uint32_t control, uint32_t operand = 0) {
  assert(items >= 1 && items <= kMaxOffsetSendItems && control <= 7 && operand <= 0x7ffu);
  const uint32_t n = items - 1;
  return 0x70000000u | ((n % 64) << 21) | ((n / 64) << 14) | (operand << 3) | control;
}

// Pic send of 1..64 items carrying one incoming control (PIC value up to 19
// bits, XPIC value up to 14 bits).
constexpr uint32_t pic_send_word(uint32_t items, const IncomingControl& control) {
  assert(items >= 1 && items <= kMaxSendItems);
  const uint32_t base = 0x70100000u | ((items - 1) << 21);
  if (control.stream == IncomingControlStream::Pic) {
    assert(control.value <= 0x7ffffu);
    return base | 0x80000u | control.value;
  }
  assert(control.value <= 0x3fffu);
  return base | (control.value & 0x1fffu) | (((control.value >> 13) & 1u) << 18);
}

// The two words of a SENDPICP pair lasting 1..64 cycles: it sends that many
// items from `operand` with `control` (0 sends nothing) and sets both incoming
// control streams one cycle after it starts.
constexpr std::array<uint32_t, 2> send_pic_pair_words(uint32_t items, uint32_t control, uint32_t operand,
                                                      uint32_t pic_value, uint32_t xpic_value) {
  assert(items >= 1 && items <= kMaxSendItems && control <= 7 && operand <= kMaxSourceOperand);
  assert(pic_value <= 0x7ffffu && xpic_value <= 0x3fffu);
  const uint32_t first =
      0xf0000000u | (((pic_value >> 18) & 1u) << 27) | ((items - 1) << 21) | (operand << 3) | control;
  const uint32_t second = (pic_value & 0x3ffffu) | (xpic_value << 18);
  return {first, second};
}

// `w`, a send word, with its count field (bits 21..26) set for 1..64 items.
constexpr uint32_t with_send_items(uint32_t w, uint32_t items) {
  assert(items >= 1 && items <= kMaxSendItems);
  return (w & ~(63u << 21)) | ((items - 1) << 21);
}

// `w` with its send control (bits 0..2) replaced.
constexpr uint32_t with_send_control(uint32_t w, uint32_t control) {
  assert(control <= 7);
  return (w & ~7u) | control;
}

// ---- Operations on rows and programs. ----

// Writes the source address into the row's first explicit send: the operand
// becomes address / 8 when bit 2 of the word is set (8-byte items), else
// address / 4. Fails with `Address` carrying `address` when the row has no
// explicit send, the address is not a multiple of the item size, or the
// quotient exceeds 18 bits; the row is unchanged on failure.
ExchangeResult<void> patch_sender_address(ExchangeRow& row, uint32_t address);

// Sets the send control (1..7) of every send of the row: explicit sends,
// offset sends, and SENDPICP pairs whose send control has a direction
// (bits 0..1 not both 0). Fails with "send control" for a control outside
// 1..7 (row unchanged) and with "sender payload" when no word qualifies.
ExchangeResult<void> set_sender_control(ExchangeRow& row, uint8_t control);

// The full receiver row of a point-to-point route once its source is known:
// the eight words with bits 0..12 of the word at `patch_index` replaced by
// `value`, then a ninth word 0. Fails with "point receiver patch index" when
// `patch_index` is not below 8 or `value` not below 8192.
ExchangeResult<ExchangeRow> finalize_point_receiver(uint32_t patch_index, const PointReceiverWords& words,
                                                    uint16_t value);

// A copy of a program with every address-bearing field cleared, so programs
// that differ only in the addresses they send from or receive into compare
// equal: explicit sends keep bits 0..2 and 21..30; receive-pointer PIC
// controls and Pic sends that carry a receive pointer lose bits 0..17;
// SENDPICP pairs lose their source operand when they send and the receive
// pointer of their second word when they carry one. The second word of a
// pair is never read as an instruction of its own.
std::vector<uint32_t> normalized_exchange_address_words(std::span<const uint32_t> words);
std::vector<uint32_t> normalized_exchange_address_words(const Chunked<uint32_t>& words);

}  // namespace orvex::exchange

// "IncomingControl { stream: Pic, value: 16 }"
template <>
struct fmt::formatter<orvex::exchange::IncomingControl> : fmt::formatter<std::string_view> {
  auto format(const orvex::exchange::IncomingControl& c, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "IncomingControl {{ stream: {}, value: {} }}",
                          c.stream == orvex::exchange::IncomingControlStream::Pic ? "Pic" : "Xpic", c.value);
  }
};
