/*
 * Feeds hand-assembled instruction words and a hand-built tile schedule to validate_tile_program
 * and checks whether it accepts them or which error it names. The schedule says which controls
 * arrive, when messages are sent and where the tile ends; the words must reproduce all three.
 * Unknown words and a wrong horizon are reported ahead of differing controls, so a case aimed at a
 * later comparison has to satisfy the earlier ones. The last test reads the log line written for a
 * control mismatch.
 */
#include "exchange/program_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/instruction_words.h"
#include "runtime/log_settings.h"

namespace orvex::exchange {
namespace {

// The control word has a delay of 0 because the event's cycle is held separately. The kind is
// derived from the same value, so word and kind cannot disagree.
ReceiveEvent xpic_event(uint32_t cycle, uint32_t value) {
  return {cycle, xpic_control_word(0, value), xpic_kind_code(value)};
}
ReceiveEvent pic_event(uint32_t cycle, uint32_t value) {
  return {cycle, pic_control_word(0, value), pic_kind_code(value)};
}

// Builds the tile directly, without the builder's placement rules, so a test can state schedules
// that contradict a program. The horizon is taken as given and not derived from the rows or
// events.
TileProgramSchedule schedule_of(std::vector<ScheduledSenderRow> senders, std::vector<ReceiveEvent> receives,
                                uint32_t horizon) {
  TileProgramSchedule tile;
  for (const ScheduledSenderRow& row : senders) tile.senders.push(row);
  for (const ReceiveEvent& event : receives) tile.receives.push(event);
  tile.horizon = horizon;
  return tile;
}

// A message sent over [10, 110).
ScheduledSenderRow message_10_to_110() { return ScheduledSenderRow{{}, 10, 110}; }

TEST(ProgramCheckTest, MatchingProgramPasses) {
  const auto tile = schedule_of({message_10_to_110()}, {}, 110);
  // The delay covers [0, 10) and the two sends cover [10, 74) and [74, 110). Adjoining sends count
  // as one message, so splitting it across instructions is no mismatch.
  const std::vector<uint32_t> words = {delay_word(10), explicit_send_word(64, 1), offset_send_word(36, 1),
                                       kReturnWord};
  auto checked = validate_tile_program(0, tile, words);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(checked->horizon, 110u);
  // The closing Return counts as an instruction too.
  EXPECT_EQ(checked->instructions.size(), 4u);
}

TEST(ProgramCheckTest, ControlOnlyPairSetsControlsAndSendsNothing) {
  // A pointer and a source select at cycle 1, carried by one SENDPICP pair
  // with send control 0 lasting 3 cycles.
  const auto tile = schedule_of({}, {pic_event(1, 0x100), xpic_event(1, 5)}, 3);
  // The pair lasts 3 cycles, which gives the horizon of 3, while both of its controls take effect
  // at cycle 1.
  const auto pair = send_pic_pair_words(3, 0, 0, 0x100, 5);
  auto checked = validate_tile_program(0, tile, std::vector<uint32_t>{pair[0], pair[1], kReturnWord});
  ASSERT_TRUE(checked) << checked.error().message();
  // Controls of one cycle compare as a multiset: the order they were
  // scheduled in does not matter.
  const auto reversed = schedule_of({}, {xpic_event(1, 5), pic_event(1, 0x100)}, 3);
  auto either_order = validate_tile_program(0, reversed, std::vector<uint32_t>{pair[0], pair[1], kReturnWord});
  ASSERT_TRUE(either_order) << either_order.error().message();
  // The same controls with a scheduled control moved one cycle later do not match.
  const auto moved = schedule_of({}, {pic_event(2, 0x100), xpic_event(1, 5)}, 3);
  auto mismatch = validate_tile_program(0, moved, std::vector<uint32_t>{pair[0], pair[1], kReturnWord});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), ExchangeError::schedule(ScheduleRule::EncodedIncomingControlMismatch));
}

