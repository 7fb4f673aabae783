/*
 * Tests how exchange routes between tiles are assembled: point to point, multicast and paired
 * multicast. The route builders take a topology, logical tile numbers and a word count and give
 * back a sender row with its receiver rows, or an ExchangeError. Some tests compare raw words;
 * others pass the rows through sender_row_timing and receive_row_timing and compare cycles, which
 * ties the two sides together. Expected timings and directions come from physical tile numbers, so
 * logical numbers must be translated first. The failure tables also fix which error wins when
 * several apply, and a child process covers the log output.
 */
#include "exchange/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "exchange/instruction_words.h"
#include "exchange/row_timing.h"
#include "exchange/topology.h"
#include "runtime/log.h"
#include "runtime/log_settings.h"

namespace orvex::exchange {
namespace {

const Topology& q940() {
  static const Topology topology = Topology::q940();
  return topology;
}

std::vector<uint16_t> tiles(std::initializer_list<uint16_t> list) { return list; }

// The first ordered pair of Q940 tiles whose time to mux is `t`.
std::pair<uint16_t, uint16_t> tiles_with_time_to_mux(int32_t t) {
  const Topology& topology = q940();
  for (uint16_t a = 0; a < topology.tile_count(); ++a) {
    for (uint16_t b = 0; b < topology.tile_count(); ++b) {
      if (a != b && time_to_mux(topology.physical(a), topology.physical(b)) == t) return {a, b};
    }
  }
  ADD_FAILURE() << "no pair with time to mux " << t;
  return {0, 1};
}

// A delay word stores its cycles minus one, so 0x8b waits 140 cycles before the single send. On
// the other side the source select comes at cycle 113, the teardown one cycle later for the one
// word, and the pointer at 165, which is 52 cycles after the select. The last delay of 6 ends the
// row at 171.
TEST(PointToPointTest, OneWordFromTile0ToTile1) {
  auto route = point_to_point(q940(), 0, 1, 1);
  ASSERT_TRUE(route) << route.error().message();
  EXPECT_EQ(route->sender_row, (ExchangeRow{0x41800003, 0x40a0008b, 0x78000001, 0x43a00000, 0, 0, 0, 0, 0}));
  EXPECT_EQ(route->receiver_patch_index, 1u);
  EXPECT_EQ(route->receiver_row, (PointReceiverWords{0x41800003, 0x641c0000, 0x64000640, 0x60000000 + (50u << 19),
                                                     0x40a00005, 0x43a00000, 0, 0}));
}

TEST(PointToPointTest, SendWordsByCount) {
  struct Case {
    uint32_t count;
    std::vector<uint32_t> sends;  // the words after the leading delay, up to Return
  };
  // The first send word is an explicit send of up to 64 words, and an offset send carries the
  // rest: 65 splits into 64 and 1, and 4148 into 64 and 4084. The item count is stored minus one
  // from bit 21 up, so 63u << 21 means 64.
  const Case kCases[] = {
      {64, {0x7fe00001}},
      {65, {0x7fe00001, 0x70000001}},
      {128, {0x7fe00001, 0x70000000u + (63u << 21) + 1}},
      {4148, {0x7fe00001, offset_send_word(4084, 1)}},
  };
  for (const Case& c : kCases) {
    auto route = point_to_point(q940(), 0, 1, c.count);
    ASSERT_TRUE(route) << c.count;
    std::vector<uint32_t> sends;
    for (std::size_t i = 2; route->sender_row[i] != kReturnWord; ++i) sends.push_back(route->sender_row[i]);
    EXPECT_EQ(sends, c.sends) << c.count;
    auto timing = sender_row_timing(route->sender_row, 0);
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->send_end - timing->send_start, c.count);
  }
}

TEST(PointToPointTest, ReceiverRowsShortAndLong) {
  // Tile 0 to tile 1: receiver column 0.
  struct Case {
    uint32_t count;
    std::vector<uint32_t> body;  // after the source select
  };
  // The pointer comes 52 cycles after the source select, and the teardown comes count cycles after
  // it. At 51 the teardown is therefore first. At 52 both would share a cycle, so the teardown
  // goes one cycle later and the row equals that of 53. At 4148 the teardown is 4096 cycles after
  // the pointer, stored as 4095.
  const Case kCases[] = {
      {51, {0x64000640 + (50u << 14), pic_control_word(0, 0), delay_word(56)}},
      {52, {pic_control_word(51, 0), 0x64000640, 0x40a00038}},
      {53, {pic_control_word(51, 0), 0x64000640, 0x40a00038}},
      {4148, {pic_control_word(51, 0), xpic_control_word(4095, 0x640), 0x40a00038}},
  };
  for (const Case& c : kCases) {
    auto route = point_to_point(q940(), 0, 1, c.count);
    ASSERT_TRUE(route);
    const std::vector<uint32_t> body(route->receiver_row.begin() + 2, route->receiver_row.begin() + 5);
    EXPECT_EQ(body, c.body) << c.count;
    EXPECT_EQ(route->receiver_row[5], kReturnWord);
  }
}

TEST(PointToPointTest, SenderRowCoversTheReceiveWhenTheMuxIsLate) {
  // With a time to mux of 112 the send starts at once; a short send is
  // padded so that the row lasts until 106 cycles before the control.
  const auto [sender, receiver] = tiles_with_time_to_mux(112);
  // The leading delay is 112 minus the time to mux, here 0, so the send stands at index 1. Two
  // send cycles and a delay of 4 make 6, which is 112 - 106.
  auto route = point_to_point(q940(), sender, receiver, 2);
  ASSERT_TRUE(route);
  const uint32_t control = direction(q940().physical(sender), q940().physical(receiver));
  EXPECT_EQ(route->sender_row,
            (ExchangeRow{kRowEntryWord, explicit_send_word(2, control), delay_word(4), kReturnWord, 0, 0, 0, 0, 0}));
}

TEST(PointToPointTest, Failures) {
  // Two tiles whose time to mux exceeds 112.
  std::vector<uint16_t> late;
  for (uint16_t a = 0; a < 2048 && late.empty(); ++a) {
    for (uint16_t b = 0; b < 2048; ++b) {
      if (a != b && time_to_mux(a, b) >= 113) {
        late = {a, b};
        break;
      }
    }
  }
  ASSERT_FALSE(late.empty());
  // The two physical numbers become logical tiles 0 and 1 of their own topology. With a time to
  // mux of 113 or more the send would have to start before cycle 0.
  auto late_topology = Topology::create(late);
  ASSERT_TRUE(late_topology);

  struct Case {
    const Topology* topology;
    uint16_t sender;
    uint16_t receiver;
    uint32_t count;
    ExchangeError error;
  };
  // The refused counts lie one step outside 1 to 4148. With 5 and 5 the count error wins over the
  // duplicate, and with 1472 and 1473 the sender is the one reported.
  const Case kCases[] = {
      {&q940(), 0, 1, 0, ExchangeError::count(0)},
      {&q940(), 0, 1, 4149, ExchangeError::count(4149)},
      // Checked before the tiles and before any timing.
      {&q940(), 5, 5, 4149, ExchangeError::count(4149)},
      {&q940(), 5, 5, 1, ExchangeError::duplicate_tile()},
      {&q940(), 1472, 1473, 1, ExchangeError::tile(1472)},
      {&q940(), 0, 1472, 1, ExchangeError::tile(1472)},
      {&*late_topology, 0, 1, 1, ExchangeError::schedule(ScheduleRule::SenderDelay)},
  };
  for (const Case& c : kCases) {
    auto route = point_to_point(*c.topology, c.sender, c.receiver, c.count);
    ASSERT_FALSE(route) << c.error.message();
    EXPECT_EQ(route.error(), c.error) << route.error().message();
  }
  EXPECT_TRUE(point_to_point(q940(), 0, 1, 4148));
}

// The start is the schedule offset plus the wait that keeps the earliest receiver's select from
// falling before the sync: 7 + 0 for a time to mux of 19, and 0 + 31 for -31.
TEST(MulticastTest, StartFollowsTheEarliestReceiver) {
  // 46 -> 0 has time to mux 19: the send starts at the schedule offset.
  auto late = multicast(q940(), 46, tiles({0}), 100, 7);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->sender_row[1], delay_word(7));
  // 0 -> 2 has time to mux -31: the send waits 31 cycles after the sync.
  auto early = multicast(q940(), 0, tiles({2}), 100, 0);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->sender_row[1], 0x40a0001eu);
  auto timing = sender_row_timing(early->sender_row, 0);
  EXPECT_EQ(timing->send_start, 31u);
}

