#include "exchange/tile_program_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "exchange/instruction_words.h"

namespace orvex::exchange {
namespace {

ReceiveEvent xpic_event(uint32_t cycle, uint32_t value) {
  return {cycle, xpic_control_word(0, value), xpic_kind_code(value)};
}

std::vector<uint32_t> words_of(const EncodedSchedule& encoded) { return {encoded.words.begin(), encoded.words.end()}; }

TEST(TileProgramScheduleTest, EncodingIsCachedAndSharedByCopies) {
  TileProgramSchedule tile;
  tile.horizon = 10;
  const uint64_t runs = TileProgramSchedule::encoding_runs();
  auto first = tile.encoded();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(words_of(**first), (std::vector<uint32_t>{0x40a00009, kReturnWord}));
  EXPECT_EQ(TileProgramSchedule::encoding_runs(), runs + 1);

  auto again = tile.encoded();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);  // the same shared encoding
  const TileProgramSchedule copy = tile;
  EXPECT_EQ(copy.cached_encoding(), *first);
  EXPECT_EQ(TileProgramSchedule::encoding_runs(), runs + 1);
}

TEST(TileProgramScheduleTest, InvalidationTurnsTheCacheIntoTheBase) {
  TileProgramSchedule tile;
  tile.receives.push(xpic_event(5, 7));
  tile.receives.push(xpic_event(9, 0x640));
  tile.horizon = 12;
  auto encoded = tile.encoded();
  ASSERT_TRUE(encoded) << encoded.error().message();

  tile.invalidate_encoding();
  EXPECT_EQ(tile.cached_encoding(), nullptr);
  EXPECT_EQ(tile.base, *encoded);
  EXPECT_EQ(tile.base_receive_events, 2u);
  EXPECT_EQ(tile.base_sender_rows, 0u);
  tile.lower_base_receive_events(1);
  tile.lower_base_receive_events(2);  // never raised
  EXPECT_EQ(tile.base_receive_events, 1u);

  // Without a cached encoding, the base and its counts stay.
  tile.invalidate_encoding();
  EXPECT_EQ(tile.base, *encoded);
  EXPECT_EQ(tile.base_receive_events, 1u);
}

TEST(TileProgramScheduleTest, AnEncodingErrorIsNotCached) {
  TileProgramSchedule tile;
  tile.receives.push(xpic_event(5, 7));
  tile.horizon = 3;  // the control lies beyond the horizon
  const uint64_t runs = TileProgramSchedule::encoding_runs();
  auto failed = tile.encoded();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ExchangeError::schedule(ScheduleRule::PlanDelayOrder));
  EXPECT_EQ(tile.cached_encoding(), nullptr);
  tile.horizon = 6;
  auto fixed = tile.encoded();
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(TileProgramSchedule::encoding_runs(), runs + 2);
}

TEST(TileProgramScheduleTest, BinarySearches) {
  TileProgramSchedule tile;
  tile.senders.push(ScheduledSenderRow{{}, 10, 20});
  tile.senders.push(ScheduledSenderRow{{}, 30, 40});
  for (uint32_t c : {5u, 10u, 10u, 31u}) tile.receives.push(xpic_event(c, 7));
  EXPECT_EQ(tile.first_sender_starting_from(10), 0u);
  EXPECT_EQ(tile.first_sender_starting_from(11), 1u);
  EXPECT_EQ(tile.first_sender_starting_from(31), 2u);
  EXPECT_EQ(tile.first_sender_ending_after(19), 0u);
  EXPECT_EQ(tile.first_sender_ending_after(20), 1u);
  EXPECT_EQ(tile.first_sender_ending_after(40), 2u);
  EXPECT_EQ(tile.first_receive_from(10), 1u);
  EXPECT_EQ(tile.first_receive_after(10), 3u);
  EXPECT_EQ(tile.first_receive_after(31), 4u);
}

TEST(TileProgramScheduleTest, BinarySearchesOverManyChunksAgreeWithAScan) {
  // Several chunks, runs of equal cycles across chunk boundaries.
  TileProgramSchedule tile;
  std::vector<uint32_t> cycles;
  for (uint32_t i = 0; i < 400; ++i) cycles.push_back(3 * (i / 3) + (i % 7 == 0 ? 0 : 1));
  std::sort(cycles.begin(), cycles.end());
  for (const uint32_t c : cycles) tile.receives.push(xpic_event(c, 7));
  for (uint32_t i = 0; i < 300; ++i) tile.senders.push(ScheduledSenderRow{{}, 5 * i, 5 * i + 3});
  ASSERT_GT(tile.receives.chunk_count(), 3u);
  auto scan = [](std::size_t n, auto&& before) {
    std::size_t i = 0;
    while (i < n && before(i)) ++i;
    return i;
  };
  for (uint32_t c = 0; c < 1600; ++c) {
    EXPECT_EQ(tile.first_receive_from(c), scan(cycles.size(), [&](std::size_t i) { return cycles[i] < c; })) << c;
    EXPECT_EQ(tile.first_receive_after(c), scan(cycles.size(), [&](std::size_t i) { return cycles[i] <= c; })) << c;
    EXPECT_EQ(tile.first_sender_starting_from(c), scan(300, [&](std::size_t i) { return 5 * i < c; })) << c;
    EXPECT_EQ(tile.first_sender_ending_after(c), scan(300, [&](std::size_t i) { return 5 * i + 3 <= c; })) << c;
  }
  const TileProgramSchedule empty;
  EXPECT_EQ(empty.first_receive_from(0), 0u);
  EXPECT_EQ(empty.first_sender_ending_after(7), 0u);
}

// The last message of a packed run agrees with a walk from message to
// message, for runs inside a chunk, across chunk boundaries and over whole
// chunks.
TEST(TileProgramScheduleTest, LastOfPackedRunAgreesWithAWalk) {
  TileProgramSchedule tile;
  std::vector<ScheduledSenderRow> rows;
  uint32_t cycle = 0;
  for (uint32_t i = 0; i < 700; ++i) {
    // Mostly back to back; idle stretches of 1 to 9 cycles now and then,
    // none at all between messages 200 and 600.
    const bool packed = i >= 200 && i < 600;
    cycle += packed || i % 13 != 0 ? 0 : 1 + i % 9;
    const uint32_t length = 1 + i % 5;
    rows.push_back(ScheduledSenderRow{{}, cycle, cycle + length});
    cycle += length;
  }
  for (const ScheduledSenderRow& row : rows) tile.senders.push(row);
  ASSERT_GT(tile.senders.chunk_count(), 4u);
  const auto walk = [&](std::size_t i, uint32_t room) {
    while (i + 1 < rows.size() && rows[i + 1].start - rows[i].end < room) ++i;
    return i;
  };
  for (std::size_t i = 0; i < rows.size(); i += 7) {
    for (const uint32_t room : {0u, 1u, 2u, 5u, 9u, 10u}) {
      EXPECT_EQ(tile.last_of_packed_run(i, room), walk(i, room)) << "message " << i << " room " << room;
    }
  }
}

}  // namespace
}  // namespace orvex::exchange
