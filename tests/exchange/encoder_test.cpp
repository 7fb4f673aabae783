#include "exchange/encoder.h"

#include <gtest/gtest.h>

#include "exchange/placement_rows.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "exchange/chunked.h"
#include "exchange/decoder.h"
#include "exchange/instruction_words.h"
#include "exchange/routes.h"
#include "exchange/row_timing.h"
#include "exchange/topology.h"

namespace orvex::exchange {
namespace {

template <typename T>
Chunked<T> chunked(const std::vector<T>& items) {
  Chunked<T> out;
  for (const T& item : items) out.push(item);
  return out;
}

std::vector<uint32_t> plain(const Chunked<uint32_t>& words) { return {words.begin(), words.end()}; }

using testing_rows::row_of;

ReceiveEvent xpic_event(uint32_t cycle, uint32_t value) {
  return {cycle, xpic_control_word(0, value), xpic_kind_code(value)};
}
ReceiveEvent pic_event(uint32_t cycle, uint32_t value) {
  return {cycle, pic_control_word(0, value), pic_kind_code(value)};
}

ExchangeResult<std::vector<uint32_t>> encode(const std::vector<ScheduledSenderRow>& rows,
                                             const std::vector<ReceiveEvent>& events, uint32_t horizon) {
  auto encoded = build_scheduled_program(chunked(rows), chunked(events), horizon);
  if (!encoded) return tl::unexpected(encoded.error());
  return plain(encoded->words);
}

TEST(EncoderTest, EmptyTile) {
  EXPECT_EQ(*encode({}, {}, 0), (std::vector<uint32_t>{0x43a00000}));
  EXPECT_EQ(*encode({}, {}, 10), (std::vector<uint32_t>{0x40a00009, 0x43a00000}));
}

TEST(EncoderTest, LongDelaysSplitAtTheLargestDelayWord) {
  EXPECT_EQ(*encode({}, {}, 524288 * 2 + 3),
            (std::vector<uint32_t>{0x40a7ffff, 0x40a7ffff, 0x40a00002, kReturnWord}));
}

TEST(EncoderTest, XpicControlAt5000WaitsAtMost4096CyclesInItsWord) {
  auto words = encode({}, {xpic_event(5000, 5)}, 5000);
  ASSERT_TRUE(words) << words.error().message();
  EXPECT_EQ(*words, (std::vector<uint32_t>{delay_word(904), xpic_control_word(4095, 5), kReturnWord}));
  EXPECT_EQ(delay_word(904), 0x40a00387u);
}

TEST(EncoderTest, PicControlWaitsAtMost128Cycles) {
  auto words = encode({}, {pic_event(300, 0x40)}, 310);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (std::vector<uint32_t>{delay_word(172), pic_control_word(127, 0x40), delay_word(10),
                                           kReturnWord}));
}

TEST(EncoderTest, PointerWithSourceSelectBecomesOneAlignedSendPicPair) {
  struct Case {
    uint32_t cycle;
    uint32_t horizon;
    std::vector<uint32_t> lead;  // words before the pair
    uint32_t pair_cycles;
  };
  const Case kCases[] = {
      // Pair at word 0, starting at cycle 0 and lasting up to the horizon.
      {1, 3, {}, 3},
      // One delay of 2 would leave the pair at word index 1: two of 1 each.
      {3, 5, {delay_word(1), delay_word(1)}, 3},
      // A long wait ends with the pair lasting its most, 64 cycles.
      {11, 200, {delay_word(9), delay_word(1)}, 64},
  };
  for (const Case& c : kCases) {
    // Row order within the cycle does not matter: PIC goes to the pair's
    // second word, XPIC to its top bits.
    for (bool xpic_first : {true, false}) {
      std::vector<ReceiveEvent> events = {pic_event(c.cycle, 0x80), xpic_event(c.cycle, 9)};
      if (xpic_first) std::swap(events[0], events[1]);
      auto words = encode({}, events, c.horizon);
      ASSERT_TRUE(words) << words.error().message();
      std::vector<uint32_t> expected = c.lead;
      const auto pair = send_pic_pair_words(c.pair_cycles, 0, 0, 0x80, 9);
      expected.insert(expected.end(), pair.begin(), pair.end());
      const uint32_t after = c.horizon - (c.cycle - 1 + c.pair_cycles);
      if (after > 0) expected.push_back(delay_word(after));
      expected.push_back(kReturnWord);
      EXPECT_EQ(*words, expected) << "cycle " << c.cycle;
    }
  }
}

ScheduledSenderRow message_row(uint32_t items, uint32_t start, uint32_t end, uint32_t control = 1,
                               uint32_t operand = 0) {
  const uint32_t first = std::min(items, kMaxSendItems);
  ExchangeRow row = items > kMaxSendItems
                        ? row_of({explicit_send_word(first, control, operand),
                                  offset_send_word(items - first, control)})
                        : row_of({explicit_send_word(first, control, operand)});
  return {row, start, end};
}

TEST(EncoderTest, MessageOf100ItemsStartingAt10) {
  auto words = encode({message_row(100, 10, 110)}, {}, 110);
  ASSERT_TRUE(words) << words.error().message();
  EXPECT_EQ(*words, (std::vector<uint32_t>{0x40a00009, explicit_send_word(64, 1), offset_send_word(36, 1),
                                           kReturnWord}));
  auto wrong_end = encode({message_row(100, 10, 111)}, {}, 111);
  ASSERT_FALSE(wrong_end);
  EXPECT_TRUE(wrong_end.error().is_schedule(ScheduleRule::SenderPayloadHorizon));
}

TEST(EncoderTest, ControlsRideOnTheSendsOfAMessage) {
  // Message [10, 110) with a teardown at 50 and a pointer with a source
  // select at 80.
  const std::vector<ReceiveEvent> events = {xpic_event(50, kXpicTeardownSelect), pic_event(80, 0x40),
                                            xpic_event(80, 7)};
  auto words = encode({message_row(100, 10, 110, 1, 0x100)}, events, 110);
  ASSERT_TRUE(words) << words.error().message();
  const auto pair = send_pic_pair_words(31, 1, 0x100 + 69, 0x40, 7);
  EXPECT_EQ(*words, (std::vector<uint32_t>{
                        delay_word(10),
                        explicit_send_word(39, 1, 0x100),  // items up to 49
                        // The Pic send from 49 to 79 carries the teardown; it
                        // leaves one cycle so that the pair starts at an even index.
                        pic_send_word(29, {IncomingControlStream::Xpic, kXpicTeardownSelect}),
                        offset_send_word(1, 1),
                        pair[0], pair[1],  // the last 31 items from 79
                        kReturnWord,
                    }));
}

TEST(EncoderTest, ControlAtTheFirstCyclesOfAMessage) {
  // At the message's start the control is encoded before it.
  auto at_start = encode({message_row(8, 10, 18)}, {xpic_event(10, 5)}, 18);
  ASSERT_TRUE(at_start) << at_start.error().message();
  EXPECT_EQ(*at_start, (std::vector<uint32_t>{xpic_control_word(9, 5), explicit_send_word(8, 1), kReturnWord}));
  // One cycle later it would have to ride on the initial send.
  auto second = encode({message_row(8, 10, 18)}, {xpic_event(11, 5)}, 18);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_schedule(ScheduleRule::UnencodableInitialSendControl));
}

