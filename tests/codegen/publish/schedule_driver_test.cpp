/*
 * Runs the exchange scheduler over small generated phases and checks the physical phase it
 * publishes, its bounds, its error texts, its log events and its timing profile. Some tests enter
 * through schedule_exchange_problem with a snapshot problem, which problem_of builds from pending
 * transfers; others call the optimising stage themselves and pass its result to
 * finish_exchange_run. Comparing the two routes shows that they give the same run. The finishing
 * step takes the improved schedule by move, so a test copies or checks what it needs before that
 * call. The retry test installs a process-wide logger and is skipped if an earlier one hides its
 * events.
 */
#include "codegen/publish/schedule_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "codegen/pending_fixture.h"
#include "codegen/problem/lower_bound.h"
#include "codegen/problem/receive_configuration.h"
#include "codegen/schedule_fixture.h"
#include "codegen/test_phases.h"
#include "codegen/publish/exchange_events.h"

namespace orvex::codegen {
namespace {

// The snapshot form of test pending transfers.
snapshot::ExchangeScheduleProblem problem_of(uint32_t phase, const std::vector<PendingTransfer>& pending) {
  snapshot::ExchangeScheduleProblem problem;
  problem.phase = phase;
  for (const PendingTransfer& t : pending) {
    // paired_tile is not carried over, yet the consistency test still expects a partner-busy
    // activity for such a transfer, so the scheduler has to derive the partner from the fields
    // copied here.
    problem.transfers.push_back(
        {t.source, t.source_addresses.to_vector(), t.destinations.to_vector(), t.words, t.width});
  }
  return problem;
}

// Both edges of the range are probed: 0 and 1473 are the nearest counts outside it, 1 and 1472 the
// outermost ones inside. 65535 is the largest uint16_t.
TEST(ScheduleExchangeProblemTest, TileCountOutsideTheDeviceIsRejected) {
  struct Case {
    uint16_t tiles;
    const char* text;
  };
  const Case kCases[] = {
      {0, "invalid exchange-schedule snapshot: tile count 0 is outside the Q940 topology"},
      {1473, "invalid exchange-schedule snapshot: tile count 1473 is outside the Q940 topology"},
      {65535, "invalid exchange-schedule snapshot: tile count 65535 is outside the Q940 topology"},
  };
  for (const Case& c : kCases) {
    // The problem has no transfers, so nothing but the tile count can cause the error.
    const LoweringResult<ExchangeRunResult> result = schedule_exchange_problem(c.tiles, snapshot::ExchangeScheduleProblem{});
    ASSERT_FALSE(result.has_value()) << c.tiles;
    EXPECT_EQ(result.error().kind(), ExchangeLoweringError::Kind::InvalidSnapshot) << c.tiles;
    EXPECT_EQ(result.error().message(), c.text);
  }
  EXPECT_TRUE(schedule_exchange_problem(1472, snapshot::ExchangeScheduleProblem{}).has_value());
  EXPECT_TRUE(schedule_exchange_problem(1, snapshot::ExchangeScheduleProblem{}).has_value());
}

TEST(ScheduleExchangeProblemTest, EmptyPhasePublishesInactiveTiles) {
  snapshot::ExchangeScheduleProblem problem;
  problem.phase = 42;
  const LoweringResult<ExchangeRunResult> result = schedule_exchange_problem(5, problem);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const PhysicalExchangePhase& phase = result->phase;
  EXPECT_EQ(phase.active, std::vector<bool>(5, false));
  // An idle tile still gets a program, the single inactive word, rather than an empty vector. The
  // literal pins the word's value, where OptimizePendingScheduleTest compares with
  // kInactiveTileProgramWord.
  EXPECT_EQ(phase.programs, std::vector<std::vector<uint32_t>>(5, {0x43A00000}));
  EXPECT_EQ(phase.incoming_bases, std::vector<uint32_t>(5, 0));
  EXPECT_EQ(phase.tile_horizons, std::vector<uint32_t>(5, 0));
  EXPECT_EQ(phase.activities, std::vector<std::vector<ExchangeActivity>>(5));
  EXPECT_EQ(phase.repeat_patches, std::vector<std::vector<ExchangeRowPatch>>(5));
  EXPECT_EQ(phase.phase, 42u);
  EXPECT_EQ(phase.horizon, 0u);
  EXPECT_EQ(result->initial_horizon, 0u);
  EXPECT_EQ(result->endpoint_lower_bound, 0u);
  EXPECT_EQ(result->neighborhood_improvements, 0u);
  EXPECT_FALSE(result->reused);
}

TEST(ScheduleExchangeProblemTest, InvalidTransferFailsWithItsCheck) {
  snapshot::ExchangeScheduleProblem problem = problem_of(3, test_phases::point_to_point(4, 8, 1));
  // One broken transfer among valid ones: the message must carry the snapshot's phase id, 3, and
  // the transfer's zero-based index, 2.
  problem.transfers[2].words = 0;
  const LoweringResult<ExchangeRunResult> result = schedule_exchange_problem(8, problem);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "invalid exchange-schedule snapshot: phase 3 transfer 2 has invalid word count 0");
}

TEST(ScheduleExchangeProblemTest, PublishesAConsistentDeterministicPhase) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    uint16_t tiles;
  };
  const Case kCases[] = {
      {"point-to-point", test_phases::point_to_point(150, 16, 2), 16},
      {"multicasts", test_phases::multicast(80, 24, 4), 24},
      {"dependent mix", test_phases::mixed(150, 12, 9), 12},
      {"paired mix", testing::mixed_phase(3, 16, 100), 16},
  };
  for (const Case& c : kCases) {
    const snapshot::ExchangeScheduleProblem problem = problem_of(7, c.pending);
    const LoweringResult<ExchangeRunResult> first = schedule_exchange_problem(c.tiles, problem);
    ASSERT_TRUE(first.has_value()) << c.name << ": " << first.error().message();
    const LoweringResult<ExchangeRunResult> second = schedule_exchange_problem(c.tiles, problem);
    ASSERT_TRUE(second.has_value()) << c.name;

    // The parts are compared before the whole, so a failure names the field that differs between
    // the two runs.
    EXPECT_EQ(first->phase, second->phase) << c.name;
    EXPECT_EQ(first->neighborhood_improvements, second->neighborhood_improvements) << c.name;
    EXPECT_EQ(first->initial_horizon, second->initial_horizon) << c.name;
    EXPECT_EQ(first->endpoint_lower_bound, second->endpoint_lower_bound) << c.name;
    // Elapsed times vary from run to run, so this equality can hold only as long as it leaves out
    // the profile's stage times.
    EXPECT_EQ(*first, *second) << c.name;
    EXPECT_FALSE(first->reused) << c.name;

    const PhysicalExchangePhase& phase = first->phase;
    EXPECT_EQ(phase.phase, 7u) << c.name;
    // The search may shorten the initial schedule but never lengthen it, and no schedule can beat
    // the endpoint bound: endpoint_lower_bound <= horizon <= initial_horizon.
    EXPECT_LE(phase.horizon, first->initial_horizon) << c.name;
    EXPECT_GE(phase.horizon, first->endpoint_lower_bound) << c.name;
    // Recomputed from the pending transfers themselves, so this also shows that the snapshot form
    // keeps what the bound and the receive configuration depend on.
    EXPECT_EQ(first->endpoint_lower_bound, endpoint_work_lower_bound(c.pending, c.tiles)) << c.name;
    EXPECT_EQ(phase.incoming_bases, receive_configuration(c.pending, c.tiles)->incoming_bases) << c.name;
    EXPECT_EQ(phase.repeat_patches, std::vector<std::vector<ExchangeRowPatch>>(c.tiles)) << c.name;
    // An ASSERT, because the loop below indexes active by tile.
    ASSERT_EQ(phase.active.size(), c.tiles) << c.name;
    size_t activities = 0;
    for (size_t tile = 0; tile < c.tiles; ++tile) {
      // A tile's flag, activities and horizon must agree: an active tile has at least one activity
      // and a horizon above zero, an inactive one has neither.
      EXPECT_EQ(phase.active[tile], !phase.activities[tile].empty()) << c.name << " tile " << tile;
      EXPECT_EQ(phase.active[tile], phase.tile_horizons[tile] > 0) << c.name << " tile " << tile;
      EXPECT_LE(phase.tile_horizons[tile], phase.horizon) << c.name << " tile " << tile;
      if (!phase.active[tile]) {
        EXPECT_EQ(phase.programs[tile], std::vector<uint32_t>{0x43A00000}) << c.name << " tile " << tile;
      }
      activities += phase.activities[tile].size();
    }
    size_t expected_activities = 0;
    // A send, a partner-busy activity for a paired transfer, and a receive per destination.
    for (const PendingTransfer& t : c.pending) {
      // A plain transfer to three destinations adds 1 + 0 + 3 = 4 activities, a paired one to a
      // single destination 1 + 1 + 1 = 3.
      expected_activities += 1 + (t.paired_tile ? 1 : 0) + t.destinations.size();
    }
    EXPECT_EQ(activities, expected_activities) << c.name;
    // The loop only bounds the tile horizons from above; here some tile must reach the phase
    // horizon exactly.
    EXPECT_EQ(*std::max_element(phase.tile_horizons.begin(), phase.tile_horizons.end()), phase.horizon) << c.name;
  }
}


