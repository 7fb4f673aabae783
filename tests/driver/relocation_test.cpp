/*
 * Checks that relocating a phase adds one byte offset to its source and destination addresses, and
 * that a move which breaks an address rule is refused. Each test builds a problem with a single
 * transfer, relocates it and compares either the whole moved problem or the exact error message.
 * The failures covered are 32-bit overflow of an address, lost alignment, a span running past the
 * end of memory, and a loopback whose two spans end up in one SRAM element.
 */
#include "driver/relocation.h"

#include <string>

#include <gtest/gtest.h>

namespace orvex::driver {
namespace {

// Only the first source and first destination address are parameters. The second ones stay at
// 0x100 and 0x200, so a test can tell whether later list entries are handled as well.
snapshot::ExchangeScheduleProblem sample(uint32_t source, uint32_t destination) {
  snapshot::ExchangeScheduleProblem p{.phase = 4, .transfers = {}};
  p.transfers.push_back({.source = 1,
                         .source_addresses = {source, 0x100},
                         .destinations = {{2, destination}, {3, 0x200}},
                         .words = 4,
                         .width = snapshot::ExchangeItemWidth::Word32});
  return p;
}

TEST(RelocationTest, MovesEveryAddressAndNothingElse) {
  const runtime::FatalResult<snapshot::ExchangeScheduleProblem> moved = relocate_problem(sample(0x40, 0x80), 0x1000);
  ASSERT_TRUE(moved.has_value());
  // sample can shift only its two parameters, so the fixed second addresses are moved by hand.
  // Comparing the whole problem then also shows that the phase number and the tiles stayed as they
  // were.
  snapshot::ExchangeScheduleProblem expected = sample(0x1040, 0x1080);
  expected.transfers[0].source_addresses[1] = 0x1100;
  expected.transfers[0].destinations[1].address = 0x1200;
  EXPECT_EQ(*moved, expected);
  EXPECT_EQ(*relocate_problem(sample(0x40, 0x80), 0), sample(0x40, 0x80));
}

TEST(RelocationTest, OverflowOfAnyAddressFails) {
  struct Case {
    uint32_t source;
    uint32_t destination;
    uint32_t offset;
    const char* error;  // empty when the move succeeds
  };
  // The fourth row fails although its first source address fits: 0x40 + 0xffffff00 is 0xffffff40,
  // while 0x100 + 0xffffff00 is exactly 2^32.
  const Case kCases[] = {
      {0xfffffff0, 0x80, 0x10, "relocated address overflow"},  // source reaches 2^32
      // Source ends at 0xffffffff: no overflow of the sum, but no word fits there.
      {0xffffffef, 0x80, 0x10, "relocating by 16 bytes makes phase 4 transfer 0's source address 0xffffffff unaligned"},
      {0x40, 0xfffffff8, 0x08, "relocated address overflow"},  // destination overflows
      {0x40, 0x80, 0xffffff00, "relocated address overflow"},  // the second source address 0x100 overflows
      {0x40, 0x80, 0xffffef00, ""},                            // every span still ends below 2^32
  };
  for (const Case& c : kCases) {
    const runtime::FatalResult<snapshot::ExchangeScheduleProblem> moved = relocate_problem(sample(c.source, c.destination), c.offset);
    EXPECT_EQ(moved.has_value(), std::string(c.error).empty()) << c.source << " " << c.destination;
    if (!moved) {
      EXPECT_EQ(moved.error().message, c.error);
    }
  }
}

TEST(RelocationTest, RulesTheMoveBreaksNameTheRelocationAsTheirCause) {
  struct Case {
    snapshot::ExchangeScheduleTransfer transfer;
    uint32_t offset;
    const char* error;  // empty when the move succeeds
  };
  using snapshot::ExchangeItemWidth;
  // Rows come in pairs around a limit: Word32 accepts an offset of 4 but not 2, and Paired64
  // accepts 8 but not 4. In the span rows the moved address 0xfffffff8 still fits in 32 bits, but
  // four 4-byte words from there would end 8 bytes past 2^32.
  const Case kCases[] = {
      {{1, {0x4000}, {{2, 0x8000}}, 4, ExchangeItemWidth::Word32}, 2,
       "relocating by 2 bytes makes phase 4 transfer 0's source address 0x4002 unaligned"},
      {{1, {0x4000}, {{2, 0x8000}}, 4, ExchangeItemWidth::Word32}, 4, ""},
      {{1, {0x4000}, {{2, 0x8000}}, 128, ExchangeItemWidth::Paired64}, 4,
       "relocating by 4 bytes makes phase 4 transfer 0's source address 0x4004 unaligned"},
      {{1, {0x4000}, {{2, 0x8000}}, 128, ExchangeItemWidth::Paired64}, 8, ""},
      {{1, {0x4000}, {{2, 0xfffffe00}}, 4, ExchangeItemWidth::Word32}, 0x1f8,
       "relocating by 504 bytes makes phase 4 transfer 0's destination span at 0xfffffff8 pass the end of memory"},
      {{1, {0xfffffe00}, {{2, 0x4000}}, 4, ExchangeItemWidth::Word32}, 0x1f8,
       "relocating by 504 bytes makes phase 4 transfer 0's source span at 0xfffffff8 pass the end of memory"},
      // A loopback into another element than the source's, moved across the
      // region boundary where both land in one element.
      {{1, {0x7fff0}, {{1, 0x80010}, {2, 0x4000}}, 4, ExchangeItemWidth::Word32}, 0x10,
       "relocating by 16 bytes makes phase 4 transfer 0's destination address 0x80020 on its own source tile 1 share "
       "an SRAM element with its source span at 0x80000"},
  };
  for (const Case& c : kCases) {
    const snapshot::ExchangeScheduleProblem problem{.phase = 4, .transfers = {c.transfer}};
    const runtime::FatalResult<snapshot::ExchangeScheduleProblem> moved = relocate_problem(problem, c.offset);
    EXPECT_EQ(moved.has_value(), std::string(c.error).empty()) << c.error;
    if (!moved) {
      EXPECT_EQ(moved.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace orvex::driver