// Time to mux 19 puts the source select at cycle 20, the teardown two words later at 22 and the
// pointer at 72, again 52 after the select. The send needs no leading delay, so it stands at index
// 1. The pointer value 0x14000 counts words, which makes byte address 0x50000.
TEST(MulticastTest, TwoWordsFromTile46ToTile0) {
  auto route = multicast(q940(), 46, tiles({0}), 2, 0);
  ASSERT_TRUE(route);
  const uint32_t control = direction(1409, 0);
  EXPECT_EQ(control, 2u);
  EXPECT_EQ(route->sender_row, (ExchangeRow{0x41800003, 0x78200000 + control, 0x40a00003, 0x43a00000, 0, 0, 0, 0, 0}));
  ASSERT_EQ(route->receiver_rows.size(), 1u);
  EXPECT_EQ(route->receiver_rows[0],
            (ExchangeRow{0x41800003, xpic_control_word(19, 1409), xpic_control_word(1, 0x640),
                         pic_control_word(49, 0x14000), delay_word(7), 0x43a00000, 0, 0, 0}));
}

// A sender may be one of its own receivers as long as there is another one; alone it is refused as
// a receiver set.
TEST(MulticastTest, SenderAmongSeveralReceiversSelectsItself) {
  auto route = multicast(q940(), 5, tiles({5, 700}), 10, 0);
  ASSERT_TRUE(route) << route.error().message();
  ASSERT_EQ(route->receiver_rows.size(), 2u);
  const uint16_t s = q940().physical(5);
  for (const ExchangeRow& row : route->receiver_rows) {
    EXPECT_EQ(xpic_control_value(row[1]), s % 8192u);
    auto timing = receive_row_timing(row, 0);
    ASSERT_TRUE(timing) << timing.error().message();
    EXPECT_FALSE(timing->paired);
  }
  // Several receivers send in both directions.
  EXPECT_EQ(send_control(route->sender_row[2]), 3u);
  // Each receiver's source select comes its time to mux after the send starts.
  auto sender = sender_row_timing(route->sender_row, 0);
  for (std::size_t i = 0; i < 2; ++i) {
    auto receiver = receive_row_timing(route->receiver_rows[i], 0);
    const uint16_t r = q940().physical(i == 0 ? 5 : 700);
    EXPECT_EQ(int64_t{*receiver->source}, int64_t{sender->send_start} + time_to_mux(s, r) + 1);
  }
}

