/*
 * Checks how a row of exchange instruction words is turned into cycles. sender_row_timing and
 * receive_row_timing add up the words of a row from a base cycle, and the receive side also sorts
 * the controls into kinds. receive_row_timing_from_base shifts such a result;
 * scheduled_receive_window also moves an ordinary teardown to the end of the payload and drops a
 * pointer or format start that the tile's previous receive already left in force.
 * check_simultaneous_controls is tested apart for what may share a cycle. Cycles are 32-bit, so
 * many cases sit close to the largest value and expect an error where a sum would pass it.
 */
#include "exchange/row_timing.h"

#include <gtest/gtest.h>

#include "exchange/placement_rows.h"

#include <initializer_list>
#include <limits>
#include <vector>

#include "exchange/instruction_words.h"

namespace orvex::exchange {
namespace {

constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

using testing_rows::row_of;

// The ordinary receiver row of the routes: source select after 113 cycles,
// teardown, pointer, covering delay.
ExchangeRow ordinary_receiver_row(uint32_t source_value, uint32_t pointer_value) {
  return row_of({xpic_control_word(112, source_value), xpic_control_word(0, kXpicTeardownSelect),
                 pic_control_word(50, pointer_value), delay_word(6)});
}

std::vector<ReceiveEvent> events_of(const RowEvents& events) { return {events.begin(), events.end()}; }

// Bit 13 (0x2000) makes an XPIC control paired, 0x640 in the bits below makes it a teardown, and 5
// there is a source select. For PIC controls bit 18 separates a format from a pointer. The last
// two lines fix the border between the groups: code 3 is an XPIC kind, code 4 is not.
TEST(ReceiveKindTest, CodesFromControlValues) {
  EXPECT_EQ(xpic_kind_code(5), receive_kind::kSource);
  EXPECT_EQ(xpic_kind_code(0x640), receive_kind::kTeardown);
  EXPECT_EQ(xpic_kind_code(0x2005), receive_kind::kPairedSource);
  EXPECT_EQ(xpic_kind_code(0x2640), receive_kind::kPairedTeardown);
  EXPECT_EQ(pic_kind_code(0x100), receive_kind::kPointer);
  EXPECT_EQ(pic_kind_code(0x40001), receive_kind::kFormat);
  EXPECT_TRUE(is_xpic_kind(3));
  EXPECT_FALSE(is_xpic_kind(4));
}

// 100 + 5 gives the send start. The two sends run back to back for 64 + 10 cycles, so the end is
// 179, and with no word after them the row ends there too.
TEST(SenderRowTimingTest, DelayExplicitAndOffsetSendFromBase100) {
  // Delay of 5, explicit send of 64 items, offset send of 10 items.
  const ExchangeRow row = row_of({0x40a00004, 0x7fe00001, offset_send_word(10, 1)});
  auto timing = sender_row_timing(row, 100);
  ASSERT_TRUE(timing) << timing.error().message();
  EXPECT_EQ(timing->send_start, 105u);
  EXPECT_EQ(timing->send_end, 179u);
  EXPECT_EQ(timing->row_end, 179u);
}

// The send runs from 3 to 5; the delay of 4 behind it moves only row_end, to 9.
TEST(SenderRowTimingTest, TrailingDelayExtendsOnlyTheRow) {
  const ExchangeRow row = row_of({delay_word(3), explicit_send_word(2, 1), delay_word(4)});
  auto timing = sender_row_timing(row, 0);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->send_start, 3u);
  EXPECT_EQ(timing->send_end, 5u);
  EXPECT_EQ(timing->row_end, 9u);
}

TEST(SenderRowTimingTest, Failures) {
  struct Case {
    ExchangeRow row;
    uint32_t base;
    ScheduleRule reason;
  };
  ExchangeRow no_entry = row_of({explicit_send_word(1, 1)});
  no_entry[0] = sync_word(2);
  ExchangeRow no_return{};
  no_return.fill(explicit_send_word(1, 1));
  no_return[0] = kRowEntryWord;
  // A row needs a send: neither an empty body nor a delay with an XPIC control counts as payload.
  // In the last case kMax - 5 + 11 passes the 32-bit range.
  const Case kCases[] = {
      {no_entry, 0, ScheduleRule::SenderRowEntry},
      {no_return, 0, ScheduleRule::SenderRowReturn},
      {row_of({}), 0, ScheduleRule::SenderPayload},
      {row_of({delay_word(10), xpic_control_word(3, 5)}), 0, ScheduleRule::SenderPayload},
      {row_of({delay_word(10), explicit_send_word(1, 1)}), kMax - 5, ScheduleRule::SenderEventHorizonOverflow},
  };
  for (const Case& c : kCases) {
    auto timing = sender_row_timing(c.row, c.base);
    ASSERT_FALSE(timing) << schedule_rule_text(c.reason);
    EXPECT_TRUE(timing.error().is_schedule(c.reason))
        << schedule_rule_text(c.reason) << " got " << timing.error().message();
  }
}

TEST(SenderRowTimingTest, RowsTimedBeforeTimeTheSameFromAnyBase) {
  const ExchangeRow row = row_of({delay_word(10), explicit_send_word(1, 1)});
  // Times the row once, so that the later calls meet a row already known. The row lasts 11 cycles,
  // which makes kMax - 11 the last base that fits: the send starts at kMax - 1 and ends at kMax.
  ASSERT_TRUE(sender_row_timing(row, 0));
  // Known from base 0, the row still overflows near the last cycle, and fits
  // exactly up to it.
  auto overflow = sender_row_timing(row, kMax - 5);
  ASSERT_FALSE(overflow);
  EXPECT_TRUE(overflow.error().is_schedule(ScheduleRule::SenderEventHorizonOverflow));
  auto last = sender_row_timing(row, kMax - 11);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->send_start, kMax - 1);
  EXPECT_EQ(last->send_end, kMax);
  EXPECT_EQ(last->row_end, kMax);
}