TEST(EncoderTest, CheckpointsFollowTheEncodingSteps) {
  const std::vector<ReceiveEvent> events = {xpic_event(5, 3), pic_event(40, 0x10), xpic_event(40, 3),
                                            xpic_event(90, kXpicTeardownSelect)};
  auto encoded =
      build_scheduled_program(chunked(std::vector{message_row(20, 50, 70)}), chunked(events), 100);
  ASSERT_TRUE(encoded) << encoded.error().message();
  const std::vector<Checkpoint> checkpoints(encoded->checkpoints.begin(), encoded->checkpoints.end());
  // Words: XPIC ending at 5, delay 34, pair [39, 50), send [50, 70), XPIC
  // ending at 90, delay 10, Return.
  const std::vector<Checkpoint> expected = {
      {0, 39, 0, 1, 1, 5},    // the single control, which could reach 39
      {1, 50, 0, 3, 4, 50},   // the pair, reaching up to the row's start
      {0, 0, 1, 3, 5, 70},    // after the message
      {0, 100, 1, 4, 6, 90},  // the teardown, before the horizon
  };
  EXPECT_EQ(checkpoints, expected);

  // Counts are held in 32 bits; a point past them is not recorded at all.
  const size_t too_many = size_t{UINT32_MAX} + 1;
  EXPECT_EQ(Checkpoint::make(1, 50, 0, 3, 4, 50), (Checkpoint{1, 50, 0, 3, 4, 50}));
  EXPECT_EQ(Checkpoint::make(0, 0, UINT32_MAX, UINT32_MAX, UINT32_MAX, 7),
            (Checkpoint{0, 0, UINT32_MAX, UINT32_MAX, UINT32_MAX, 7}));
  EXPECT_FALSE(Checkpoint::make(0, 0, too_many, 0, 0, 0));
  EXPECT_FALSE(Checkpoint::make(0, 0, 0, too_many, 0, 0));
  EXPECT_FALSE(Checkpoint::make(0, 0, 0, 0, too_many, 0));
}