TEST(ScheduleExchangeProblemTest, AlignmentFailureOfTheGreedyScheduleIsRetriedOnce) {
  // A small phase whose plain greedy schedule places a SENDPICP pair at an
  // odd word and so cannot be finished.
  const testing::TestPhase phase(test_phases::mixed(20, 6, 43), 6);
  // The first half proves the precondition without the driver: the plain greedy schedule can be
  // built, but its finish step fails on exactly the alignment rule that triggers the retry. If the
  // generator or the greedy order changes and this stops holding, another phase has to be chosen.
  LoweringResult<MaterializedSchedule> plain = phase.greedy(false);
  ASSERT_TRUE(plain.has_value());
  const auto plain_finish = plain->builder.finish();
  ASSERT_FALSE(plain_finish.has_value()) << "the phase no longer exercises the retry";
  ASSERT_TRUE(plain_finish.error().is_schedule(exchange::ScheduleRule::SendpicpInstructionAlignment));
  // Built with incremental validation, as the retry does; its horizon is the one the driver must
  // report as initial_horizon.
  const LoweringResult<MaterializedSchedule> incremental = phase.greedy(true);
  ASSERT_TRUE(incremental.has_value());

  // The logger has to be in place before the scheduler runs, since the events are read from
  // captured stdout.
  if (!exchange_info_events_enabled()) GTEST_SKIP() << "another logger hides the driver's events";
  ::testing::internal::CaptureStdout();
  const LoweringResult<ExchangeRunResult> result = schedule_exchange_problem(6, problem_of(2, phase.pending));
  // The capture ends before the first assertion, so a failing ASSERT cannot leave stdout
  // redirected for later tests.
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->initial_horizon, incremental->horizon);
  const std::string start = "\"message\":\"retrying exchange schedule with incremental "
                            "instruction-alignment validation\",\"transfers\":20}";
  // This text stops at elapsed_ms because the time varies. The closing success field is therefore
  // counted separately below.
  const std::string end = "\"message\":\"finished incremental instruction-alignment validation\","
                          "\"transfers\":20,\"elapsed_ms\":";
  EXPECT_EQ(count_of(log, start), 1u) << log;
  EXPECT_EQ(count_of(log, end), 1u) << log;
  EXPECT_EQ(count_of(log, "\"success\":true}"), 1u) << log;
  // The quote right after "exchange" keeps out events of the "orvex_codegen::exchange::order"
  // target, which the same filter lets through at debug level. Two events in total also rule out a
  // second retry.
  EXPECT_EQ(count_of(log, "\"target\":\"orvex_codegen::exchange\""), 2u) << log;
}