TEST(MulticastTest, Failures) {
  struct Case {
    uint16_t sender;
    std::vector<uint16_t> receivers;
    uint32_t count;
    uint32_t offset;
    ExchangeError error;
  };
  // For tile 2 the start is offset + 31 and may reach 4095: offset 4065 gives 4096 and fails, and
  // the largest uint32_t must fail too instead of wrapping round to 30. From 46 to 0 the start at
  // 4080 is within range, but the source select at 4080 + 19 + 1 = 4100 is not.
  const Case kCases[] = {
      {0, {1}, 0, 0, ExchangeError::count(0)},
      {0, {1}, 4149, 0, ExchangeError::count(4149)},
      {1472, {1}, 1, 0, ExchangeError::tile(1472)},
      {0, {}, 1, 0, ExchangeError::receiver_set()},
      {0, {0}, 1, 0, ExchangeError::receiver_set()},
      {0, {1, 2, 1}, 1, 0, ExchangeError::receiver_set()},
      {0, {1, 1472}, 1, 0, ExchangeError::receiver_set()},
      {0, {2}, 1, 4096 - 31, ExchangeError::schedule(ScheduleRule::MulticastStartCycle)},
      {0, {2}, 1, std::numeric_limits<uint32_t>::max(), ExchangeError::schedule(ScheduleRule::MulticastStartCycle)},
      {46, {0}, 1, 4080, ExchangeError::schedule(ScheduleRule::MulticastReceiveCycle)},
  };
  for (const Case& c : kCases) {
    auto route = multicast(q940(), c.sender, c.receivers, c.count, c.offset);
    ASSERT_FALSE(route) << c.error.message();
    EXPECT_EQ(route.error(), c.error) << route.error().message();
  }
  EXPECT_TRUE(multicast(q940(), 0, tiles({2}), 1, 4096 - 32));
  EXPECT_TRUE(multicast(q940(), 0, tiles({0, 1}), 4148, 0));
}

