#include "exchange/tile_program_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Searches keep agreeing with the walk while messages are inserted before,
// inside and after a tail that an earlier search found packed, on copies of
// the schedule, and after a message added past `insert_sender`.
TEST(TileProgramScheduleTest, LastOfPackedRunFollowsInsertedMessages) {
  std::mt19937 random(11);
  const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  TileProgramSchedule tile;
  std::vector<ScheduledSenderRow> rows;
  const auto walk = [&](std::size_t i, uint32_t room) {
    while (i + 1 < rows.size() && rows[i + 1].start - rows[i].end < room) ++i;
    return i;
  };
  const auto insert = [&](std::size_t position, ScheduledSenderRow row) {
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(position), row);
    tile.insert_sender(position, row);
  };
  for (int step = 0; step < 6000; ++step) {
    const uint32_t op = below(10);
    if (rows.empty() || op < 4) {
      // Appended: mostly back to back, sometimes after a long idle stretch.
      const uint32_t from = rows.empty() ? 40 : rows.back().end;
      const uint32_t start = from + (below(16) == 0 ? below(20) : 0);
      const ScheduledSenderRow row{{}, start, start + 1 + below(4)};
      if (step % 997 == 0) {
        rows.push_back(row);
        tile.senders.push(row);  // past `insert_sender`
      } else {
        insert(rows.size(), row);
      }
    } else if (op < 6) {
      // Into an idle stretch of at least two cycles, or before the first.
      const std::size_t k = below(static_cast<uint32_t>(rows.size()));
      const uint32_t from = k == 0 ? 0 : rows[k - 1].end;
      if (rows[k].start >= from + 2) {
        const uint32_t end = rows[k].start - (rows[k].start >= from + 3 ? below(2) : 0);
        insert(k, ScheduledSenderRow{{}, from + 1, end});
      }
    } else {
      // Mostly near the end, where the searches of a growing schedule look.
      const uint32_t n = static_cast<uint32_t>(rows.size());
      const std::size_t i = below(3) == 0 || n <= 40 ? below(n) : n - 1 - below(40);
      const uint32_t room = below(14);
      ASSERT_EQ(tile.last_of_packed_run(i, room), walk(i, room)) << "step " << step << " message " << i;
      if (op == 9) tile = TileProgramSchedule(tile);
    }
  }
  ASSERT_GT(tile.senders.chunk_count(), 20u);

  // A search that passes the stretches between chunks keeps the longest in
  // mind, whether it follows the first chunk or a later one.
  constexpr std::size_t kChunk = Chunked<ScheduledSenderRow>::kChunkSize;
  for (const auto& [first, second] : {std::pair(5u, 3u), std::pair(3u, 5u)}) {
    TileProgramSchedule packed;
    uint32_t cycle = 0;
    for (std::size_t k = 0; k < 4 * kChunk; ++k) {
      if (k == kChunk) cycle += first;
      if (k == 2 * kChunk) cycle += second;
      packed.insert_sender(k, ScheduledSenderRow{{}, cycle, cycle + 2});
      cycle += 2;
    }
    EXPECT_EQ(packed.last_of_packed_run(0, 6), 4 * kChunk - 1);
    EXPECT_EQ(packed.last_of_packed_run(1, 5), first == 5 ? kChunk - 1 : 2 * kChunk - 1);
    EXPECT_EQ(packed.last_of_packed_run(2 * kChunk, 1), 4 * kChunk - 1);
  }
}

}  // namespace
}  // namespace orvex::exchange