TEST(RowTimingTest, RepeatedTimingsOfManyRowsAgree) {
  // More distinct rows than are remembered, timed in two rounds.
  std::vector<ExchangeRow> senders;
  std::vector<ExchangeRow> receivers;
  for (uint32_t i = 0; i < 40; ++i) {
    senders.push_back(row_of({delay_word(1 + i), explicit_send_word(1 + i % 60, 1), delay_word(2)}));
    receivers.push_back(ordinary_receiver_row(i, 0x40 + i));
  }
  std::vector<SenderRowTiming> first_senders;
  std::vector<ReceiveRowTiming> first_receivers;
  for (uint32_t i = 0; i < 40; ++i) {
    auto sender = sender_row_timing(senders[i], 7 * i);
    auto receiver = receive_row_timing(receivers[i], 0);
    ASSERT_TRUE(sender && receiver) << i;
    // The base adds 7 * i and the leading delay 1 + i, so i = 3 starts at 21 + 4 = 25. Its pointer
    // value 0x43 counts words and becomes byte address 0x10c.
    EXPECT_EQ(sender->send_start, 7 * i + 1 + i) << i;
    EXPECT_EQ(receiver->pointer_address, 4 * (0x40 + i)) << i;
    first_senders.push_back(*sender);
    first_receivers.push_back(*receiver);
  }
  // The second round runs backwards, so it begins with the rows timed last and ends with those
  // timed longest ago. The test i-- > 0 lets the unsigned counter reach 0 in the body and then
  // stop.
  for (uint32_t i = 40; i-- > 0;) {
    auto sender = sender_row_timing(senders[i], 7 * i);
    auto receiver = receive_row_timing(receivers[i], 0);
    ASSERT_TRUE(sender && receiver) << i;
    EXPECT_EQ(sender->send_start, first_senders[i].send_start) << i;
    EXPECT_EQ(sender->send_end, first_senders[i].send_end) << i;
    EXPECT_EQ(sender->row_end, first_senders[i].row_end) << i;
    EXPECT_EQ(events_of(receiver->events), events_of(first_receivers[i].events)) << i;
    EXPECT_EQ(receiver->source, first_receivers[i].source) << i;
    EXPECT_EQ(receiver->pointer_address, first_receivers[i].pointer_address) << i;
    EXPECT_EQ(receiver->row_end, first_receivers[i].row_end) << i;
  }
}

