/*
 * Checks the strict reading of unsigned decimal option values and the CLI11 validator built on the
 * same rule. The parser gives the number or an empty optional, and the validator gives an empty
 * string or a message naming the value and the range.
 */
#include "runtime/decimal_option.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvex::runtime {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

TEST(DecimalOptionTest, OnlyPlainDecimalsWithinTheRangeAreNumbers) {
  EXPECT_EQ(parse_decimal("0", 0, 10), 0u);
  EXPECT_EQ(parse_decimal("010", 0, 10), 10u);
  EXPECT_EQ(parse_decimal("18446744073709551615", 0, kU64Max), kU64Max);
  EXPECT_EQ(parse_decimal("1472", 1, 1472), 1472u);
  // The last two texts are too large for 64 bits: the first of them is the maximum plus one, so it
  // must be refused and not wrap to 0.
  for (const char* text : {"", "-1", "+1", " 1", "1 ", "0x10", "1e3", "1.0", "1_000", "٣", "18446744073709551616",
                           "100000000000000000000000"}) {
    EXPECT_FALSE(parse_decimal(text, 0, kU64Max).has_value()) << text;
  }
  EXPECT_FALSE(parse_decimal("0", 1, 1472).has_value());
  EXPECT_FALSE(parse_decimal("1473", 1, 1472).has_value());
}

TEST(DecimalOptionTest, TheCheckNamesTheValueAndTheRange) {
  const CLI::Validator check = decimal_in_range(1, 64);
  std::string ok = "64";
  EXPECT_EQ(check(ok), "");
  std::string bad = "-1";
  EXPECT_EQ(check(bad), "value -1 is not an unsigned decimal number in 1..64");
  std::string hostile = std::string("1\x1b[2J") + std::string(100, '9');
  EXPECT_EQ(check(hostile), "value 1\\u001b[2J" + std::string(59, '9') + "… (105 bytes) is not an unsigned decimal "
                            "number in 1..64");
}

}  // namespace
}  // namespace orvex::runtime
