#include "driver/relocation.h"

#include <gtest/gtest.h>

namespace orvex::driver {
namespace {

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
    bool fails;
  };
  const Case kCases[] = {
      {0xfffffff0, 0x80, 0x10, true},   // source reaches 2^32
      {0xffffffef, 0x80, 0x10, false},  // source ends at 0xffffffff
      {0x40, 0xfffffff8, 0x08, true},   // destination overflows
      {0x40, 0x80, 0xffffff00, true},   // the second source address 0x100 overflows
  };
  for (const Case& c : kCases) {
    const runtime::FatalResult<snapshot::ExchangeScheduleProblem> moved = relocate_problem(sample(c.source, c.destination), c.offset);
    EXPECT_EQ(!moved.has_value(), c.fails) << c.source << " " << c.destination;
    if (!moved) {
      EXPECT_EQ(moved.error().message, "relocated address overflow");
    }
  }
}

}  // namespace
}  // namespace orvex::driver
