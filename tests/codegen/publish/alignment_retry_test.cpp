/*
 * Checks build_with_alignment_retry, which runs an attempt with the incremental flag off and, only
 * when it fails by the fabric's SENDPICP alignment rule, once more with the flag on. A scripted
 * attempt supplies the answers and records the flags, while captured standard output shows whether
 * the retry was announced. The predicate is_alignment_failure, which singles out that rule, is
 * tested on its own.
 */
#include "codegen/publish/alignment_retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codegen/publish/exchange_events.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using exchange::ScheduleRule;

// A stand-in for one attempt: records the flags it was called with and
// answers from a script.
struct ScriptedAttempt {
  std::vector<LoweringResult<int>> answers;
  std::vector<bool> flags;

  LoweringResult<int> operator()(bool incremental) {
    // Recording the flag first makes flags the call counter as well: the first call reads
    // answers[0], the second answers[1]. A script needs an answer for each call it expects.
    flags.push_back(incremental);
    return answers[flags.size() - 1];
  }
};

// The invariant error carries the rule's wording but is no fabric error, so the decision cannot
// rest on the message text.
TEST(IsAlignmentFailureTest, OnlyTheFabricsAlignmentRule) {
  EXPECT_TRUE(is_alignment_failure(ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment)));
  EXPECT_FALSE(is_alignment_failure(ExchangeError::schedule(ScheduleRule::OverlappingReceiveStreams)));
  EXPECT_FALSE(is_alignment_failure(ExchangeError::host_packet()));
  EXPECT_FALSE(is_alignment_failure(ExchangeLoweringError::invariant("SENDPICP instruction alignment")));
  EXPECT_FALSE(is_alignment_failure(ExchangeLoweringError::overflow()));
}

TEST(BuildWithAlignmentRetryTest, RebuildsOnceOnlyForTheAlignmentRule) {
  // The rows with an announced retry look for its events on standard output and would fail if
  // another logger took them.
  if (!exchange_info_events_enabled()) GTEST_SKIP() << "another logger hides the retry's events";
  const ExchangeLoweringError alignment(ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment));
  const ExchangeLoweringError other(ExchangeError::schedule(ScheduleRule::OverlappingReceiveStreams));
  const ExchangeLoweringError overflow = ExchangeLoweringError::overflow();
  struct Case {
    const char* name;
    std::vector<LoweringResult<int>> answers;
    std::optional<RetryAnnouncement> announcement;
    std::vector<bool> expected_flags;
    LoweringResult<int> expected;
    const char* success;  // the end event's outcome, when the retry is announced
  };
  // Rows that must not retry still hold a second answer, 3, which would show up as the result if a
  // retry took place. In the "twice" rows the second alignment failure is returned and there is no
  // third call. Without an announcement the retry happens just the same, but logs nothing.
  const Case kCases[] = {
      {"first succeeds", {1}, RetryAnnouncement{7}, {false}, 1, nullptr},
      {"alignment then success", {tl::unexpected(alignment), 2}, RetryAnnouncement{7}, {false, true}, 2,
       "\"success\":true}"},
      {"alignment twice", {tl::unexpected(alignment), tl::unexpected(alignment)}, RetryAnnouncement{7},
       {false, true}, tl::unexpected(alignment), "\"success\":false}"},
      {"alignment then another error", {tl::unexpected(alignment), tl::unexpected(other)}, RetryAnnouncement{7},
       {false, true}, tl::unexpected(other), "\"success\":false}"},
      {"other rule", {tl::unexpected(other), 3}, RetryAnnouncement{7}, {false}, tl::unexpected(other), nullptr},
      {"not a fabric error", {tl::unexpected(overflow), 3}, RetryAnnouncement{7}, {false}, tl::unexpected(overflow),
       nullptr},
      {"silent: first succeeds", {1}, std::nullopt, {false}, 1, nullptr},
      {"silent: alignment then success", {tl::unexpected(alignment), 2}, std::nullopt, {false, true}, 2, nullptr},
      {"silent: alignment twice", {tl::unexpected(alignment), tl::unexpected(alignment)}, std::nullopt,
       {false, true}, tl::unexpected(alignment), nullptr},
      {"silent: other rule", {tl::unexpected(other), 3}, std::nullopt, {false}, tl::unexpected(other), nullptr},
  };
  // The start text runs up to the closing brace. The end text stops at elapsed_ms, as the time
  // differs between runs; the outcome that follows it is checked through c.success.
  const std::string start = "\"message\":\"retrying exchange schedule with incremental "
                            "instruction-alignment validation\",\"transfers\":7}";
  const std::string end = "\"message\":\"finished incremental instruction-alignment validation\","
                          "\"transfers\":7,\"elapsed_ms\":";
  for (const Case& c : kCases) {
    // The flags are read from this object after the call, so the function has to invoke it in
    // place and not a copy.
    ScriptedAttempt attempt{c.answers, {}};
    ::testing::internal::CaptureStdout();
    const LoweringResult<int> result = build_with_alignment_retry(attempt, c.announcement);
    const std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(attempt.flags, c.expected_flags) << c.name;
    // A null success means no retry events are expected, whether no retry happened or it was
    // silent.
    const size_t events = c.success ? 1 : 0;
    EXPECT_EQ(count_of(log, start), events) << c.name << "\n" << log;
    EXPECT_EQ(count_of(log, end), events) << c.name << "\n" << log;
    // An announced retry logs exactly two INFO events, start and end; the total also catches an
    // extra event with some other message.
    EXPECT_EQ(count_of(log, "\"level\":\"INFO\""), 2 * events) << c.name << "\n" << log;
    if (c.success) {
      EXPECT_EQ(count_of(log, c.success), 1u) << c.name << "\n" << log;
    }
  }
}

}  // namespace
}  // namespace orvex::codegen