TEST(PairedMulticastTest, OneReceiverOfEachPairDrivesTheMultiplexer) {
  for (const std::vector<uint16_t>& receivers : {tiles({2, 3}), tiles({901, 900, 4, 5})}) {
    auto route = paired_multicast(q940(), 0, receivers, 100);
    ASSERT_TRUE(route) << route.error().message();
    ASSERT_EQ(route->receiver_rows.size(), receivers.size());
    int with_source = 0;
    for (const ExchangeRow& row : route->receiver_rows) {
      auto timing = receive_row_timing(row, 0);
      ASSERT_TRUE(timing) << timing.error().message();
      EXPECT_TRUE(timing->paired);
      EXPECT_TRUE(timing->pointer);
      EXPECT_EQ(*timing->format_end - *timing->format_start, 100u);
      EXPECT_EQ(*timing->pointer, *timing->format_start + 2);
      if (timing->source) {
        ++with_source;
        EXPECT_EQ(*timing->teardown - *timing->source, 100u);
      }
    }
    EXPECT_EQ(with_source * 2, static_cast<int>(receivers.size()));
    // A paired send adds 4 to the direction bits. A single pair lies in one direction, so its
    // first receiver decides; the two pairs here need both directions, 4 + 3 = 7.
    const uint32_t control = receivers.size() == 2 ? 4 + direction(0, q940().physical(receivers[0])) : 7;
    for (uint32_t word : route->sender_row) {
      const WordClass cls = classify_word(word);
      if (cls == WordClass::ExplicitSend || cls == WordClass::OffsetSend) {
        EXPECT_EQ(send_control(word), control);
      }
    }
  }
}

// Partners differ by 2 in their physical numbers, so the XOR yields the sender for a receiver with
// bit 1 clear and the sender's partner for one with it set. 0x2000 marks the select as paired.
// Only one of the two rows holds such a select, hence the test on the event kind.
TEST(PairedMulticastTest, SourceSelectNamesTheSenderOfTheReceiversHalf) {
  auto route = paired_multicast(q940(), 0, tiles({2, 3}), 64);
  ASSERT_TRUE(route);
  const uint16_t a = q940().physical(0);
  for (std::size_t i = 0; i < 2; ++i) {
    auto timing = receive_row_timing(route->receiver_rows[i], 0);
    const uint16_t b = q940().physical(i == 0 ? 2 : 3);
    for (const ReceiveEvent& event : timing->events) {
      if (event.kind == receive_kind::kPairedSource) {
        EXPECT_EQ(xpic_control_value(event.word), 0x2000u + ((a % 8192u) ^ (b & 2u)));
      }
    }
  }
}