// A control takes effect after its own delay field plus one cycle, counted from the end of the
// word before: 113 for the source, 1 more for the teardown, 51 more for the pointer, and the delay
// of 6 ends the row at 171. The pointer value 0x40 counts words, hence address 0x100.
TEST(ReceiveRowTimingTest, OrdinaryRowRoles) {
  auto timing = receive_row_timing(ordinary_receiver_row(2, 0x40), 0);
  ASSERT_TRUE(timing) << timing.error().message();
  EXPECT_EQ(timing->source, 113u);
  EXPECT_EQ(timing->teardown, 114u);
  EXPECT_EQ(timing->pointer, 165u);
  EXPECT_EQ(timing->pointer_address, 0x100u);
  EXPECT_EQ(timing->row_end, 171u);
  EXPECT_FALSE(timing->format_start);
  EXPECT_FALSE(timing->paired);
  const std::vector<ReceiveEvent> expected = {
      {113, xpic_control_word(112, 2), receive_kind::kSource},
      {114, xpic_control_word(0, kXpicTeardownSelect), receive_kind::kTeardown},
      {165, pic_control_word(50, 0x40), receive_kind::kPointer},
  };
  EXPECT_EQ(events_of(timing->events), expected);
}

TEST(ReceiveRowTimingTest, SendPicPairAtCounter10YieldsBothControlsAtCycle11XpicFirst) {
  // Both controls of the pair take effect one cycle after it starts. Their events hold control
  // words rebuilt with a delay of 0, and the XPIC control is listed first although the helper
  // takes the PIC value first.
  const auto pair = send_pic_pair_words(4, 0, 0, /*pic*/ 0x123, /*xpic*/ 7);
  const ExchangeRow row = row_of({delay_word(10), pair[0], pair[1], xpic_control_word(2, kXpicTeardownSelect)});
  auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing) << timing.error().message();
  ASSERT_EQ(timing->events.size(), 3u);
  EXPECT_EQ(timing->events[0], (ReceiveEvent{11, xpic_control_word(0, 7), receive_kind::kSource}));
  EXPECT_EQ(timing->events[1], (ReceiveEvent{11, pic_control_word(0, 0x123), receive_kind::kPointer}));
  // The pair lasts 4 cycles from 10, then the teardown takes 3.
  EXPECT_EQ(timing->events[2].cycle, 17u);
  EXPECT_EQ(timing->row_end, 17u);
}

TEST(ReceiveRowTimingTest, PairedRowRewritesPointerKind) {
  // The cycles add up as 10, 61, 63, 84 and 125. On its own the word with 0x80 is an ordinary
  // pointer; being in a paired row makes its event kPairedPointer.
  const ExchangeRow row =
      row_of({xpic_control_word(9, 0x2005), pic_control_word(50, kPicFormatFlag | 1), pic_control_word(1, 0x80),
              xpic_control_word(20, 0x2640), pic_control_word(40, kPicFormatFlag)});
  auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing) << timing.error().message();
  EXPECT_TRUE(timing->paired);
  EXPECT_EQ(timing->source, 10u);
  EXPECT_EQ(timing->format_start, 61u);
  EXPECT_EQ(timing->pointer, 63u);
  EXPECT_EQ(timing->pointer_address, 0x200u);
  EXPECT_EQ(timing->teardown, 84u);
  EXPECT_EQ(timing->format_end, 125u);
  EXPECT_EQ(timing->events[2].kind, receive_kind::kPairedPointer);
}

