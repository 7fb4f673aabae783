#include "codegen/order/repair.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/pending_fixture.h"
#include "runtime/log.h"
#include "runtime/log_settings.h"

namespace orvex::codegen {
namespace {

using testing::build_problem;
using testing::make_pending;

using Order = std::vector<size_t>;

Order identity(size_t n) {
  Order order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

TEST(RepairReadyTest, EachFieldDecidesInTurn) {
  const RepairReady base{4, 100, 4, 1, false, 50, 10, 10};
  struct Case {
    const char* name;
    RepairReady better;
  };
  // Each case is better than `base` in one field and worse in every later one.
  const Case kCases[] = {
      {"lead bucket", {3, 200, 9, 0, false, 0, 99, 99}},
      {"start", {4, 99, 9, 0, false, 0, 99, 99}},
      {"bucket", {4, 100, 3, 0, false, 0, 99, 99}},
      {"continued receives", {4, 100, 4, 2, false, 0, 99, 99}},
      {"neighbourhood", {4, 100, 4, 1, true, 0, 99, 99}},
      {"remaining load", {4, 100, 4, 1, false, 51, 99, 99}},
      {"position", {4, 100, 4, 1, false, 50, 9, 99}},
      {"transfer", {4, 100, 4, 1, false, 50, 10, 9}},
  };
  for (const Case& c : kCases) {
    EXPECT_GT(c.better, base) << c.name;
    EXPECT_LT(base, c.better) << c.name;
    EXPECT_NE(c.better, base) << c.name;
  }
  EXPECT_EQ(base, base);
}

// Nine transfers give buckets of three positions.
TEST(RepairGroupTest, HeadIsSmallestBucketThenNeighbourhoodThenPosition) {
  std::vector<PendingTransfer> pending;
  for (uint32_t i = 0; i < 9; ++i) pending.push_back(make_pending(0, {{1, 0x100 * i}}, 4, 0x100 * i));
  const SchedulingProblem problem = build_problem(pending, 2);
  const size_t a = 0, b = 1;
  std::vector<bool> neighborhood(9, false);
  neighborhood[b] = true;
  struct Case {
    size_t a_position;
    size_t head;
  };
  const Case kCases[] = {{3, b}, {2, a}};  // b sits at position 5 (bucket 1)
  for (const Case& c : kCases) {
    Order order(9);
    order[c.a_position] = a;
    order[5] = b;
    size_t next = 2;
    for (size_t i = 0; i < 9; ++i) {
      if (i != c.a_position && i != 5) order[i] = next++;
    }
    const RepairState state(problem, order, neighborhood, true);
    ASSERT_EQ(state.bucket_width, 3u);
    RepairGroup group;
    group.ready.insert(state.static_key(a));
    group.ready.insert(state.static_key(b));
    EXPECT_EQ(group.ready.rbegin()->transfer, c.head);
    const std::optional<RepairReady> best = group.best(state);
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->transfer, c.head);
  }
  const Order order = identity(9);
  EXPECT_FALSE(RepairGroup{}.best(RepairState(problem, order, neighborhood, true)).has_value());
}

TEST(RepairStateTest, CommitAdvancesClocksByItems) {
  std::vector<PendingTransfer> pending = {
      make_pending(0, {{2, 0x1000}, {3, 0x2000}}, 128),
      make_pending(4, {{5, 0xFFFFFE00}}, 128),
  };
  pending[0].width = snapshot::ExchangeItemWidth::Paired64;
  pending[0].paired_tile = 1;
  const SchedulingProblem problem = build_problem(pending, 6);
  const Order order = identity(2);
  RepairState state(problem, order, {false, false}, true);
  EXPECT_EQ(state.remaining_load, (std::vector<uint64_t>{64, 64, 64, 64, 128, 128}));

  ASSERT_TRUE(state.commit(0, 10));  // 64 items
  EXPECT_EQ(state.send_free, (std::vector<uint32_t>{74, 74, 0, 0, 0, 0}));
  EXPECT_EQ(state.receive_free, (std::vector<uint32_t>{0, 0, 74, 74, 0, 0}));
  EXPECT_EQ(state.next_receive_address[2], 0x1000u + 512);
  EXPECT_EQ(state.next_receive_address[3], 0x2000u + 512);

  ASSERT_TRUE(state.commit(1, 0));  // 128 items; the next receive address would pass 2^32
  EXPECT_EQ(state.send_free[4], 128u);
  EXPECT_EQ(state.receive_free[5], 128u);
  EXPECT_EQ(state.next_receive_address[5], std::nullopt);
  EXPECT_EQ(state.remaining_load, (std::vector<uint64_t>{0, 0, 0, 0, 0, 0}));

  EXPECT_FALSE(state.commit(1, 0xFFFFFFFF - 127));  // the end cycle would pass 2^32
}

TEST(RepairStateTest, ReadyRatingFollowsTheClocks) {
  const std::vector<PendingTransfer> pending = {
      make_pending(0, {{7, 4096}}, 16),
      make_pending(1, {{7, 4160}, {2, 0}}, 16),
  };
  const SchedulingProblem problem = build_problem(pending, 8);
  const Order order = {1, 0};
  RepairState state(problem, order, {false, true}, true);
  ASSERT_TRUE(state.commit(0, 5));
  const RepairReady r = repair_ready(1, state);
  EXPECT_EQ(r.start, 21u);
  EXPECT_EQ(r.continued_receives, 1u);
  EXPECT_EQ(r.remaining_load, 16u + 16u + 16u);  // tile 7 still carries transfer 1
  EXPECT_EQ(r.position, 0u);
  EXPECT_EQ(r.bucket, 0u);
  EXPECT_EQ(r.lead_bucket, 0u);
  EXPECT_TRUE(r.in_neighborhood);
  EXPECT_EQ(r.transfer, 1u);
}

// Transfers 0..2 form one group sending 16 words from tile 0 to tile 7;
// transfers 3..8 are independent fillers on other tiles.
std::vector<PendingTransfer> continuation_phase() {
  std::vector<PendingTransfer> pending = {
      make_pending(0, {{7, 4096}}, 16, 0x000),
      make_pending(0, {{7, 8192}}, 16, 0x100),
      make_pending(0, {{7, 4160}}, 16, 0x200),
  };
  for (uint16_t k = 0; k < 6; ++k) pending.push_back(make_pending(10 + k, {{static_cast<uint16_t>(16 + k), 0}}, 16));
  return pending;
}

TEST(RepairGroupTest, PrefersTheTransferContinuingAReceiveStream) {
  const std::vector<PendingTransfer> pending = continuation_phase();
  const SchedulingProblem problem = build_problem(pending, 22);
  const Order order = identity(9);
  RepairState state(problem, order, std::vector<bool>(9, false), true);
  RepairGroup group;
  for (size_t t = 0; t < 3; ++t) {
    group.by_destination[{7, pending[t].destinations[0].address}].push_back(t);
  }
  ASSERT_TRUE(state.commit(0, 0));
  EXPECT_EQ(state.next_receive_address[7], 4160u);
  group.ready.insert(state.static_key(1));
  group.ready.insert(state.static_key(2));
  const std::optional<RepairReady> best = group.best(state);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->transfer, 2u);
  EXPECT_EQ(best->continued_receives, 1u);
  EXPECT_EQ(best->start, 16u);
}

TEST(RepairOrderTest, LocalKeepsBucketsBroaderStartsEarliest) {
  const std::vector<PendingTransfer> pending = continuation_phase();
  const SchedulingProblem problem = build_problem(pending, 22);
  const std::vector<bool> none(9, false);
  // Local: bucket 0 (transfers 0..2) first, with the continuing transfer 2
  // before 1.
  EXPECT_EQ(repair_order(problem, identity(9), none, true), (Order{0, 2, 1, 3, 4, 5, 6, 7, 8}));
  // Broader: the fillers can start at cycle 0, the rest of the group only at 16.
  EXPECT_EQ(repair_order(problem, identity(9), none, false), (Order{0, 3, 4, 5, 6, 7, 8, 2, 1}));
}

TEST(RepairOrderTest, NeighbourhoodBreaksTiesWithinABucket) {
  // Four independent equal transfers in one bucket of width 2 (n = 4).
  const std::vector<PendingTransfer> pending = {
      make_pending(0, {{1, 0}}, 8), make_pending(2, {{3, 0}}, 8), make_pending(4, {{5, 0}}, 8), make_pending(6, {{7, 0}}, 8)};
  const SchedulingProblem problem = build_problem(pending, 8);
  EXPECT_EQ(repair_order(problem, identity(4), {false, true, false, false}, false), (Order{1, 0, 2, 3}));
  EXPECT_EQ(repair_order(problem, identity(4), {false, false, false, true}, false), (Order{0, 1, 3, 2}));
}

TEST(RepairOrderTest, TransfersThatNeverBecomeReadyKeepTheCurrentOrder) {
  const std::vector<PendingTransfer> pending = {make_pending(0, {{1, 0}}, 4), make_pending(2, {{3, 0}}, 4), make_pending(4, {{5, 0}}, 4)};
  SchedulingProblem problem = build_problem(pending, 6);
  problem.predecessors = {{}, {2}, {1}};
  problem.successors = {{}, {2}, {1}};
  const Order current = {2, 0, 1};
  EXPECT_EQ(repair_order(problem, current, {false, false, false}, true), current);
  EXPECT_EQ(repair_order(problem, current, {false, false, false}, false), current);
}

TEST(RepairOrderTest, BroaderBudget) {
  EXPECT_EQ(broader_repair_budget(10000), 80000u);
  EXPECT_EQ(broader_repair_budget(100), 65536u);
  EXPECT_EQ(broader_repair_budget(8192), 65536u);
  EXPECT_EQ(broader_repair_budget(8193), 65544u);
}

// Whatever the rating picks, a finished repair is a permutation that respects
// every dependency, and it is deterministic.
TEST(RepairOrderTest, ResultRespectsDependencies) {
  std::mt19937 rng(7);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 10; ++round) {
    const uint16_t tiles = 6;
    std::vector<PendingTransfer> pending;
    for (int i = 0; i < 200; ++i) {
      const uint16_t source = static_cast<uint16_t>(pick(tiles));
      std::vector<snapshot::ExchangeScheduleDestination> destinations;
      for (uint16_t tile = 0; tile < tiles; ++tile) {
        if (tile != source && (destinations.empty() ? pick(2) : pick(5)) == 0) {
          destinations.push_back({tile, 64 * pick(32)});
        }
      }
      if (destinations.empty()) destinations.push_back({static_cast<uint16_t>((source + 1) % tiles), 64 * pick(32)});
      pending.push_back(make_pending(source, std::move(destinations), 1 + pick(16), 64 * pick(32)));
    }
    const SchedulingProblem problem = build_problem(pending, tiles);
    Order current = identity(pending.size());
    std::shuffle(current.begin(), current.end(), rng);
    // A shuffled order generally breaks dependencies; the repair must not.
    std::vector<bool> neighborhood(pending.size());
    for (size_t t = 0; t < pending.size(); ++t) neighborhood[t] = pick(3) == 0;
    for (bool local : {true, false}) {
      const Order result = repair_order(problem, current, neighborhood, local);
      ASSERT_EQ(result.size(), pending.size());
      std::vector<size_t> at(pending.size(), SIZE_MAX);
      for (size_t i = 0; i < result.size(); ++i) {
        ASSERT_EQ(at[result[i]], SIZE_MAX) << "transfer twice";
        at[result[i]] = i;
      }
      for (size_t t = 0; t < pending.size(); ++t) {
        for (size_t p : problem.predecessors[t]) ASSERT_LT(at[p], at[t]);
      }
      EXPECT_EQ(repair_order(problem, current, neighborhood, local), result);
    }
  }
}