TEST(PairedMulticastTest, Failures) {
  // Three tiles leave tile 2 without its partner 3, so it cannot be a paired sender.
  auto three = Topology::q940_prefix(3);
  ASSERT_TRUE(three);
  struct Case {
    const Topology* topology;
    uint16_t sender;
    std::vector<uint16_t> receivers;
    uint32_t count;
    ExchangeError error;
  };
  // Receivers must come as whole pairs without repeats, and neither the sender nor its partner may
  // be among them. In the last case receivers 0 and 1 are proper partners, so the error names the
  // sender.
  const Case kCases[] = {
      {&q940(), 0, {2, 3}, 63, ExchangeError::count(63)},
      {&q940(), 0, {2, 3}, 4149, ExchangeError::count(4149)},
      {&q940(), 0, {}, 64, ExchangeError::receiver_set()},
      {&q940(), 0, {2, 3, 4}, 64, ExchangeError::receiver_set()},
      {&q940(), 0, {2, 2}, 64, ExchangeError::receiver_set()},
      {&q940(), 0, {0, 2}, 64, ExchangeError::receiver_set()},
      {&q940(), 0, {1, 2}, 64, ExchangeError::receiver_set()},   // the sender's own partner
      {&q940(), 0, {2, 4}, 64, ExchangeError::receiver_set()},   // not partners of each other
      {&q940(), 0, {2, 1472}, 64, ExchangeError::receiver_set()},
      {&q940(), 1472, {2, 3}, 64, ExchangeError::tile(1472)},
      {&*three, 2, {0, 1}, 64, ExchangeError::tile(2)},  // a sender without a partner
  };
  for (const Case& c : kCases) {
    auto route = paired_multicast(*c.topology, c.sender, c.receivers, c.count);
    ASSERT_FALSE(route) << c.error.message();
    EXPECT_EQ(route.error(), c.error) << route.error().message();
  }
}

// A route assembled into storage that held another route, larger or
// smaller, plain or paired, is the route assembled afresh.
TEST(MulticastIntoTest, ReusedStorageGivesTheFreshRoute) {
  // Kept across the cases on purpose: the receivers go from 4 to 1, back up to 4, then to 2 and 1,
  // and a row left from the case before would show as a difference.
  MulticastExchange reused;
  struct Case {
    uint16_t sender;
    std::vector<uint16_t> receivers;
    uint32_t count;
    bool paired;
  };
  const Case kCases[] = {
      {5, tiles({5, 700, 12, 13}), 10, false},
      {46, tiles({0}), 2, false},
      {0, tiles({901, 900, 4, 5}), 100, true},
      {0, tiles({2, 3}), 64, true},
      {0, tiles({2}), 100, false},
  };
  for (const Case& c : kCases) {
    if (c.paired) {
      ASSERT_TRUE(paired_multicast_into(q940(), c.sender, c.receivers, c.count, reused));
      EXPECT_EQ(reused, *paired_multicast(q940(), c.sender, c.receivers, c.count)) << c.receivers.size();
    } else {
      ASSERT_TRUE(multicast_into(q940(), c.sender, c.receivers, c.count, 0, reused));
      EXPECT_EQ(reused, *multicast(q940(), c.sender, c.receivers, c.count, 0)) << c.receivers.size();
    }
  }
}