TEST(ReceiveRowTimingTest, Failures) {
  struct Case {
    ExchangeRow row;
    uint32_t base;
    ScheduleRule reason;
  };
  ExchangeRow no_entry = ordinary_receiver_row(1, 0);
  no_entry[0] = 0;
  // Two sources and no Return: the shape is checked first.
  ExchangeRow two_sources_no_return{};
  two_sources_no_return.fill(xpic_control_word(1, 3));
  two_sources_no_return[0] = kRowEntryWord;
  const uint32_t source = xpic_control_word(1, 3);
  const uint32_t teardown = xpic_control_word(1, kXpicTeardownSelect);
  const uint32_t pointer = pic_control_word(1, 0);
  const uint32_t format_start = pic_control_word(1, kPicFormatFlag | 2);
  const uint32_t format_end = pic_control_word(1, kPicFormatFlag);
  const auto pair = send_pic_pair_words(1, 0, 0, 0, 3);
  // Format values 1 and 2 open a paired receive and 0 closes it; 3 is refused. A paired select
  // with no format at all is an incomplete paired row, although its teardown and pointer are
  // ordinary. The SENDPICP pair at kMax fails because its controls fall one cycle later. A row
  // that lacks only its pointer can still be timed; scheduled_receive_window is what refuses it.
  const Case kCases[] = {
      {no_entry, 0, ScheduleRule::ReceiveRowEntry},
      {two_sources_no_return, 0, ScheduleRule::ReceiveRowReturn},
      {row_of({delay_word(8), source, teardown, pointer}), kMax - 5, ScheduleRule::ReceiveEventHorizonOverflow},
      {row_of({pair[0], pair[1], teardown}), kMax, ScheduleRule::ReceiveEventHorizonOverflow},
      {row_of({source, source, teardown, pointer}), 0, ScheduleRule::MultipleReceiveSources},
      {row_of({source, teardown, teardown, pointer}), 0, ScheduleRule::MultipleReceiveTeardowns},
      {row_of({source, teardown, pointer, pointer}), 0, ScheduleRule::MultipleReceivePointers},
      {row_of({format_start, format_start, pointer, format_end}), 0, ScheduleRule::MultiplePairedFormatStarts},
      {row_of({format_start, pointer, format_end, format_end}), 0, ScheduleRule::MultiplePairedFormatEnds},
      {row_of({pic_control_word(1, kPicFormatFlag | 3), source, teardown}), 0, ScheduleRule::PairedReceiveFormatValue},
      {row_of({format_start, pointer}), 0, ScheduleRule::IncompletePairedReceiveFormat},
      {row_of({xpic_control_word(1, 0x2003), teardown, pointer}), 0, ScheduleRule::IncompletePairedReceiveFormat},
      {row_of({0x641c0000}), 0, ScheduleRule::IncompleteOrdinaryReceiveMux},
      {row_of({}), 0, ScheduleRule::IncompleteOrdinaryReceiveMux},
      {row_of({source, pointer}), 0, ScheduleRule::IncompleteOrdinaryReceiveMux},
  };
  for (const Case& c : kCases) {
    auto timing = receive_row_timing(c.row, c.base);
    ASSERT_FALSE(timing) << schedule_rule_text(c.reason);
    EXPECT_TRUE(timing.error().is_schedule(c.reason))
        << schedule_rule_text(c.reason) << " got " << timing.error().message();
  }
}

ReceiveRowTiming timed(const ExchangeRow& row) {
  auto timing = receive_row_timing(row, 0);
  EXPECT_TRUE(timing) << timing.error().message();
  return *timing;
}