TEST(OptimizePendingScheduleTest, KeepsTheFinishedProgramsAndPublishesThem) {
  const testing::TestPhase phase(test_phases::mixed(60, 10, 3), 10);
  LoweringResult<ImprovedSchedule> improved = optimize_pending_schedule(phase.context);
  ASSERT_TRUE(improved.has_value()) << improved.error().message();
  // The finish check's outcome stays with the kept schedule.
  ASSERT_TRUE(improved->schedule.finished.has_value());
  // Two layers: the optional says that the finish check ran, the result inside it that the check
  // succeeded.
  ASSERT_TRUE(improved->schedule.finished->has_value());
  // A copy, because improved is moved into finish_exchange_run below while kept is still needed
  // for comparison.
  const exchange::FinishedPhasePrograms kept = **improved->schedule.finished;
  // Finishing the same builder again must reproduce the stored programs, otherwise the stored
  // outcome would belong to a different schedule.
  const auto fresh = improved->schedule.builder.finish();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(kept.programs, fresh->programs);
  EXPECT_EQ(kept.horizons, fresh->horizons);

  // Publishing hands those programs on.
  const LoweringResult<ExchangeRunResult> run =
      finish_exchange_run(10, 4, std::vector(phase.context.receive.incoming_bases), std::move(*improved));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->phase.tile_horizons, kept.horizons);
  for (size_t tile = 0; tile < 10; ++tile) {
    // A finished program is optional per tile; a tile without one is published with the lone
    // inactive word.
    EXPECT_EQ(run->phase.programs[tile], kept.programs[tile].value_or(std::vector<uint32_t>{kInactiveTileProgramWord}))
        << tile;
  }
}

