/*
 * Parses unsigned decimal text strictly and wraps the same parser as a CLI11 check, where an empty
 * string means the value is accepted.
 */
#include "runtime/decimal_option.h"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "runtime/shown_text.h"

namespace orvex::runtime {

std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t min, uint64_t max) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For a value beyond 64 bits from_chars consumes all the digits but leaves value at 0, so
  // without the ec test "18446744073709551616" would pass as 0 when min is 0.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

CLI::Validator decimal_in_range(uint64_t min, uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        if (parse_decimal(text, min, max)) return {};
        return fmt::format("value {} is not an unsigned decimal number in {}..{}", shown_text(text, Quotes::None),
                           min, max);
      },
      "", "decimal");
}

}  // namespace orvex::runtime