// Many single-transfer groups from different sources into one tile: every
// commit moves that tile's clock, so every other queued candidate is found out
// of date once per commit and the queue work grows with the square of n.
TEST(RepairOrderTest, BroaderModeGivesUpAtItsBudgetAndLogsBoth) {
  log::LogSettings settings;
  settings.filter = *log::LogFilter::parse("orvex_codegen::exchange::order=debug");
  settings.format = log::LogFormat::Json;
  if (!log::install_logger(settings) && !log::enabled(log::Level::Debug, "orvex_codegen::exchange::order")) {
    GTEST_SKIP() << "another logger without this target is installed in this process";
  }
  std::vector<PendingTransfer> pending;
  for (uint16_t k = 0; k < 400; ++k) pending.push_back(make_pending(1 + k, {{0, 64u * k}}, 16));
  const SchedulingProblem problem = build_problem(pending, 401);
  Order current = identity(400);
  std::reverse(current.begin(), current.end());
  const std::vector<bool> none(400, false);

  ::testing::internal::CaptureStdout();
  const Order broader = repair_order(problem, current, none, false);
  const std::string broader_log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(broader, current);
  EXPECT_NE(broader_log.find("\"fields\":{\"message\":\"broader exchange repair reached its queue-work budget\","
                             "\"transfers\":400,\"visits\":65537},\"target\":\"orvex_codegen::exchange::order\""),
            std::string::npos)
      << broader_log;
  EXPECT_EQ(std::count(broader_log.begin(), broader_log.end(), '\n'), 1);

  ::testing::internal::CaptureStdout();
  const Order local = repair_order(problem, current, none, true);
  const std::string local_log = ::testing::internal::GetCapturedStdout();
  // Every transfer waits for tile 0 and none continues another's receive
  // stream in this order, so buckets and positions decide: the order stays.
  EXPECT_EQ(local, current);
  EXPECT_NE(local_log.find("\"message\":\"finished exchange repair ordering\",\"transfers\":400,\"visits\":"),
            std::string::npos)
      << local_log;
  EXPECT_NE(local_log.find("\"local\":true},\"target\":\"orvex_codegen::exchange::order\""), std::string::npos)
      << local_log;
  EXPECT_EQ(std::count(local_log.begin(), local_log.end(), '\n'), 1);
}

}  // namespace
}  // namespace orvex::codegen