// The profile tells what the run did and where its time went: the retry
// only when it ran, the search's materialisations, and stages that fit inside
// the call.
TEST(ScheduleExchangeProblemTest, ProfileTellsTheStrategyTheRetryAndTheStages) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    uint16_t tiles;
    bool retry;
  };
  const Case kCases[] = {
      {"alignment retry", test_phases::mixed(20, 6, 43), 6, true},
      {"point-to-point", test_phases::point_to_point(150, 16, 2), 16, false},
  };
  for (const Case& c : kCases) {
    // The measured span encloses the whole call and also the building of the snapshot, so it is an
    // upper limit for the sum of the stages.
    const auto started = std::chrono::steady_clock::now();
    const LoweringResult<ExchangeRunResult> result = schedule_exchange_problem(c.tiles, problem_of(3, c.pending));
    const std::chrono::nanoseconds call = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    const RunProfile& profile = result->profile;
    EXPECT_EQ(profile.alignment_retry, c.retry) << c.name;
    // A stage that did not run must report exactly zero, so a positive time and the flag have to
    // go together. The materialisation count and its time are tied in the same way below.
    EXPECT_EQ(profile.stages.alignment_retry.count() > 0, c.retry) << c.name;
    EXPECT_GT(profile.stages.preparation.count(), 0) << c.name;
    EXPECT_GT(profile.stages.greedy.count(), 0) << c.name;
    EXPECT_GT(profile.stages.finish.count(), 0) << c.name;
    EXPECT_EQ(profile.stages.materializations.count() > 0, profile.materializations > 0) << c.name;
    EXPECT_LE(profile.stages.total(), call) << c.name;
    EXPECT_TRUE(profile.strategy == kFullDuplexStrategy || profile.strategy == kMatchingWavesStrategy ||
                profile.strategy == kCriticalNeighborhoodStrategy)
        << c.name << ": " << profile.strategy;
    // The neighbourhood strategy is credited exactly when it improved something; a run with zero
    // improvements must name one of the other two.
    EXPECT_EQ(profile.strategy == kCriticalNeighborhoodStrategy, result->neighborhood_improvements > 0) << c.name;
  }
}

