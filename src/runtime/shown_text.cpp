#include "runtime/shown_text.h"

#include <iterator>

#include <fmt/format.h>

namespace orvex::runtime {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when
// it does not start with one (overlong forms and surrogates are not UTF-8).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Appends the character `sequence` (one UTF-8 sequence) as shown.
void append_character(std::string_view sequence, Quotes quotes, std::string& out) {
  const unsigned char c = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) {
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    } else {
      if (quotes == Quotes::Double && (c == '"' || c == '\\')) out += '\\';
      out += static_cast<char>(c);
    }
    return;
  }
  // U+0080 to U+009F, the C1 controls, are written as 0xC2 0x80..0x9F.
  if (sequence.size() == 2 && c == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(sequence[1]));
    return;
  }
  out += sequence;
}

}  // namespace

std::string shown_text(std::string_view text, Quotes quotes) {
  const std::string_view mark = quotes == Quotes::Backticks ? "`" : quotes == Quotes::Double ? "\"" : "";
  std::string out(mark);
  std::size_t characters = 0;
  std::size_t at = 0;
  while (at < text.size() && characters < kShownCharacters) {
    const std::size_t length = utf8_sequence_length(text.substr(at));
    if (length == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[at]));
      ++at;
    } else {
      append_character(text.substr(at, length), quotes, out);
      at += length;
    }
    ++characters;
  }
  if (at < text.size()) out += "…";
  out += mark;
  if (at < text.size()) fmt::format_to(std::back_inserter(out), " ({} bytes)", text.size());
  return out;
}

}  // namespace orvex::runtime