TEST(ReceiveRowTimingTest, FromBaseShiftsEveryCycle) {
  const ReceiveRowTiming timing = timed(ordinary_receiver_row(2, 0x40));
  auto shifted = receive_row_timing_from_base(timing, 1000);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->source, 1113u);
  EXPECT_EQ(shifted->teardown, 1114u);
  EXPECT_EQ(shifted->pointer, 1165u);
  EXPECT_EQ(shifted->row_end, 1171u);
  EXPECT_EQ(shifted->events[2].cycle, 1165u);
  // Only 150 cycles remain up to kMax: the source at 113 would fit, the pointer at 165 would not.
  // An overflow while shifting has its own rule, apart from the one for adding up a row.
  auto overflow = receive_row_timing_from_base(timing, kMax - 150);
  ASSERT_FALSE(overflow);
  EXPECT_TRUE(overflow.error().is_schedule(ScheduleRule::ReceiveOffsetOverflow));
}

TEST(ScheduledReceiveWindowTest, TeardownMovesToArrival) {
  // Source select at 113, teardown at 300, pointer at 301.
  const ExchangeRow row = row_of({xpic_control_word(112, 9), xpic_control_word(186, kXpicTeardownSelect),
                                  pic_control_word(0, 0x40)});
  // The payload of 40 ends at 1113 + 40 = 1153, and the teardown moves there from 1300 while its
  // word keeps the old delay of 186. The pointer stays at 1301, so the payload counted from it
  // ends at 1341, the latest cycle and therefore the horizon.
  auto window = scheduled_receive_window(timed(row), 1000, 40, std::nullopt);
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->source_cycle, 1113u);
  EXPECT_EQ(window->arrival, 1153u);
  EXPECT_EQ(window->pointer_cycle, 1301u);
  EXPECT_EQ(window->pointer_end, 1341u);
  EXPECT_EQ(window->horizon, 1341u);
  EXPECT_EQ(window->pointer_address, 0x100u);
  EXPECT_FALSE(window->continues_format);
  const std::vector<ReceiveEvent> expected = {
      {1113, xpic_control_word(112, 9), receive_kind::kSource},
      {1153, xpic_control_word(186, kXpicTeardownSelect), receive_kind::kTeardown},
      {1301, pic_control_word(0, 0x40), receive_kind::kPointer},
  };
  EXPECT_EQ(events_of(window->events), expected);
}

// The select is at 10 + 113 = 123, so the one word has arrived by 124, and counted from the
// pointer at 175 it ends at 176. The row itself runs on to 181, and the horizon must cover that
// too.
TEST(ScheduledReceiveWindowTest, HorizonCoversTheRowBody) {
  // A short payload: the row's own end (offset + 171) is the latest.
  auto window = scheduled_receive_window(timed(ordinary_receiver_row(2, 0x40)), 10, 1, std::nullopt);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->arrival, 124u);
  EXPECT_EQ(window->pointer_end, 176u);
  EXPECT_EQ(window->horizon, 181u);
  // The teardown moved to the arrival; the pointer keeps its place.
  EXPECT_EQ(window->events[1].cycle, 124u);
  EXPECT_EQ(window->events[2].cycle, 175u);
}

TEST(ScheduledReceiveWindowTest, PointerContinuesAfterOrdinaryReceiveAtItsEndAddress) {
  const ReceiveRowTiming timing = timed(ordinary_receiver_row(2, 0x40));
  TileReceiveState previous;
  // Equal to the row's own pointer address, 4 * 0x40: the previous receive stopped where this one
  // begins, so setting the pointer again is left out.
  previous.end_address = 0x100;
  previous.stream_end = 50;
  previous.pointer_end = 60;
  auto continued = scheduled_receive_window(timing, 0, 8, previous);
  ASSERT_TRUE(continued);
  ASSERT_EQ(continued->events.size(), 2u);
  EXPECT_EQ(continued->events[0].kind, receive_kind::kSource);
  EXPECT_EQ(continued->events[1].kind, receive_kind::kTeardown);
  EXPECT_EQ(continued->pointer_cycle, 165u);  // still timed by the row's pointer

  auto fresh = scheduled_receive_window(timing, 0, 8, std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->events.size(), 3u);

  // Another address, or a paired previous receive, keeps the pointer.
  TileReceiveState elsewhere = previous;
  elsewhere.end_address = 0x104;
  EXPECT_EQ(scheduled_receive_window(timing, 0, 8, elsewhere)->events.size(), 3u);
  TileReceiveState paired = previous;
  paired.paired = true;
  EXPECT_EQ(scheduled_receive_window(timing, 0, 8, paired)->events.size(), 3u);
}