TEST(EncoderTest, ResumedEncodingSharesTheBaseChunks) {
  std::vector<ReceiveEvent> events;
  for (uint32_t i = 1; i <= 400; ++i) events.push_back(xpic_event(i * 10, i % 2 == 0 ? 5 : kXpicTeardownSelect));
  auto base = build_scheduled_program({}, chunked(events), 4005);
  ASSERT_TRUE(base);
  ASSERT_GT(base->words.size(), 256u);
  events.push_back(xpic_event(4002, 5));
  const EncodingBase resume{&*base, 0, 400};
  auto resumed = build_scheduled_program({}, chunked(events), 4005, resume);
  auto scratch = build_scheduled_program({}, chunked(events), 4005);
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(plain(resumed->words), plain(scratch->words));
  EXPECT_EQ(resumed->checkpoints.size(), scratch->checkpoints.size());
  // Only the last chunk was copied.
  EXPECT_EQ(resumed->words.chunk(0), base->words.chunk(0));
  EXPECT_EQ(resumed->words.chunk(1), base->words.chunk(1));
  EXPECT_EQ(resumed->checkpoints.chunk(0), base->checkpoints.chunk(0));
  EXPECT_NE(resumed->words.chunk(resumed->words.chunk_count() - 1), base->words.chunk(base->words.chunk_count() - 1));
}

TEST(EncoderTest, ResumingFromABaseWithNoUsableCheckpointEncodesFromScratch) {
  const std::vector<ReceiveEvent> old_events = {xpic_event(30, 5), xpic_event(60, kXpicTeardownSelect)};
  auto base = build_scheduled_program({}, chunked(old_events), 100);
  ASSERT_TRUE(base);
  // Everything changed: nothing of the base may be kept.
  const std::vector<ReceiveEvent> events = {xpic_event(10, 5), xpic_event(20, kXpicTeardownSelect)};
  const EncodingBase resume{&*base, 0, 0};
  auto resumed = build_scheduled_program({}, chunked(events), 100, resume);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(plain(resumed->words), *encode({}, events, 100));
  EXPECT_EQ(resumed->checkpoints.size(), 2u);
}

TEST(EncoderTest, PairCheckpointIsReusedOnlyWhenItCouldReachAsFarAgain) {
  // A pair at 10 followed by a long gap: it lasts 64 cycles.
  const std::vector<ReceiveEvent> old_events = {pic_event(10, 0x40), xpic_event(10, 5)};
  auto base = build_scheduled_program({}, chunked(old_events), 500);
  ASSERT_TRUE(base);
  // A new event right after it shortens the pair in a fresh encoding, also
  // when it lands exactly on the segment's end.
  for (uint32_t next : {30u, 500u}) {
    std::vector<ReceiveEvent> events = old_events;
    events.push_back(xpic_event(next, kXpicTeardownSelect));
    const uint32_t horizon = 500;
    const EncodingBase resume{&*base, 0, 2};
    auto resumed = build_scheduled_program({}, chunked(events), horizon, resume);
    auto scratch = build_scheduled_program({}, chunked(events), horizon);
    ASSERT_TRUE(scratch) << scratch.error().message();
    ASSERT_TRUE(resumed) << resumed.error().message();
    EXPECT_EQ(plain(resumed->words), plain(scratch->words)) << next;
  }
}

// The same for an event on the first cycle of the next message, which the
// segment before the message encodes.
TEST(EncoderTest, PairCheckpointBeforeAMessageStartingWithAControl) {
  const std::vector<ScheduledSenderRow> rows = {message_row(4, 40, 44)};
  const std::vector<ReceiveEvent> old_events = {pic_event(10, 0x40), xpic_event(10, 5)};
  auto base = build_scheduled_program(chunked(rows), chunked(old_events), 44);
  ASSERT_TRUE(base);
  std::vector<ReceiveEvent> events = old_events;
  events.push_back(xpic_event(40, kXpicTeardownSelect));
  const EncodingBase resume{&*base, 1, 2};
  auto resumed = build_scheduled_program(chunked(rows), chunked(events), 44, resume);
  auto scratch = build_scheduled_program(chunked(rows), chunked(events), 44);
  ASSERT_TRUE(scratch) << scratch.error().message();
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(plain(resumed->words), plain(scratch->words));
}