TEST(ProgramCheckTest, Rejections) {
  struct Case {
    const char* name;
    TileProgramSchedule schedule;
    std::vector<uint32_t> words;
    ExchangeError error;
  };
  // The send cases keep the horizon right so that only the intervals differ. For the extra send
  // after the message, 10 + 64 + 36 = 110 and 5 more make 115, the stated horizon. Between two
  // messages, the stray send falls on [25, 30). The gap case sends [10, 74) and [75, 110), missing
  // only cycle 74. The late one waits 11 cycles and sends 64 + 35 items, so it ends at 110 but
  // leaves cycle 10 empty.
  const Case kCases[] = {
      {"unknown word", schedule_of({}, {}, 0), {0, kReturnWord},
       ExchangeError::schedule(ScheduleRule::UnknownEncodedExchangeInstruction)},
      // An unknown word anywhere is named before the controls are compared.
      {"unknown word after a missing control", schedule_of({}, {xpic_event(3, 7)}, 10),
       {delay_word(10), 0, kReturnWord}, ExchangeError::schedule(ScheduleRule::UnknownEncodedExchangeInstruction)},
      // The horizon is compared before the controls (which also differ here).
      {"horizon", schedule_of({}, {xpic_event(3, 7)}, 12), {delay_word(10), kReturnWord},
       ExchangeError::schedule(ScheduleRule::EncodedTileHorizonMismatch)},
      {"decoding", schedule_of({}, {}, 0), {0xf0000000},
       ExchangeError::schedule(ScheduleRule::TruncatedSendpicpPayload)},
      {"missing control", schedule_of({}, {xpic_event(3, 7)}, 10), {delay_word(10), kReturnWord},
       ExchangeError::schedule(ScheduleRule::EncodedIncomingControlMismatch)},
      {"sends outside the messages", schedule_of({message_10_to_110()}, {}, 115),
       {delay_word(10), explicit_send_word(64, 1), offset_send_word(36, 1), explicit_send_word(5, 1), kReturnWord},
       ExchangeError::schedule(ScheduleRule::UnexpectedEncodedOutgoingInterval)},
      {"sends before the messages", schedule_of({message_10_to_110()}, {}, 110),
       {explicit_send_word(5, 1), delay_word(5), explicit_send_word(64, 1), offset_send_word(36, 1), kReturnWord},
       ExchangeError::schedule(ScheduleRule::UnexpectedEncodedOutgoingInterval)},
      {"sends between two messages", schedule_of({{{}, 10, 20}, {{}, 40, 50}}, {}, 50),
       {delay_word(10), explicit_send_word(10, 1), delay_word(5), explicit_send_word(5, 1), delay_word(10),
        explicit_send_word(10, 1), kReturnWord},
       ExchangeError::schedule(ScheduleRule::UnexpectedEncodedOutgoingInterval)},
      {"gap inside a message", schedule_of({message_10_to_110()}, {}, 110),
       {delay_word(10), explicit_send_word(64, 1), delay_word(1), offset_send_word(35, 1), kReturnWord},
       ExchangeError::schedule(ScheduleRule::EncodedSenderIntervalMismatch)},
      {"message starts late", schedule_of({message_10_to_110()}, {}, 110),
       {delay_word(11), explicit_send_word(64, 1), offset_send_word(35, 1), kReturnWord},
       ExchangeError::schedule(ScheduleRule::EncodedSenderIntervalMismatch)},
      {"message not sent", schedule_of({message_10_to_110()}, {}, 110), {delay_word(110), kReturnWord},
       ExchangeError::schedule(ScheduleRule::EncodedSenderIntervalMismatch)},
  };
  for (const Case& c : kCases) {
    auto checked = validate_tile_program(0, c.schedule, c.words);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name << ": " << checked.error().debug_string();
  }
}

// Logging installs a process-wide logger once, so it runs in a child process.
TEST(ProgramCheckLogTest, ControlMismatchIsDescribedAtDebugLevel) {
  // The control words take effect at cycles 5 and 6, so the program ends at the scheduled horizon
  // of 6 and the check gets as far as the controls. Index 0 matches; at index 1 the schedule has
  // run out, hence "None". Log output goes to stdout, but the death test matches its pattern
  // against stderr, so the captured text is copied there. Exit code 2 means the logger could not
  // be installed, 1 that the check passed or did not log exactly one line.
  EXPECT_EXIT(
      {
        log::LogSettings settings;
        settings.filter = *log::LogFilter::parse("orvex_exchange::diagnostic=debug");
        settings.format = log::LogFormat::Json;
        testing::internal::CaptureStdout();
        if (!log::install_logger(settings)) std::exit(2);
        // One control more than scheduled, after all scheduled ones.
        const auto tile = schedule_of({}, {xpic_event(5, 7)}, 6);
        auto checked = validate_tile_program(
            3, tile, std::vector<uint32_t>{xpic_control_word(4, 7), xpic_control_word(0, 9), kReturnWord});
        const std::string out = testing::internal::GetCapturedStdout();
        std::fputs(out.c_str(), stderr);
        const bool one_line = std::count(out.begin(), out.end(), '\n') == 1;
        std::exit(!checked && one_line ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "\"message\":\"encoded incoming controls differ from the phase schedule\",\"tile\":3,"
      "\"first_mismatch\":1,\"actual_len\":2,\"expected_len\":1,"
      "\"actual\":\"Some\\(\\(6, IncomingControl \\{ stream: Xpic, value: 9 \\}\\)\\)\","
      "\"expected\":\"None\","
      "\"actual_window\":\"\\[\\(5, IncomingControl \\{ stream: Xpic, value: 7 \\}\\), "
      "\\(6, IncomingControl \\{ stream: Xpic, value: 9 \\}\\)\\]\","
      "\"expected_window\":\"\\[\\(5, IncomingControl \\{ stream: Xpic, value: 7 \\}\\)\\]\".*"
      "\"target\":\"orvex_exchange::diagnostic\"");
}

}  // namespace
}  // namespace orvex::exchange
