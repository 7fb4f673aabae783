#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

namespace orvex::runtime {

// Parses a plain unsigned decimal number: ASCII digits filling all of `text`
// (leading zeros allowed; no sign, prefix, exponent, separator or space),
// whose value lies in min..max. Anything else gives nothing.
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t min, uint64_t max);

// A command-line check that accepts exactly what `parse_decimal` accepts. Its
// message names the value: "value -1 is not an unsigned decimal number in
// 0..4294967295" (the value shown as `shown_text` shows it).
CLI::Validator decimal_in_range(uint64_t min, uint64_t max);

}  // namespace orvex::runtime