TEST(ScheduledReceiveWindowTest, FormatContinuesWhenThePreviousFormatEndsAtTheStart) {
  const ExchangeRow row =
      row_of({xpic_control_word(9, 0x2005), pic_control_word(50, kPicFormatFlag | 1), pic_control_word(1, 0x80),
              xpic_control_word(20, 0x2640), pic_control_word(40, kPicFormatFlag)});
  const ReceiveRowTiming timing = timed(row);  // format start at 61
  TileReceiveState previous;
  previous.format_value = 1;
  // With the offset of 100 the format start falls on 161. The previous format ends on that very
  // cycle with the same value, so the format runs through and the start event is dropped, leaving
  // four of five. A different value or an end one cycle earlier breaks this. An ordinary teardown
  // would move to 110 + 64 = 174; the paired one stays at 184.
  previous.format_end = 161;
  previous.paired = true;
  auto window = scheduled_receive_window(timing, 100, 64, previous);
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_TRUE(window->continues_format);
  ASSERT_EQ(window->events.size(), 4u);
  for (const ReceiveEvent& event : window->events) {
    EXPECT_FALSE(event.kind == receive_kind::kFormat && event.cycle == 161) << "format start kept";
  }
  // The paired teardown keeps its own cycle.
  EXPECT_EQ(window->events[2], (ReceiveEvent{184, xpic_control_word(20, 0x2640), receive_kind::kPairedTeardown}));

  TileReceiveState other_value = previous;
  other_value.format_value = 2;
  EXPECT_FALSE(scheduled_receive_window(timing, 100, 64, other_value)->continues_format);
  TileReceiveState other_end = previous;
  other_end.format_end = 160;
  EXPECT_FALSE(scheduled_receive_window(timing, 100, 64, other_end)->continues_format);
}

TEST(ScheduledReceiveWindowTest, SimultaneousControls) {
  // Pointer and source select in one SENDPICP pair pass.
  const auto pair = send_pic_pair_words(4, 0, 0, 0x40, 7);
  const ExchangeRow pointer_with_source = row_of({pair[0], pair[1], xpic_control_word(2, kXpicTeardownSelect)});
  // Both controls come at cycle 1 of the row, so at 11 with the offset. The payload of 16 puts the
  // teardown at 27, out of their way.
  auto passed = scheduled_receive_window(timed(pointer_with_source), 10, 16, std::nullopt);
  ASSERT_TRUE(passed) << passed.error().message();
  EXPECT_EQ(passed->events[0].cycle, passed->events[1].cycle);

  // A paired source with a format start at one cycle fail.
  const auto paired_pair = send_pic_pair_words(4, 0, 0, kPicFormatFlag | 1, 0x2007);
  const ExchangeRow paired = row_of({paired_pair[0], paired_pair[1], pic_control_word(1, 0),
                                     xpic_control_word(2, 0x2640), pic_control_word(3, kPicFormatFlag)});
  // A payload of 0 moves the teardown onto the source select.
  const ExchangeRow ordinary = ordinary_receiver_row(2, 0x40);
  // ...and onto the pair of pointer and source: three at one cycle.
  const ExchangeRow three = pointer_with_source;
  struct Case {
    ExchangeRow row;
    uint32_t payload;
  };
  // For the ordinary row, select and teardown both land on 10 + 113 = 123. In the third row
  // pointer and select may share cycle 11, yet the teardown joining them makes the group fail.
  const Case kCases[] = {{paired, 8}, {ordinary, 0}, {three, 0}};
  for (const Case& c : kCases) {
    auto window = scheduled_receive_window(timed(c.row), 10, c.payload, std::nullopt);
    ASSERT_FALSE(window);
    EXPECT_TRUE(window.error().is_schedule(ScheduleRule::IncompatibleSimultaneousReceiveControls))
        << window.error().message();
  }
}

