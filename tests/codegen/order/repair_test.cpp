#include "codegen/order/repair.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/order/repair_reference.h"
#include "codegen/pending_fixture.h"
#include "codegen/reuse/captured_log.h"

namespace orvex::codegen {
namespace {

using testing::build_problem;
using testing::make_pending;
using testing::reference_repair_order;
using testing::ReferenceRepairStats;
using testing_support::expect_logged;
using testing_support::occurrences;

using Order = std::vector<size_t>;
using Dependencies = std::vector<std::vector<size_t>>;

Order identity(size_t n) {
  Order order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

// A `Word32` transfer of `words` words from `source` to `tile` at `address`.
PendingTransfer point(uint16_t source, uint16_t tile, uint32_t words, uint32_t address = 0) {
  return make_pending(source, {{tile, address}}, words);
}

// `transfer` as a `Paired64` transfer whose source is paired with `partner`.
PendingTransfer paired(PendingTransfer transfer, uint16_t partner) {
  transfer.width = snapshot::ExchangeItemWidth::Paired64;
  transfer.paired_tile = partner;
  return transfer;
}

// Replaces the memory dependencies of `problem` by `predecessors` (one
// ascending list per transfer; transfers past the end have none).
void set_dependencies(SchedulingProblem& problem, const Dependencies& predecessors) {
  const size_t n = problem.pending.size();
  problem.predecessors.assign(n, {});
  problem.successors.assign(n, {});
  for (size_t t = 0; t < predecessors.size(); ++t) {
    for (size_t p : predecessors[t]) {
      problem.predecessors[t].push_back(p);
      problem.successors[p].push_back(t);
    }
  }
  for (std::vector<size_t>& successors : problem.successors) std::sort(successors.begin(), successors.end());
}

// One worked repair: a phase, the order it starts from and what it must
// become. Dependencies are only those listed.
struct RepairCase {
  const char* name;
  std::vector<PendingTransfer> pending;
  uint16_t tiles;
  Dependencies predecessors;
  Order current;
  std::vector<bool> neighborhood;  // empty: none
  bool local;
  Order expected;
};

Order run(const RepairCase& c) {
  SchedulingProblem problem = build_problem(c.pending, c.tiles);
  set_dependencies(problem, c.predecessors);
  const std::vector<bool> neighborhood =
      c.neighborhood.empty() ? std::vector<bool>(c.pending.size(), false) : c.neighborhood;
  const Order result = repair_order(problem, c.current, neighborhood, c.local);
  // The worked expectations and the reference must agree, or one of them is wrong.
  EXPECT_EQ(reference_repair_order(problem, c.current, neighborhood, c.local), c.expected) << c.name;
  return result;
}

void expect_cases(std::span<const RepairCase> cases) {
  for (const RepairCase& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// Independent transfers of the given sizes, each on two tiles of its own.
std::vector<PendingTransfer> independent(const std::vector<uint32_t>& words) {
  std::vector<PendingTransfer> pending;
  for (uint16_t i = 0; i < words.size(); ++i) pending.push_back(point(2 * i, 2 * i + 1, words[i]));
  return pending;
}

// 0 (W) keeps tile 0 sending until cycle 10, so 1 (X) waits for it; 2 (Y) and
// 3 (Z) could start at once. Endpoint loads: W 21, X 12, Y 40, Z 2.
std::vector<PendingTransfer> waiting_sender() {
  return {point(0, 1, 10), point(0, 2, 1), point(3, 4, 20), point(5, 6, 1)};
}

// 0 (V) writes 4 words to tile 9 at 0, so 2 (Y), writing to tile 9 at 16
// after V, continues tile 9's receive stream; 1 (X) sends from V's source.
// Both wait for V and can start at cycle 4; 3 (U) is independent.
std::vector<PendingTransfer> stream_after_sender(uint32_t x_words, uint32_t y_words) {
  return {point(8, 9, 4), point(8, 11, x_words), point(10, 9, y_words, 16), point(12, 13, 1)};
}

// Each case is decided by the named field of the rating, while the later
// fields (where the setting allows) favour the other transfer. The transfer
// index never decides: two transfers always differ in position first.
TEST(RepairOrderTest, EachRatingFieldDecidesInTurn) {
  const std::vector<bool> y_favoured = {false, false, true, false};
  const std::vector<bool> x_favoured = {false, true, false, false};
  const Dependencies after_v = {{}, {0}, {0}};
  const RepairCase kCases[] = {
      {"lead bucket beats start, neighbourhood and load: X before Y and Z", waiting_sender(), 7, {},
       {1, 0, 2, 3}, y_favoured, true, {0, 1, 2, 3}},
      {"start beats bucket and position: Y and Z before X", waiting_sender(), 7, {},
       {1, 0, 2, 3}, y_favoured, false, {0, 2, 3, 1}},
      {"bucket beats continued receives, neighbourhood and load: X before Y", stream_after_sender(20, 30), 14, after_v,
       {0, 1, 2, 3}, y_favoured, false, {0, 3, 1, 2}},
      {"continued receives beat neighbourhood, load and position: Y before X", stream_after_sender(20, 8), 14, after_v,
       {0, 3, 1, 2}, x_favoured, false, {0, 3, 2, 1}},
      {"continued receives, local mode", stream_after_sender(20, 8), 14, after_v,
       {0, 3, 1, 2}, x_favoured, true, {0, 3, 2, 1}},
      {"neighbourhood beats load and position", independent({20, 1, 1, 1}), 8, {},
       identity(4), {false, true, false, false}, false, {1, 0, 2, 3}},
      {"neighbourhood within a bucket", independent({8, 8, 8, 8}), 8, {},
       identity(4), {false, true, false, false}, false, {1, 0, 2, 3}},
      {"neighbourhood not across buckets", independent({8, 8, 8, 8}), 8, {},
       identity(4), {false, false, false, true}, false, {0, 1, 3, 2}},
      {"remaining load beats position", independent({1, 20, 1, 1}), 8, {},
       identity(4), {}, false, {1, 0, 2, 3}},
      {"position decides among equals", independent({1, 1, 1, 1}), 8, {},
       {3, 2, 1, 0}, {}, true, {3, 2, 1, 0}},
  };
  expect_cases(kCases);
}

// Nine transfers from tile 0 to tile 1 form one group, committed one after
// another by their static rating: smallest bucket (three positions), then the
// neighbourhood, then position. Transfer 1 is in the neighbourhood at
// position 5 (bucket 1); transfer 0 is at position 3 (bucket 1, so 1 goes
// first) or 2 (bucket 0, so 0 goes first).
TEST(RepairOrderTest, GroupHeadIsSmallestBucketThenNeighbourhoodThenPosition) {
  std::vector<PendingTransfer> pending;
  for (uint32_t i = 0; i < 9; ++i) pending.push_back(make_pending(0, {{1, 0x100 * i}}, 4, 0x100 * i));
  std::vector<bool> neighborhood(9, false);
  neighborhood[1] = true;
  std::vector<RepairCase> cases;
  for (bool local : {true, false}) {
    cases.push_back({"0 at position 3", pending, 2, {},
                     {2, 3, 4, 0, 5, 1, 6, 7, 8}, neighborhood, local, {2, 3, 4, 1, 0, 5, 6, 7, 8}});
    cases.push_back({"0 at position 2", pending, 2, {},
                     {2, 3, 0, 4, 5, 1, 6, 7, 8}, neighborhood, local, {2, 3, 0, 1, 4, 5, 6, 7, 8}});
  }
  expect_cases(cases);
}

// Transfers 0..2 form one group sending 16 words from tile 0 to tile 7;
// transfers 3..8 are independent fillers on other tiles. After 0 writes tile
// 7 at 4096..4160, transfer 2, writing at 4160, continues tile 7's receive
// stream; transfer 1 writes elsewhere.
std::vector<PendingTransfer> continuation_phase() {
  std::vector<PendingTransfer> pending = {
      make_pending(0, {{7, 4096}}, 16, 0x000),
      make_pending(0, {{7, 8192}}, 16, 0x100),
      make_pending(0, {{7, 4160}}, 16, 0x200),
  };
  for (uint16_t k = 0; k < 6; ++k) pending.push_back(make_pending(10 + k, {{static_cast<uint16_t>(16 + k), 0}}, 16));
  return pending;
}

TEST(RepairOrderTest, GroupPrefersTheTransferContinuingAReceiveStream) {
  std::vector<bool> favour_0_and_1(9, false);
  favour_0_and_1[0] = favour_0_and_1[1] = true;
  const RepairCase kCases[] = {
      // Local: bucket 0 (transfers 0..2) first, with the continuing 2 before
      // 1, also when 1 is in the neighbourhood (with 0, which stays first).
      {"local", continuation_phase(), 22, {}, identity(9), {}, true, {0, 2, 1, 3, 4, 5, 6, 7, 8}},
      {"local, 0 and 1 in the neighbourhood", continuation_phase(), 22, {},
       identity(9), favour_0_and_1, true, {0, 2, 1, 3, 4, 5, 6, 7, 8}},
      // Broader: the fillers start at cycle 0, the rest of the group at 16.
      {"broader", continuation_phase(), 22, {}, identity(9), {}, false, {0, 3, 4, 5, 6, 7, 8, 2, 1}},
  };
  expect_cases(kCases);
}

// A receive that ends exactly at 2^32 leaves its tile without a next receive
// address: a transfer writing at 0 does not continue it (no wrap-around),
// while one ending below 2^32 is continued as usual. Transfers 0, 2 and 3
// form one group from tile 0 to tile 5; 1 is independent and lighter.
TEST(RepairOrderTest, AReceiveEndingAt4GiBIsContinuedByNothing) {
  const auto phase = [](uint32_t first_address, uint32_t after_address) {
    return std::vector<PendingTransfer>{point(0, 5, 128, first_address), point(1, 2, 1), point(0, 5, 4, 0x100),
                                        point(0, 5, 4, after_address)};
  };
  const RepairCase kCases[] = {
      {"ends at 2^32", phase(0xFFFFFE00, 0), 6, {}, {1, 0, 2, 3}, {}, true, {0, 1, 2, 3}},
      {"ends below", phase(0xFFFFFC00, 0xFFFFFE00), 6, {}, {1, 0, 2, 3}, {}, true, {0, 1, 3, 2}},
  };
  expect_cases(kCases);
}

// A transfer occupies its endpoints for its item count: 0 sends 128 words
// from tile 0 as 64 paired items or 128 single words; 2, also from tile 0,
// waits for it and so starts at 64 or 128, before or after 3, which waits for
// 1 and starts at 100.
TEST(RepairOrderTest, TransfersLastTheirItemCount) {
  const auto phase = [](bool pair) {
    return std::vector<PendingTransfer>{pair ? paired(point(0, 2, 128), 1) : point(0, 2, 128), point(8, 9, 100),
                                        point(0, 5, 8), point(8, 10, 1)};
  };
  const RepairCase kCases[] = {
      {"Paired64", phase(true), 11, {{}, {}, {0}, {1}}, identity(4), {}, false, {1, 0, 2, 3}},
      {"Word32", phase(false), 11, {{}, {}, {0}, {1}}, identity(4), {}, false, {0, 1, 3, 2}},
  };
  expect_cases(kCases);
}

// A transfer starts when its source and paired tile can send and each of its
// destinations can receive; the other direction of its tiles does not hold it
// up. Transfer 9 sends paired items from tiles 0 and 1 to tiles 2 and 3 after
// 0, 1 and 2 have kept tile 0 sending, tile 1 sending and tile 3 receiving
// until the given cycles; 3 and 4 keep tile 0 receiving and tile 2 sending
// until 40. Probe 6 starts at 29 and probe 8 at 31, so 9 falls between them
// exactly when it starts at 30.
TEST(RepairOrderTest, StartIsTheLatestClockOfTheTransfersOwnDirection) {
  const auto phase = [](uint32_t source_busy, uint32_t partner_busy, uint32_t destination_busy) {
    return std::vector<PendingTransfer>{
        point(0, 4, source_busy), point(1, 5, partner_busy), point(6, 3, destination_busy),
        point(7, 0, 40),          point(2, 8, 40),           point(9, 10, 29),
        point(9, 11, 1),          point(12, 13, 31),         point(12, 14, 1),
        paired(make_pending(0, {{2, 0}, {3, 0}}, 128), 1)};
  };
  const Dependencies after = {{}, {}, {}, {}, {}, {}, {5}, {}, {7}, {0, 1, 2}};
  const struct {
    const char* name;
    uint32_t source, partner, destination;
  } kCases[] = {{"source", 30, 10, 20}, {"paired tile", 10, 30, 20}, {"destination", 20, 10, 30}};
  for (const auto& c : kCases) {
    const std::vector<PendingTransfer> pending = phase(c.source, c.partner, c.destination);
    SchedulingProblem problem = build_problem(pending, 15);
    set_dependencies(problem, after);
    const std::vector<bool> none(10, false);
    const Order result = repair_order(problem, identity(10), none, false);
    EXPECT_EQ(result, reference_repair_order(problem, identity(10), none, false)) << c.name;
    ASSERT_EQ(result.size(), 10u) << c.name;
    EXPECT_EQ(Order(result.end() - 3, result.end()), (Order{6, 9, 8})) << c.name;
  }
}

// Committed items no longer count as load: 3 (X) and 4 (Y) both start at 50
// in bucket 1, X first in the current order. X's tiles carried 92 items and Y's
// 54 before 0, 1 and 2 were committed, but only 2 of X's and 4 of Y's remain.
TEST(RepairOrderTest, RemainingLoadCountsOnlyUncommittedItems) {
  const RepairCase kCases[] = {
      {"Y first", {point(0, 1, 50), point(5, 4, 50), point(9, 2, 40), point(0, 2, 1), point(3, 4, 2, 0x1000)}, 10,
       {{}, {}, {}, {0}, {1}}, {0, 1, 3, 4, 2}, {}, false, {1, 0, 2, 4, 3}},
  };
  expect_cases(kCases);
}

// A repair whose cycles or byte counts would leave 32 bits gives up and keeps
// the current order. Transfers 0..k-1 send 0x3FFFFFFF words each from tile
// 0; the fifth would end past 2^32. Alone, one transfer of 0x40000000 words
// ends in range but its bytes do not fit.
TEST(RepairOrderTest, ArithmeticBeyond32BitsKeepsTheCurrentOrder) {
  const auto serial = [](uint16_t k) {
    std::vector<PendingTransfer> pending;
    for (uint16_t i = 0; i < k; ++i) pending.push_back(point(0, 1 + i, 0x3FFFFFFF));
    pending.push_back(point(6, 7, 1));
    return pending;
  };
  const auto single = [](uint32_t words) {
    return std::vector<PendingTransfer>{point(0, 1, words), point(0, 2, 1), point(3, 4, 1)};
  };
  const RepairCase kCases[] = {
      {"four fit", serial(4), 8, {}, identity(5), {}, false, {0, 4, 1, 2, 3}},
      {"the fifth ends past 2^32", serial(5), 8, {}, identity(6), {}, false, identity(6)},
      {"0x3FFFFFFF words fit", single(0x3FFFFFFF), 5, {}, identity(3), {}, false, {0, 2, 1}},
      {"0x40000000 words do not", single(0x40000000), 5, {}, identity(3), {}, false, identity(3)},
  };
  expect_cases(kCases);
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

// A random small phase on few tiles, so that endpoint signatures repeat and
// groups hold several transfers; addresses on a 16-byte grid and sizes of 4 to
// 16 words, so that receive streams are often continued; some paired sources,
// looped-back sources and receives ending at 2^32.
std::vector<PendingTransfer> random_phase(std::mt19937& rng, size_t transfers) {
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint16_t tiles = static_cast<uint16_t>(2 + pick(4));
  const auto address = [&] { return pick(10) == 0 ? 0xFFFFFFE0u : 16 * pick(8); };
  std::vector<PendingTransfer> pending;
  while (pending.size() < transfers) {
    const auto source = static_cast<uint16_t>(pick(tiles));
    std::vector<snapshot::ExchangeScheduleDestination> destinations;
    const size_t count = std::min<size_t>(tiles, 1 + (pick(4) == 0 ? pick(2) + 1 : 0));
    for (uint16_t tile = static_cast<uint16_t>(pick(tiles)); destinations.size() < count; tile = (tile + 1) % tiles) {
      const bool used = std::any_of(destinations.begin(), destinations.end(),
                                    [&](const snapshot::ExchangeScheduleDestination& d) { return d.tile == tile; });
      if (!used && (tile != source || pick(8) == 0)) destinations.push_back({tile, address()});
    }
    PendingTransfer p = make_pending(source, std::move(destinations), 4u << pick(2), 16 * pick(8));
    if (pick(8) == 0) p = paired(p, static_cast<uint16_t>((source + 1 + pick(tiles - 1)) % tiles));
    pending.push_back(std::move(p));
  }
  return pending;
}

// One random repair: a phase from `random_phase`, a shuffled current order
// and random neighbourhood flags.
struct RandomRepair {
  std::vector<PendingTransfer> pending;
  SchedulingProblem problem;
  Order current;
  std::vector<bool> neighborhood;
};

RandomRepair random_repair(std::mt19937& rng) {
  RandomRepair r;
  r.pending = random_phase(rng, 2 + rng() % 48);
  uint16_t tile_count = 0;
  for (const PendingTransfer& p : r.pending) {
    for (uint16_t tile : p.tiles()) tile_count = std::max<uint16_t>(tile_count, tile + 1);
  }
  r.problem = build_problem(r.pending, tile_count);
  r.current = identity(r.pending.size());
  std::shuffle(r.current.begin(), r.current.end(), rng);
  r.neighborhood.resize(r.pending.size());
  for (size_t t = 0; t < r.pending.size(); ++t) r.neighborhood[t] = rng() % 4 == 0;
  return r;
}

// `repair_order` agrees with the plain statement of its rules on many random
// small phases, from shuffled orders, in both modes and with random
// neighbourhoods; the phases reach the continuation rule and the queue's
// correction of stale and out-of-date candidates.
TEST(RepairOrderTest, MatchesTheReferenceOnRandomPhases) {
  std::mt19937 rng(2024);
  ReferenceRepairStats seen;
  size_t changed = 0;
  size_t runs = 0;
  for (int round = 0; round < 1000; ++round) {
    const RandomRepair r = random_repair(rng);
    for (bool local : {true, false}) {
      const Order expected = reference_repair_order(r.problem, r.current, r.neighborhood, local, &seen);
      EXPECT_EQ(repair_order(r.problem, r.current, r.neighborhood, local), expected)
          << "round " << round << (local ? " local" : " broader");
      changed += expected != r.current;
      ++runs;
    }
  }
  EXPECT_GT(changed, runs / 2);
  EXPECT_GT(seen.continuation_picks, 100u);
  EXPECT_GT(seen.corrected_entries, 1000u);
  EXPECT_GT(seen.stale_entries, 1000u);
}

// The queue work, which the broader mode's budget caps, is that of the plain
// statement too: each repair logs as many removals as the reference makes.
TEST(RepairOrderTest, QueueWorkMatchesTheReference) {
  std::vector<size_t> expected_visits;
  expect_logged(
      "orvex_codegen::exchange::order=debug",
      [&] {
        std::mt19937 rng(99);
        for (int round = 0; round < 200; ++round) {
          const RandomRepair r = random_repair(rng);
          for (bool local : {true, false}) {
            ReferenceRepairStats seen;
            const Order expected = reference_repair_order(r.problem, r.current, r.neighborhood, local, &seen);
            if (repair_order(r.problem, r.current, r.neighborhood, local) != expected) return false;
            expected_visits.push_back(seen.visits);
          }
        }
        return true;
      },
      [&](const std::string& out) {
        const std::string key = "\"visits\":";
        std::vector<size_t> visits;
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + key.size())) {
          visits.push_back(std::stoull(out.substr(at + key.size())));
        }
        return visits == expected_visits;
      });
}

// Transfers that never become ready end the repair with the queue empty and
// a short order: the current order is kept, after the event of a finished
// repair.
TEST(RepairOrderTest, TransfersThatNeverBecomeReadyKeepTheCurrentOrder) {
  for (bool local : {true, false}) {
    expect_logged(
        "orvex_codegen::exchange::order=debug",
        [local] {
          const std::vector<PendingTransfer> pending = {point(0, 1, 4), point(2, 3, 4), point(4, 5, 4)};
          SchedulingProblem problem = build_problem(pending, 6);
          problem.predecessors = {{}, {2}, {1}};
          problem.successors = {{}, {2}, {1}};
          const Order current = {2, 0, 1};
          return repair_order(problem, current, {false, false, false}, local) == current;
        },
        [local](const std::string& out) {
          return occurrences(out, "\n") == 1 &&
                 occurrences(out, "\"message\":\"finished exchange repair ordering\",\"transfers\":3,") == 1 &&
                 occurrences(out, std::string("\"local\":") + (local ? "true" : "false") + "}") == 1;
        });
  }
}

// Many single-transfer groups from different sources into one tile: every
// commit moves that tile's clock, so every other queued candidate is found out
// of date once per commit and the queue work grows with the square of n. The
// broader mode gives up after max(8 n, 65536) removals; the local mode has no
// budget and keeps the order, since every transfer waits for tile 0 and
// buckets and positions decide.
std::vector<PendingTransfer> into_one_tile(size_t n) {
  std::vector<PendingTransfer> pending;
  for (uint16_t k = 0; k < n; ++k) pending.push_back(point(1 + k, 0, 16, 64u * k));
  return pending;
}

TEST(RepairOrderTest, BroaderModeGivesUpAtItsBudget) {
  const struct {
    size_t transfers;
    uint64_t visits;  // budget + 1
  } kCases[] = {{400, 65537}, {8192, 65537}, {8193, 65545}, {10000, 80001}};
  for (const auto& c : kCases) {
    expect_logged(
        "orvex_codegen::exchange::order=debug",
        [&c] {
          const std::vector<PendingTransfer> pending = into_one_tile(c.transfers);
          const SchedulingProblem problem = build_problem(pending, static_cast<uint16_t>(c.transfers + 1));
          Order current = identity(c.transfers);
          std::reverse(current.begin(), current.end());
          return repair_order(problem, current, std::vector<bool>(c.transfers, false), false) == current;
        },
        [&c](const std::string& out) {
          const std::string event = "\"fields\":{\"message\":\"broader exchange repair reached its queue-work budget\","
                                    "\"transfers\":" + std::to_string(c.transfers) +
                                    ",\"visits\":" + std::to_string(c.visits) +
                                    "},\"target\":\"orvex_codegen::exchange::order\"";
          return occurrences(out, "\n") == 1 && occurrences(out, event) == 1;
        });
  }
}

// Transfers between every ordered pair of 12 tiles, several per pair at
// their own addresses and without dependencies: 132 groups on few tiles, so
// that the broader mode takes about as many removals as its budget when there
// are some thousands of transfers.
std::vector<PendingTransfer> between_twelve_tiles(size_t n) {
  std::vector<PendingTransfer> pending;
  for (size_t k = 0; k < n; ++k) {
    const auto source = static_cast<uint16_t>(k % 132 / 11);
    const auto other = static_cast<uint16_t>(k % 11);
    const uint16_t tile = other < source ? other : other + 1;
    const auto words = static_cast<uint32_t>(1 + k * 7 % 13);
    pending.push_back(point(source, tile, words, static_cast<uint32_t>(64 * (k / 132 + 1))));
  }
  return pending;
}

// Around its budget the broader mode gives up exactly when the plain
// statement of the rules takes more removals than the budget, with the same
// event, and otherwise finishes with the same order: knowing early that the
// budget will run out never cuts short a repair that would have finished.
TEST(RepairOrderTest, BroaderModeGivesUpExactlyWhenTheBudgetRunsOut) {
  const struct {
    size_t transfers;
    bool gives_up;  // the rules take 65452, 65564 and 68356 removals
  } kCases[] = {{5700, false}, {5720, true}, {6000, true}};
  for (const auto& c : kCases) {
    std::string event;
    expect_logged(
        "orvex_codegen::exchange::order=debug",
        [&] {
          const std::vector<PendingTransfer> pending = between_twelve_tiles(c.transfers);
          SchedulingProblem problem = build_problem(pending, 12);
          set_dependencies(problem, {});
          Order current = identity(c.transfers);
          std::mt19937 rng(static_cast<uint32_t>(c.transfers));
          std::shuffle(current.begin(), current.end(), rng);
          const std::vector<bool> neighborhood(c.transfers, false);
          ReferenceRepairStats seen;
          const Order reference = reference_repair_order(problem, current, neighborhood, false, &seen);
          if ((seen.visits > 65536) != c.gives_up) return false;
          const std::string transfers = std::to_string(c.transfers);
          event = c.gives_up ? "\"message\":\"broader exchange repair reached its queue-work budget\",\"transfers\":" +
                                   transfers + ",\"visits\":65537}"
                             : "\"message\":\"finished exchange repair ordering\",\"transfers\":" + transfers +
                                   ",\"visits\":" + std::to_string(seen.visits) + ",\"local\":false}";
          return repair_order(problem, current, neighborhood, false) == (c.gives_up ? current : reference);
        },
        [&](const std::string& out) { return occurrences(out, "\n") == 1 && occurrences(out, event) == 1; });
  }
}

// 100 transfers need about 5,000 removals: more than 8 n, but within the
// budget's floor of 65536, so the broader mode finishes.
TEST(RepairOrderTest, BroaderBudgetHasAFloor) {
  expect_logged(
      "orvex_codegen::exchange::order=debug",
      [] {
        const std::vector<PendingTransfer> pending = into_one_tile(100);
        const SchedulingProblem problem = build_problem(pending, 101);
        const Order current = identity(100);
        return repair_order(problem, current, std::vector<bool>(100, false), false) == current;
      },
      [](const std::string& out) {
        const std::string prefix = "\"message\":\"finished exchange repair ordering\",\"transfers\":100,\"visits\":";
        const size_t at = out.find(prefix);
        return occurrences(out, "\n") == 1 && at != std::string::npos &&
               std::stoull(out.substr(at + prefix.size())) > 800;
      });
}

// In local mode the candidates of one bucket (63 positions of 4000) go out of
// date at each commit: the repair takes more removals than the broader
// budget, max(8 n, 65536), and finishes, keeping the order.
TEST(RepairOrderTest, LocalModeHasNoBudget) {
  expect_logged(
      "orvex_codegen::exchange::order=debug",
      [] {
        const std::vector<PendingTransfer> pending = into_one_tile(4000);
        const SchedulingProblem problem = build_problem(pending, 4001);
        Order current = identity(4000);
        std::reverse(current.begin(), current.end());
        return repair_order(problem, current, std::vector<bool>(4000, false), true) == current;
      },
      [](const std::string& out) {
        const std::string prefix = "\"message\":\"finished exchange repair ordering\",\"transfers\":4000,\"visits\":";
        const size_t at = out.find(prefix);
        return occurrences(out, "\n") == 1 && at != std::string::npos &&
               std::stoull(out.substr(at + prefix.size())) > 65536 &&
               occurrences(out, "\"local\":true},\"target\":\"orvex_codegen::exchange::order\"") == 1;
      });
}

}  // namespace
}  // namespace orvex::codegen
