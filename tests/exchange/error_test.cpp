/*
 * Checks how an ExchangeError renders as text and how it compares. A table pairs errors built by
 * the factory functions with their user-facing and debug strings. A second test then queries
 * schedule errors by ScheduleRule and checks that equality depends on both the kind of error and
 * the value it carries.
 */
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
  // The two count rows sit just outside the ends of the accepted range, 1 to 4148. The address row
  // pins a difference in base: 4099 is shown as 0x1003 in the message but stays decimal in the
  // debug form.
  const Case kCases[] = {
      {ExchangeError::validation_budget_exceeded(), "exchange incremental-encoding work budget exhausted",
       "ValidationBudgetExceeded"},
      {ExchangeError::tile(1471), "logical tile 1471 is out of range", "Tile(1471)"},
      {ExchangeError::duplicate_tile(), "exchange endpoints must be distinct", "DuplicateTile"},
      {ExchangeError::count(0), "exchange count 0 is outside 1..=4148", "Count(0)"},
      {ExchangeError::count(4149), "exchange count 4149 is outside 1..=4148", "Count(4149)"},
      {ExchangeError::receiver_set(), "invalid multicast receiver set", "ReceiverSet"},
      {ExchangeError::schedule(ScheduleRule::SendOffsetOrder), "exchange schedule is not encodable: send offset order",
       "Schedule(\"send offset order\")"},
      {ExchangeError::schedule(ScheduleRule::EncodedIncomingControlMismatch),
       "exchange schedule is not encodable: encoded incoming-control mismatch",
       "Schedule(\"encoded incoming-control mismatch\")"},
      {ExchangeError::plan_offset_range(70000, 65535),
       "exchange event offset 70000 cycles from the phase-entry sync exceeds the encodable maximum of 65535 cycles",
       "PlanOffsetRange { cycles: 70000, maximum: 65535 }"},
      {ExchangeError::address(4099), "tile address 0x1003 is not encodable", "Address(4099)"},
      {ExchangeError::host_packet(), "host exchange address or length is not encodable", "HostPacket"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.error.message(), c.display);
    // Formatting with fmt must give the same text as message(), so both are held to one expected
    // string.
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(ExchangeErrorTest, ScheduleFailuresCompareByRule) {
  const ExchangeError alignment = ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment);
  EXPECT_TRUE(alignment.is_schedule(ScheduleRule::SendpicpInstructionAlignment));
  EXPECT_EQ(alignment.rule(), ScheduleRule::SendpicpInstructionAlignment);
  EXPECT_EQ(alignment, ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment));
  EXPECT_FALSE(ExchangeError::schedule(ScheduleRule::SendControl).is_schedule(ScheduleRule::SenderPayload));
  EXPECT_NE(ExchangeError::schedule(ScheduleRule::SendControl), ExchangeError::schedule(ScheduleRule::SenderPayload));
  // Another variant breaks no rule, not even the one whose value it would hold.
  EXPECT_FALSE(ExchangeError::tile(3).is_schedule(ScheduleRule{}));
  // Both sides carry a zero value, so a comparison that looked at the value without the kind would
  // wrongly call them equal.
  EXPECT_NE(ExchangeError::tile(0), ExchangeError::schedule(ScheduleRule{}));
  EXPECT_EQ(ExchangeError::tile(3), ExchangeError::tile(3));
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::tile(4));
}

}  // namespace
}  // namespace orvex::exchange