TEST(EncoderTest, BuildFailures) {
  struct Case {
    std::vector<ScheduledSenderRow> rows;
    std::vector<ReceiveEvent> events;
    uint32_t horizon;
    ScheduleRule reason;
  };
  ScheduledSenderRow no_send = message_row(4, 10, 14);
  no_send.row = row_of({delay_word(4)});
  ScheduledSenderRow two_sends = message_row(4, 10, 14);
  two_sends.row = row_of({explicit_send_word(2, 1), explicit_send_word(2, 1)});
  // Source operand 0x3ffff: a pair 5 items in needs an operand past 18 bits.
  const ScheduledSenderRow high_operand = message_row(20, 10, 30, 1, kMaxSourceOperand);
  constexpr ScheduleRule kIncompatible = ScheduleRule::IncompatibleSimultaneousReceiveControls;
  const Case kCases[] = {
      {{}, {xpic_event(5, 1), xpic_event(5, 2), pic_event(5, 3)}, 10, kIncompatible},
      {{}, {xpic_event(5, 1), pic_event(5, kPicFormatFlag | 1)}, 10, kIncompatible},
      {{}, {xpic_event(5, 1)}, 4, ScheduleRule::PlanDelayOrder},
      {{message_row(4, 10, 14), message_row(4, 12, 16)}, {}, 16, ScheduleRule::PlanDelayOrder},
      {{no_send}, {}, 14, ScheduleRule::SenderPayload},
      {{two_sends}, {}, 14, ScheduleRule::MultipleInitialSends},
      {{message_row(4, 10, 15)}, {}, 15, ScheduleRule::SenderPayloadHorizon},
      {{message_row(8, 10, 18)}, {xpic_event(11, 5)}, 18, ScheduleRule::UnencodableInitialSendControl},
      {{}, {xpic_event(0, 5)}, 10, ScheduleRule::ReceiveControlIssueInterval},
      {{}, {pic_event(0, 0x40), xpic_event(0, 5)}, 10, ScheduleRule::ReceiveControlAtPhaseEntry},
      {{}, {ReceiveEvent{5, 0, 0}}, 10, ScheduleRule::ReceiveTimedEvent},
      // An XPIC control ends at 5 at word 1; a pair at 6 would start there.
      {{}, {xpic_event(5, 5), pic_event(6, 0x40), xpic_event(6, 5)}, 10, ScheduleRule::SendpicpInstructionAlignment},
      {{high_operand}, {pic_event(16, 0x40), xpic_event(16, 5)}, 30, ScheduleRule::SendpicpOperand},
  };
  for (const Case& c : kCases) {
    auto words = encode(c.rows, c.events, c.horizon);
    ASSERT_FALSE(words) << schedule_rule_text(c.reason);
    EXPECT_TRUE(words.error().is_schedule(c.reason))
        << schedule_rule_text(c.reason) << " got " << words.error().message();
  }
}

TEST(EncoderTest, ReceiveRecordFailures) {
  struct Case {
    std::vector<ReceiveEvent> events;
    uint32_t limit;
    ScheduleRule reason;
  };
  const Case kCases[] = {
      {{xpic_event(5, 1), xpic_event(3, 1)}, 10, ScheduleRule::ReceiveEventOrder},
      {{xpic_event(5, 1), pic_event(4, 0x40), xpic_event(4, 1)}, 10, ScheduleRule::PlanDelayOrder},
      {{pic_event(5, 0x40), xpic_event(5, 1)}, 3, ScheduleRule::ReceiveControlOrder},
      {{pic_event(5, 0x40), xpic_event(5, 1)}, 4, ScheduleRule::EmptySendpicpInterval},
      {{xpic_event(5, 1), xpic_event(5, kXpicTeardownSelect)}, 10, ScheduleRule::SendpicpPicControl},
      {{pic_event(5, 0x40), pic_event(5, 0x80)}, 10, ScheduleRule::SendpicpXpicControl},
      {{xpic_event(5, 1), xpic_event(5, 2), xpic_event(5, 3)}, 10,
       ScheduleRule::IncompatibleSimultaneousReceiveControls},
  };
  for (const Case& c : kCases) {
    Chunked<uint32_t> words;
    uint32_t cycle = 0;
    auto done = append_receive_events_record(words, cycle, c.events, c.limit, true, CheckpointSink{});
    ASSERT_FALSE(done) << schedule_rule_text(c.reason);
    EXPECT_TRUE(done.error().is_schedule(c.reason))
        << schedule_rule_text(c.reason) << " got " << done.error().message();
  }
}