TEST(ScheduledReceiveWindowTest, Failures) {
  const ReceiveRowTiming ordinary = timed(ordinary_receiver_row(2, 0x40));
  const ReceiveRowTiming no_pointer =
      timed(row_of({xpic_control_word(112, 9), xpic_control_word(186, kXpicTeardownSelect)}));
  // Source at 113, pointer at 301: a payload that fits after the source but
  // not after the pointer.
  const ReceiveRowTiming late_pointer = timed(row_of(
      {xpic_control_word(112, 9), xpic_control_word(186, kXpicTeardownSelect), pic_control_word(0, 0x40)}));
  ReceiveRowTiming sourceless = ordinary;
  sourceless.source.reset();
  struct Case {
    const ReceiveRowTiming* timing;
    uint32_t offset;
    uint32_t payload;
    ScheduleRule reason;
  };
  // The row's 171 cycles do not fit above kMax - 100, and a payload of kMax - 100 counted from 113
  // runs past kMax. For late_pointer, 113 + kMax - 200 still fits while 301 + kMax - 200 does not,
  // which tells the pointer check from the source check.
  const Case kCases[] = {
      {&ordinary, kMax - 100, 1, ScheduleRule::ReceiveOffsetOverflow},
      {&sourceless, 0, 1, ScheduleRule::ReceiveSourceTiming},
      {&ordinary, 0, kMax - 100, ScheduleRule::ReceiveSourceTimingOverflow},
      {&no_pointer, 0, 1, ScheduleRule::ReceivePointerEvent},
      {&late_pointer, 0, kMax - 200, ScheduleRule::ReceivePayloadTimingOverflow},
  };
  for (const Case& c : kCases) {
    auto window = scheduled_receive_window(*c.timing, c.offset, c.payload, std::nullopt);
    ASSERT_FALSE(window) << schedule_rule_text(c.reason);
    EXPECT_TRUE(window.error().is_schedule(c.reason))
        << schedule_rule_text(c.reason) << " got " << window.error().message();
  }
}

// Of the pairs tried here, only an ordinary pointer with an ordinary source select or teardown
// passes, in either order. A paired kind on one side is enough to refuse the pair.
TEST(SimultaneousControlsTest, OnlyPointerWithOrdinaryMuxControl) {
  struct Case {
    uint8_t a;
    uint8_t b;
    bool compatible;
  };
  const Case kCases[] = {
      {receive_kind::kPointer, receive_kind::kSource, true},
      {receive_kind::kTeardown, receive_kind::kPointer, true},
      {receive_kind::kPointer, receive_kind::kFormat, false},
      {receive_kind::kPairedPointer, receive_kind::kSource, false},
      {receive_kind::kPointer, receive_kind::kPairedSource, false},
      {receive_kind::kSource, receive_kind::kTeardown, false},
      {receive_kind::kPointer, receive_kind::kPointer, false},
  };
  for (const Case& c : kCases) {
    // The third event lies one cycle later, so it must not count towards the group at 5. The check
    // reads events by index through a callback, so they need not sit in one particular container.
    const std::vector<ReceiveEvent> events = {{5, 0, c.a}, {5, 0, c.b}, {6, 0, receive_kind::kSource}};
    auto checked = check_simultaneous_controls(0, events.size(), [&](std::size_t i) { return events[i]; });
    EXPECT_EQ(checked.has_value(), c.compatible) << int(c.a) << " " << int(c.b);
  }
}

}  // namespace
}  // namespace orvex::exchange