TEST(PairedReceiverRowTest, Failures) {
  // Receiver 900 (column 22 or so) with the source receiver of the pair.
  const uint16_t a = q940().physical(0);
  uint16_t source_receiver = 0;
  // Of two partners, the one with the smaller time to mux is taken as the holder of the source
  // select. The partner of physical tile b is b ^ 2.
  for (uint16_t r : {900, 901}) {
    const uint16_t b = q940().physical(r);
    if (time_to_mux(a, b) < time_to_mux(a, static_cast<uint16_t>(b ^ 2))) source_receiver = r;
  }
  const uint32_t column = static_cast<uint32_t>(physical_column(q940().physical(source_receiver)));
  // A receiver whose pair the data reaches before the send starts.
  uint16_t early = 0;
  for (uint16_t r = 2; r < 1472 && early == 0; ++r) {
    const uint16_t b = q940().physical(r);
    if (std::max(time_to_mux(a, b), time_to_mux(a, static_cast<uint16_t>(b ^ 2))) < 0) early = r;
  }
  ASSERT_NE(early, 0);
  struct Case {
    uint16_t receiver;
    uint32_t count;
    int32_t pair_base;
    ExchangeError error;
  };
  // The count limits of paired_multicast do not apply here, so 51 + 2 * column and 3000000 reach
  // the timing rules. The teardown follows the select by count cycles, so a count equal to the
  // distance from select to format start makes the two collide; for column 22 that would be 95.
  const Case kCases[] = {
      {1472, 64, -200, ExchangeError::tile(1472)},
      {early, 64, 1000, ExchangeError::schedule(ScheduleRule::PairedSourceTiming)},
      // The teardown would fall on the format start.
      {source_receiver, 51 + 2 * column, -200, ExchangeError::schedule(ScheduleRule::PairedReceiveCoincidentControls)},
      {source_receiver, std::numeric_limits<uint32_t>::max() - 100, -200,
       ExchangeError::schedule(ScheduleRule::PairedReceiveHorizonOverflow)},
      // Long waits need delay words that do not fit nine words.
      {source_receiver, 3000000, -200, ExchangeError::schedule(ScheduleRule::PairedReceiveRowCapacity)},
  };
  for (const Case& c : kCases) {
    auto row = paired_receiver_row(q940(), 0, c.receiver, c.count, c.pair_base);
    ASSERT_FALSE(row) << c.error.message();
    EXPECT_EQ(row.error(), c.error) << row.error().message();
  }
  auto sender_out = paired_receiver_row(q940(), 1472, 2, 64, 1);
  ASSERT_FALSE(sender_out);
  EXPECT_EQ(sender_out.error(), ExchangeError::tile(1472));
}

// Logging installs a process-wide logger once, so it runs in a child process.
TEST(RoutesLogTest, AssembledRoutesAreLoggedAtDebugLevel) {
  // EXPECT_EXIT matches its pattern against the child's stderr, so the captured stdout is copied
  // there. Code 2 means that the logger could not be installed. Code 0 needs three routes, one
  // refusal and exactly three lines, which shows that the refusal logged nothing. The paired route
  // logs the same message as the plain multicast.
  EXPECT_EXIT(
      {
        log::LogSettings settings;
        settings.filter = *log::LogFilter::parse("orvex_exchange=debug");
        settings.format = log::LogFormat::Json;
        testing::internal::CaptureStdout();
        if (!log::install_logger(settings)) std::exit(2);
        auto p2p = point_to_point(q940(), 0, 1, 3);
        auto m = multicast(q940(), 0, tiles({2, 3}), 70, 0);
        auto failed = point_to_point(q940(), 0, 0, 3);  // nothing is logged for a failure
        auto paired = paired_multicast(q940(), 0, tiles({2, 3}), 70);
        const std::string out = testing::internal::GetCapturedStdout();
        std::fputs(out.c_str(), stderr);
        const bool three_lines = std::count(out.begin(), out.end(), '\n') == 3;
        std::exit(p2p && m && !failed && paired && three_lines ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "assembled point-to-point exchange.*\"sender_logical\":0.*\"receiver_logical\":1.*\"count\":3.*\n"
      ".*assembled multicast exchange.*\"receiver_logical\":\\[2,3\\].*\"count\":70.*\"schedule_offset\":0.*\n"
      ".*assembled multicast exchange");
}

}  // namespace
}  // namespace orvex::exchange