TEST(EncoderTest, UnalignedReceiveRecordPlacesPairsAnywhere) {
  Chunked<uint32_t> words;
  uint32_t cycle = 0;
  const std::vector<ReceiveEvent> events = {xpic_event(5, 5), pic_event(6, 0x40), xpic_event(6, 5)};
  ASSERT_TRUE(append_receive_events_record(words, cycle, events, 8, false, CheckpointSink{}));
  const auto pair = send_pic_pair_words(3, 0, 0, 0x40, 5);
  EXPECT_EQ(plain(words), (std::vector<uint32_t>{xpic_control_word(4, 5), pair[0], pair[1]}));
  EXPECT_EQ(cycle, 8u);
}

TEST(EncoderTest, SenderMessageFailures) {
  struct Case {
    ScheduledSenderRow row;
    std::vector<ReceiveEvent> events;
    ScheduleRule reason;
  };
  const Case kCases[] = {
      {message_row(8, 0, 8), {xpic_event(0, 5)}, ScheduleRule::SendControlAtPhaseEntry},
      {message_row(8, 10, 18), {xpic_event(10, 5)}, ScheduleRule::SendControlOrder},
      {message_row(8, 10, 18), {xpic_event(19, 5)}, ScheduleRule::SendControlBeyondPayload},
      // The payload outlasts the row: a control past its end has no room.
      {message_row(8, 10, 17), {xpic_event(18, 5)}, ScheduleRule::EmptyReceiveControlContinuation},
  };
  for (const Case& c : kCases) {
    Chunked<uint32_t> words;
    uint32_t cycle = 0;
    auto done = append_sender_message(words, cycle, c.row, c.events);
    ASSERT_FALSE(done) << schedule_rule_text(c.reason);
    EXPECT_TRUE(done.error().is_schedule(c.reason))
        << schedule_rule_text(c.reason) << " got " << done.error().message();
  }
}

TEST(EncoderTest, EmitSenderWords) {
  struct Case {
    std::size_t words_before;
    SenderMessage message;
    uint32_t count;
    bool aligned;
    std::vector<uint32_t> expected;  // empty: expect `reason`
    std::optional<ScheduleRule> reason;
  };
  const uint32_t initial = explicit_send_word(64, 2, 0x10);
  const SenderMessage fresh{initial, 2, 5000, 0, false};
  const SenderMessage started{initial, 2, 5000, 64, true};
  const Case kCases[] = {
      {0, fresh, 70, false, {with_send_items(initial, 64), offset_send_word(6, 2)}, std::nullopt},
      // Two pieces on an odd count: the last piece gives up one item first.
      {1, fresh, 70, true, {with_send_items(initial, 64), offset_send_word(1, 2), offset_send_word(5, 2)},
       std::nullopt},
      // The last piece has one item: the initial send gives up all but one.
      {1, fresh, 65, true, {with_send_items(initial, 1), offset_send_word(63, 2), offset_send_word(1, 2)},
       std::nullopt},
      {0, started, 4097, false, {offset_send_word(4096, 2), offset_send_word(1, 2)}, std::nullopt},
      {0, started, 1, true, {}, ScheduleRule::SendpicpInstructionAlignment},
      {1, started, 0, true, {}, ScheduleRule::SendpicpInstructionAlignment},
      {0, fresh, 0, false, {}, ScheduleRule::UnencodableInitialSendControl},
      {0, started, 5001, false, {}, ScheduleRule::SenderPayloadOverflow},
      {0, SenderMessage{offset_send_word(4, 2), 2, 50, 0, false}, 4, false, {}, ScheduleRule::InitialSendSize},
  };
  for (const Case& c : kCases) {
    Chunked<uint32_t> words;
    for (std::size_t i = 0; i < c.words_before; ++i) words.push(delay_word(1));
    uint32_t cycle = 0;
    SenderMessage message = c.message;
    auto done = emit_sender_words(words, cycle, message, c.count, c.aligned);
    if (c.reason) {
      ASSERT_FALSE(done) << schedule_rule_text(*c.reason);
      EXPECT_TRUE(done.error().is_schedule(*c.reason))
          << schedule_rule_text(*c.reason) << " got " << done.error().message();
      continue;
    }
    ASSERT_TRUE(done) << done.error().message();
    std::vector<uint32_t> got = plain(words);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.words_before));
    EXPECT_EQ(got, c.expected) << c.count;
    EXPECT_EQ(cycle, c.count);
    EXPECT_EQ(message.sent, c.message.sent + c.count);
    EXPECT_EQ(message.remaining, c.message.remaining - c.count);
    EXPECT_TRUE(message.initial_emitted);
  }
}

