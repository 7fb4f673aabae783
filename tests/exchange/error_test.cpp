#include "exchange/error.h"

#include <gtest/gtest.h>

namespace orvex::exchange {
namespace {

TEST(ExchangeErrorTest, DisplayAndDebugForms) {
  struct Case {
    ExchangeError error;
    const char* display;
    const char* debug;
  };
  const Case kCases[] = {
      {ExchangeError::validation_budget_exceeded(), "exchange incremental-encoding work budget exhausted",
       "ValidationBudgetExceeded"},
      {ExchangeError::tile(1471), "logical tile 1471 is out of range", "Tile(1471)"},
      {ExchangeError::duplicate_tile(), "exchange endpoints must be distinct", "DuplicateTile"},
      {ExchangeError::count(0), "exchange count 0 is outside 1..=4148", "Count(0)"},
      {ExchangeError::count(4149), "exchange count 4149 is outside 1..=4148", "Count(4149)"},
      {ExchangeError::receiver_set(), "invalid multicast receiver set", "ReceiverSet"},
      {ExchangeError::schedule("send offset order"), "exchange schedule is not encodable: send offset order",
       "Schedule(\"send offset order\")"},
      {ExchangeError::plan_offset_range(70000, 65535),
       "exchange event offset 70000 cycles from the phase-entry sync exceeds the encodable maximum of 65535 cycles",
       "PlanOffsetRange { cycles: 70000, maximum: 65535 }"},
      {ExchangeError::address(4099), "tile address 0x1003 is not encodable", "Address(4099)"},
      {ExchangeError::host_packet(), "host exchange address or length is not encodable", "HostPacket"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(ExchangeErrorTest, ScheduleReasonsCompareByText) {
  EXPECT_TRUE(ExchangeError::schedule("SENDPICP instruction alignment").is_schedule("SENDPICP instruction alignment"));
  EXPECT_FALSE(ExchangeError::schedule("send control").is_schedule("sender payload"));
  EXPECT_FALSE(ExchangeError::tile(3).is_schedule(""));
  EXPECT_EQ(ExchangeError::tile(3), ExchangeError::tile(3));
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::tile(4));
}

}  // namespace
}  // namespace orvex::exchange