TEST(OptimizeOwnedPendingTest, KeepsTheTransfersWithTheirConfiguration) {
  const std::vector<PendingTransfer> pending = test_phases::mixed(60, 10, 3);
  const exchange::Topology topology = *exchange::Topology::q940_prefix(10);
  // The function takes ownership of its transfers, so it gets a copy and the original stays
  // available for the comparisons.
  LoweringResult<ScheduledPending> scheduled = optimize_owned_pending(topology, std::vector(pending), 10);
  ASSERT_TRUE(scheduled.has_value()) << scheduled.error().message();
  EXPECT_EQ(scheduled->pending, pending);
  EXPECT_EQ(scheduled->receive, *receive_configuration(pending, 10));

  // The same pipeline as the front door.
  const LoweringResult<ExchangeRunResult> direct = schedule_exchange_problem(10, problem_of(9, pending));
  ASSERT_TRUE(direct.has_value());
  // The moves come after the checks on scheduled, which they leave without its bases and schedule.
  // Phase id 9 matches the direct run, since the final comparison covers the id as well.
  const LoweringResult<ExchangeRunResult> finished =
      finish_exchange_run(10, 9, std::move(scheduled->receive.incoming_bases), std::move(scheduled->improved));
  ASSERT_TRUE(finished.has_value()) << finished.error().message();
  EXPECT_EQ(*finished, *direct);
}

TEST(OptimizeOwnedPendingTest, DestinationOutsideTheTilesFails) {
  std::vector<PendingTransfer> pending = test_phases::point_to_point(3, 4, 1);
  // With four tiles the valid ids are 0 to 3, so 4 is the first one outside.
  pending[1].destinations[0].tile = 4;
  const exchange::Topology topology = *exchange::Topology::q940_prefix(4);
  const LoweringResult<ScheduledPending> scheduled = optimize_owned_pending(topology, std::move(pending), 4);
  ASSERT_FALSE(scheduled.has_value());
  EXPECT_EQ(scheduled.error().kind(), ExchangeLoweringError::Kind::InvalidDestination);
}

TEST(FinishExchangeRunTest, ReportsReuseAndRejectsAHorizonMismatch) {
  const std::vector<PendingTransfer> pending = test_phases::point_to_point(20, 6, 8);
  const exchange::Topology topology = *exchange::Topology::q940_prefix(6);

  LoweringResult<ScheduledPending> reused = optimize_owned_pending(topology, std::vector(pending), 6);
  ASSERT_TRUE(reused.has_value());
  // The strategy name alone makes the published run count as reused; the schedule itself is
  // untouched.
  reused->improved.strategy = "reused";
  const LoweringResult<ExchangeRunResult> with_reuse =
      finish_exchange_run(6, 1, std::move(reused->receive.incoming_bases), std::move(reused->improved));
  ASSERT_TRUE(with_reuse.has_value());
  EXPECT_TRUE(with_reuse->reused);

  // A second pipeline run is needed because the first result has been moved from.
  LoweringResult<ScheduledPending> skewed = optimize_owned_pending(topology, std::vector(pending), 6);
  ASSERT_TRUE(skewed.has_value());
  const uint32_t horizon = skewed->improved.schedule.horizon;
  // The programs still decode to the old horizon while the schedule now claims one cycle more, so
  // the message must give the old value as row horizon and the raised one as scheduled horizon.
  skewed->improved.schedule.horizon = horizon + 1;
  const LoweringResult<ExchangeRunResult> mismatch =
      finish_exchange_run(6, 5, std::move(skewed->receive.incoming_bases), std::move(skewed->improved));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), fmt::format("exchange-schedule invariant failed: phase 5 row horizon {} "
                                                    "differs from scheduled horizon {}",
                                                    horizon, horizon + 1));
}

}  // namespace
}  // namespace orvex::codegen