// ---------------------------------------------------------------------------
// Property: random tile schedules, built the way the phase program builder
// builds them (windows of real routes, redundant controls removed, encoding
// resumed from the last encoding), decode back to exactly what was
// scheduled, and resuming gives the same result as encoding from scratch.

// One tile's schedule with the resumption data of its last encoding.
struct TileModel {
  Chunked<ScheduledSenderRow> senders;
  Chunked<ReceiveEvent> receives;
  uint32_t horizon = 0;
  std::optional<TileReceiveState> state;
  std::shared_ptr<const EncodedSchedule> base;
  std::size_t base_rows = 0;
  std::size_t base_events = 0;

  void changed_row(std::size_t i) { base_rows = std::min(base_rows, i); }
  void changed_event(std::size_t i) { base_events = std::min(base_events, i); }
};

// Places an outgoing message; false when it overlaps traffic of the tile.
bool place_send(TileModel& tile, const ExchangeRow& row, uint32_t offset) {
  auto timing = sender_row_timing(row, offset);
  if (!timing) return false;
  std::size_t i = 0;
  while (i < tile.senders.size() && tile.senders[i].start < timing->send_start) ++i;
  if (i > 0 && tile.senders[i - 1].end > timing->send_start) return false;
  if (i < tile.senders.size() && tile.senders[i].start < timing->send_end) return false;
  tile.senders.insert(i, ScheduledSenderRow{row, timing->send_start, timing->send_end});
  tile.changed_row(i);
  tile.horizon = std::max(tile.horizon, timing->row_end);
  return true;
}

// Places a receive; false when it is not acceptable to the tile.
bool place_receive(TileModel& tile, const ExchangeRow& row, uint32_t offset, uint32_t items) {
  auto timing = receive_row_timing(row, 0);
  if (!timing) return false;
  auto window = scheduled_receive_window(*timing, offset, items, tile.state);
  if (!window) return false;
  const std::optional<TileReceiveState>& s = tile.state;
  if (s && (window->source_cycle < s->stream_end || window->pointer_cycle < s->pointer_end)) return false;
  if (s) {
    const uint32_t cut = s->format_end && *s->format_end < s->stream_end ? *s->format_end : s->stream_end;
    std::size_t j = 0;
    while (j < tile.receives.size() && tile.receives[j].cycle < cut) ++j;
    while (j < tile.receives.size()) {
      const ReceiveEvent& e = tile.receives[j];
      bool redundant = window->continues_format && e.kind == receive_kind::kFormat && s->format_end &&
                       e.cycle == *s->format_end;
      if (window->source_cycle == s->stream_end && e.cycle == s->stream_end) {
        redundant = redundant ||
                    (e.kind == receive_kind::kPairedTeardown && s->paired && timing->paired &&
                     window->continues_format) ||
                    (e.kind == receive_kind::kTeardown && !s->paired && !timing->paired);
      }
      if (redundant) {
        tile.receives.remove(j);
        tile.changed_event(j);
      } else {
        ++j;
      }
    }
  }
  for (const ReceiveEvent& event : window->events) {
    std::size_t j = 0;
    while (j < tile.receives.size() && tile.receives[j].cycle <= event.cycle) ++j;
    tile.receives.insert(j, event);
    tile.changed_event(j);
  }
  tile.horizon = std::max(tile.horizon, window->horizon);
  TileReceiveState next;
  if (timing->format_start) {
    for (const ReceiveEvent& e : timing->events) {
      if (e.kind == receive_kind::kFormat && e.cycle == *timing->format_start) next.format_value = e.word & 0x3ffff;
    }
  }
  if (timing->format_end) next.format_end = *timing->format_end + offset;
  if (timing->pointer_address) next.end_address = *timing->pointer_address + items * (timing->paired ? 8 : 4);
  next.stream_end = window->arrival;
  next.pointer_end = window->pointer_end;
  next.paired = timing->paired;
  tile.state = next;
  return true;
}

