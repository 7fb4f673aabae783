/*
 * Checks patch_receive_address, which finds the first receive pointer in a row and overwrites it
 * with a new address. Two tables drive the work: one compares the whole patched row, the other
 * compares the error and then the row, which a failed patch must leave as it was. The calls work
 * on a copy so that the table entry stays available for that comparison.
 */
#include "exchange/receive_address_patch.h"

#include <gtest/gtest.h>

namespace orvex::exchange {
namespace {

using exchange::ExchangeError;
using exchange::ExchangeRow;

constexpr uint32_t kEntry = 0x41800003;
constexpr uint32_t kDelay = 0x40a00004;
constexpr uint32_t kXpic = 0x64000123;
constexpr uint32_t kReturn = 0x43a00000;

TEST(ReceiveAddressPatchTest, PatchesTheFirstReceivePointer) {
  struct Case {
    const char* name;
    ExchangeRow row;
    uint32_t address;
    ExchangeRow expected;
  };
  // The pointer field is the low 18 bits and counts words, so 0x1000 becomes 0x400 and 0xFFFFC
  // fills the field with 0x3FFFF. Bit 18 marks a format control, which is why 0x60040001 is passed
  // over.
  const Case kCases[] = {
      {"PIC pointer keeps its delay field",
       {kEntry, kDelay, kXpic, 0x60A00000, 0x60A00000, kReturn},
       0x1000,
       {kEntry, kDelay, kXpic, 0x60A00400, 0x60A00000, kReturn}},
      {"old pointer bits are replaced",
       {kEntry, 0x6003FFFF, kReturn},
       0xFFFFC,
       {kEntry, 0x6003FFFF, kReturn}},
      {"old pointer bits are replaced by a small address",
       {kEntry, 0x6003FFFF, kReturn},
       0x4,
       {kEntry, 0x60000001, kReturn}},
      {"PIC format control is not a pointer",
       {kEntry, 0x60040001, 0x60000000, kReturn},
       0x40,
       {kEntry, 0x60040001, 0x60000010, kReturn}},
      {"pointer in the second word of a SENDPICP pair",
       {kEntry, 0xF0000000, 0x12345678, kReturn},
       0x80,
       {kEntry, 0xF0000000, 0x12340020, kReturn}},
      {"a pair with bit 27 set is skipped whole",
       {kEntry, 0xF8000000, 0x60000000, 0x60000000, kReturn},
       0x80,
       {kEntry, 0xF8000000, 0x60000000, 0x60000020, kReturn}},
  };
  for (const Case& c : kCases) {
    ExchangeRow row = c.row;
    ASSERT_TRUE(patch_receive_address(row, c.address).has_value()) << c.name;
    EXPECT_EQ(row, c.expected) << c.name;
  }
}

TEST(ReceiveAddressPatchTest, Failures) {
  struct Case {
    const char* name;
    ExchangeRow row;
    uint32_t address;
    ExchangeError error;
  };
  const ExchangeRow with_pointer = {kEntry, 0x60000000, kReturn};
  ExchangeRow truncated{};
  truncated.fill(kDelay);
  // Index 8 is the last of the nine words, so the second word of this pair would lie outside the
  // row.
  truncated[8] = 0xF0000000;
  ExchangeRow skipped_out{};
  skipped_out.fill(kDelay);
  skipped_out[8] = 0xF8000000;
  // 0x102 is not a multiple of 4, and 0x100000 / 4 is 0x40000, one more than 18 bits can hold. A
  // skipped pair at the end needs no second word, so the search simply finds no pointer.
  const Case kCases[] = {
      {"unaligned address", with_pointer, 0x102, ExchangeError::address(0x102)},
      {"address above the pointer range", with_pointer, 0x100000, ExchangeError::address(0x100000)},
      {"no pointer in the row", {kEntry, kXpic, kReturn}, 0x40, ExchangeError::address(0x40)},
      {"pointer-carrying pair at the last word", truncated, 0x40,
       ExchangeError::schedule(ScheduleRule::TruncatedSendpicpPayload)},
      {"skipped pair at the last word", skipped_out, 0x40, ExchangeError::address(0x40)},
  };
  for (const Case& c : kCases) {
    ExchangeRow row = c.row;
    const auto result = patch_receive_address(row, c.address);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(row, c.row) << c.name << ": row changed";
  }
}

TEST(ReceiveAddressPatchTest, ShowsTheAddressInHexadecimal) {
  ExchangeRow row = {kEntry, 0x60000000, kReturn};
  // The address is aligned, so it is the range check that rejects it.
  const auto result = patch_receive_address(row, 0x100004);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("0x100004"), std::string::npos) << result.error().message();
}

}  // namespace
}  // namespace orvex::exchange
