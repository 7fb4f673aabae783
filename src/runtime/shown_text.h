#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::runtime {

// How `shown_text` marks the text it shows.
enum class Quotes : uint8_t {
  None,       // abc
  Backticks,  // `abc`
  Double,     // "abc", with double quotes and backslashes inside escaped
};

// Characters of a longer text that a message shows.
inline constexpr std::size_t kShownCharacters = 64;

// Text that came from outside (a file, the command line) as a message may
// show it: control characters (U+0000 to U+001F, U+007F to U+009F) as
// \u00XX and bytes that are not UTF-8 as \xNN, so that nothing reaches a
// terminal to be interpreted; a text of more than kShownCharacters characters
// is cut after that many, marked with "…" and followed by its whole length:
//   shown_text("abc", Quotes::Backticks)       `abc`
//   shown_text("a\x1b[2J", Quotes::Double)     "a\u001b[2J"
//   shown_text(100 MB of 'x', Quotes::Double)  "xxx…x…" (104857600 bytes)
// An ordinary short text comes out unchanged between its quotes.
std::string shown_text(std::string_view text, Quotes quotes);

}  // namespace orvex::runtime