using Control = std::tuple<uint32_t, IncomingControlStream, uint32_t>;

// Decodes the program and compares it with the schedule; a test failure
// describes the first difference.
void expect_decodes_to_schedule(const TileModel& tile, const Chunked<uint32_t>& words) {
  auto decoded = diagnose_plan_program(words);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->horizon, tile.horizon);
  std::vector<Control> actual;
  std::vector<std::pair<uint32_t, uint32_t>> sends;
  for (const DecodedPlanInstruction& instruction : decoded->instructions) {
    ASSERT_FALSE(std::holds_alternative<PlanUnknown>(instruction.operation));
    if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
      actual.emplace_back(instruction.end, control->stream, control->value);
    } else if (const auto* send = std::get_if<PlanSend>(&instruction.operation)) {
      for (const IncomingControl& c : send->controls) actual.emplace_back(instruction.start + 1, c.stream, c.value);
      if (!(send->send_control && *send->send_control == 0)) sends.emplace_back(instruction.start, instruction.end);
    }
  }
  std::vector<Control> expected;
  for (const ReceiveEvent& e : tile.receives) {
    if (is_xpic_kind(e.kind)) {
      expected.emplace_back(e.cycle, IncomingControlStream::Xpic, e.word & 0x3fff);
    } else {
      expected.emplace_back(e.cycle, IncomingControlStream::Pic, e.word & 0x7ffff);
    }
  }
  std::sort(actual.begin(), actual.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual, expected);
  // The sends tile the messages exactly.
  std::size_t next = 0;
  for (const ScheduledSenderRow& row : tile.senders) {
    uint32_t at = row.start;
    while (next < sends.size() && sends[next].first < row.end) {
      EXPECT_EQ(sends[next].first, at);
      at = sends[next].second;
      ++next;
    }
    EXPECT_EQ(at, row.end);
  }
  EXPECT_EQ(next, sends.size()) << "sends outside every message";
}

// Checkpoints without their deadlines. A single control's deadline is never
// read; a pair's may legitimately differ from a fresh encoding's when the
// pair lasted its full 64 cycles either way, and it is checked where it
// matters: later resumptions from these checkpoints must match fresh
// encodings too.
std::vector<Checkpoint> comparable(const Chunked<Checkpoint>& checkpoints) {
  std::vector<Checkpoint> out(checkpoints.begin(), checkpoints.end());
  for (Checkpoint& cp : out) cp.deadline = 0;
  return out;
}

struct PropertyStats {
  int encoded = 0;
  int rejected = 0;
  int resumed_deep = 0;  // resumptions that kept more than 8 words
  int pairs = 0;         // SENDPICP pairs in accepted programs
  int sending_pairs = 0; // of those, pairs that also send message items
  int pic_sends = 0;
};

void run_random_schedule(uint32_t seed, PropertyStats& stats) {
  std::mt19937 rng(seed);
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  const Topology topology = Topology::q940();
  const uint16_t tile = static_cast<uint16_t>(2 * uniform(0, 700));  // even: its partner is tile + 1
  TileModel current;
  for (int step = 0; step < 120; ++step) {
    TileModel trial = current;
    uint16_t other = static_cast<uint16_t>(2 * uniform(0, 735));
    if (other == tile) other = static_cast<uint16_t>(other + 2);
    const uint32_t span = current.horizon + 300;
    // Offsets near the end append, earlier ones insert.
    uint32_t offset = uniform(0, 3) == 0 ? uniform(0, span) : uniform(current.horizon > 200 ? current.horizon - 200 : 0, span);
    const uint32_t kind = uniform(0, 9);
    bool placed = false;
    if (kind <= 2) {
      // Long messages, so that controls fall inside them.
      auto route = point_to_point(topology, tile, other, uniform(0, 1) == 0 ? uniform(1, 120) : uniform(200, 1500));
      placed = route && place_send(trial, route->sender_row, offset);
    } else if (kind <= 6) {
      // Counts 52 + 2 x column put the pointer on the teardown's cycle.
      const uint32_t count = uniform(0, 2) == 0 ? 52 + 2 * static_cast<uint32_t>(physical_column(topology.physical(tile)))
                                                : uniform(1, 100);
      auto route = point_to_point(topology, other, tile, count);
      ASSERT_TRUE(route);
      auto row = finalize_point_receiver(route->receiver_patch_index, route->receiver_row, topology.physical(other));
      ASSERT_TRUE(row);
      // Sometimes start exactly where the last stream ended.
      if (current.state && uniform(0, 2) == 0) {
        auto timing = receive_row_timing(*row, 0);
        if (timing && *timing->source <= current.state->stream_end) {
          offset = current.state->stream_end - *timing->source;
        }
      }
      placed = place_receive(trial, *row, offset, count);
    } else if (kind <= 7) {
      const uint32_t count = uniform(1, 80);
      const std::vector<uint16_t> receivers = {tile, static_cast<uint16_t>(other ^ 4)};
      auto route = multicast(topology, other, receivers, count, 0);
      ASSERT_TRUE(route || tile == (other ^ 4)) << route.error().message();
      if (!route) continue;
      placed = place_receive(trial, route->receiver_rows[0], offset, count);
    } else {
      const uint32_t count = uniform(64, 140);
      const std::vector<uint16_t> receivers = {tile, static_cast<uint16_t>(tile + 1)};
      auto route = paired_multicast(topology, other, receivers, count);
      if (!route) continue;  // coincident controls for this column
      const ExchangeRow& row = route->receiver_rows[uniform(0, 1)];
      // Sometimes continue the open paired format.
      if (current.state && current.state->format_end && uniform(0, 1) == 0) {
        auto timing = receive_row_timing(row, 0);
        if (timing && *timing->format_start <= *current.state->format_end) {
          offset = *current.state->format_end - *timing->format_start;
        }
      }
      placed = place_receive(trial, row, offset, count);
    }
    if (!placed) continue;

    auto scratch = build_scheduled_program(trial.senders, trial.receives, trial.horizon);
    const EncodingBase base{trial.base.get(), trial.base_rows, trial.base_events};
    auto resumed = build_scheduled_program(trial.senders, trial.receives, trial.horizon, base);
    ASSERT_EQ(scratch.has_value(), resumed.has_value()) << "seed " << seed << " step " << step;
    if (!scratch) {
      EXPECT_EQ(scratch.error(), resumed.error()) << "seed " << seed << " step " << step;
      ++stats.rejected;
      continue;
    }
    ASSERT_EQ(plain(resumed->words), plain(scratch->words)) << "seed " << seed << " step " << step;
    ASSERT_EQ(comparable(resumed->checkpoints), comparable(scratch->checkpoints)) << "seed " << seed << " step " << step;
    if (trial.base && trial.base->words.chunk_count() > 0 && resumed->words.chunk(0) == trial.base->words.chunk(0)) {
      ++stats.resumed_deep;
    }
    expect_decodes_to_schedule(trial, scratch->words);
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << seed << " step " << step;
      return;
    }
    ++stats.encoded;
    for (uint32_t w : scratch->words) {
      if (classify_word(w) == WordClass::PicSend) ++stats.pic_sends;
    }
    auto decoded = diagnose_plan_program(scratch->words);
    for (const auto& instruction : decoded->instructions) {
      const auto* send = std::get_if<PlanSend>(&instruction.operation);
      if (send && send->encoding == SendEncoding::PicPair) {
        ++stats.pairs;
        if (*send->send_control != 0) ++stats.sending_pairs;
      }
    }
    // Commit. Every other change is committed without keeping its encoding,
    // as a placement without validation does, so the next resumption starts
    // from an older base with counts lowered by several changes.
    current = std::move(trial);
    if (step % 2 == 0 || !current.base) {
      current.base = std::make_shared<EncodedSchedule>(std::move(*resumed));
      current.base_rows = current.senders.size();
      current.base_events = current.receives.size();
    }
  }
}

TEST(EncoderPropertyTest, RandomTileSchedulesDecodeBackAndResumeLikeFromScratch) {
  PropertyStats stats;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    run_random_schedule(seed, stats);
    if (HasFailure()) return;
  }
  // The generator must actually reach the interesting cases.
  EXPECT_GT(stats.encoded, 1000);
  EXPECT_GT(stats.rejected, 10);
  EXPECT_GT(stats.resumed_deep, 500);
  EXPECT_GT(stats.pairs, 100);
  EXPECT_GT(stats.sending_pairs, 100);
  EXPECT_GT(stats.pic_sends, 100);
  RecordProperty("encoded", stats.encoded);
  RecordProperty("rejected", stats.rejected);
  RecordProperty("resumed_deep", stats.resumed_deep);
  RecordProperty("pairs", stats.pairs);
  RecordProperty("sending_pairs", stats.sending_pairs);
  RecordProperty("pic_sends", stats.pic_sends);
}

}  // namespace
}  // namespace orvex::exchange
