/*
 * Drives run_phase with a fake scheduler and checks three things: which calls it makes and in what
 * order, which lines it writes, and how it ends. A phase goes through an optional cache fill, the
 * warm-up runs and the timed runs, each scheduled and then validated, and ends with one report
 * line. Most tests compare the recorded call list with an expected one, so an extra, missing or
 * reordered call fails them. The fake's callbacks receive the call number, which lets a test
 * change or fail one chosen run.
 */
#include "driver/phase_runs.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codegen/fake_scheduler.h"
#include "codegen/publish/row_fingerprint.h"
#include "recording_observer.h"

namespace orvex::driver {
namespace {

using codegen::ExchangeRunResult;
using snapshot::ExchangeScheduleProblem;
using codegen::LoweringResult;
using codegen::PhysicalExchangePhase;
using codegen::testing::FakeScheduler;
using codegen::testing::sample_problem;
using codegen::testing::sample_result;

// The defaults describe plain scheduling: no width selection, no replay, no relocation and no
// dump.
PhaseRunOptions options(std::size_t warmup, std::size_t iterations, bool select_widths = false,
                        bool replay_cache = false, uint32_t relocate_by = 0,
                        std::optional<std::size_t> dump_tile = std::nullopt) {
  PhaseRunOptions o;
  o.warmup = warmup;
  o.iterations = iterations;
  o.select_widths = select_widths;
  o.replay_cache = replay_cache;
  o.relocate_by = relocate_by;
  o.dump_tile = dump_tile;
  return o;
}

struct Outcome {
  runtime::FatalResult<PhaseEnd> result;
  std::vector<std::string> lines;
};

// Runs one phase on two tiles, which is the size of the sample result. Each line is copied into a
// string, as the view handed to the writer need not stay valid after the call.
Outcome run(const PhaseRunOptions& options, FakeScheduler& scheduler,
            const ExchangeScheduleProblem& problem = sample_problem()) {
  Outcome o;
  RunObserver nobody;
  o.result = run_phase(options, 2, 0, problem, scheduler, [&o](std::string_view line) { o.lines.emplace_back(line); },
                       nobody);
  return o;
}

// The prefix is taken by value and grown, so it comes first in the result: unit {"a", "b"}, 2
// times, with prefix {"p"} gives p, a, b, a, b.
std::vector<std::string> repeated(std::vector<std::string> unit, int times, std::vector<std::string> prefix = {}) {
  for (int i = 0; i < times; ++i) prefix.insert(prefix.end(), unit.begin(), unit.end());
  return prefix;
}

TEST(PhaseRunsTest, WarmupThenTimedRunsThenOneLine) {
  FakeScheduler s;
  const Outcome o = run(options(2, 3, false, false, 0), s);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  // Two warm-up and three timed runs make five pairs, and each run is validated before the next
  // one is scheduled.
  EXPECT_EQ(s.calls, repeated({"schedule 0x40", "validate"}, 5));
  for (const ExchangeScheduleProblem& p : s.validated_problems) EXPECT_EQ(p, sample_problem());
  ASSERT_EQ(o.lines.size(), 1u);
  const std::string& line = o.lines[0];
  // rfind with position 0 can only match at the start, so a result of 0 means that the line begins
  // with this text. The times in the middle vary and are skipped; the tail is checked separately.
  EXPECT_EQ(line.rfind("phase=7 transfers=1 destinations=2 initialHorizonCycles=120 horizonCycles=100 "
                       "endpointLowerBoundCycles=60 lowerBoundGapCycles=40 neighborhoodImprovements=3 rowWords=4 "
                       "maximumRowWords=3 scheduleCodegenMinMs=",
                       0),
            0u)
      << line;
  const std::string tail = fmt::format(" reused=false rowFingerprint={:016x} invariants=PASS",
                                       codegen::row_fingerprint(sample_result(sample_problem()).phase.programs));
  EXPECT_TRUE(line.ends_with(tail)) << line;
}

TEST(PhaseRunsTest, OneIterationNeedsNoComparison) {
  FakeScheduler s;
  const Outcome o = run(options(0, 1, false, false, 0), s);
  ASSERT_TRUE(o.result.has_value());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"schedule 0x40", "validate"}));
  EXPECT_EQ(o.lines.size(), 1u);
}

// Each mutation touches one field of the published phase, so a field left out of the comparison
// makes its own case fail, and the printed index m tells which.
TEST(PhaseRunsTest, AnyDifferenceOfThePublishedPhaseBetweenTimedRunsFails) {
  const std::vector<std::function<void(PhysicalExchangePhase&)>> kMutations = {
      [](PhysicalExchangePhase& p) { p.horizon += 1; },
      [](PhysicalExchangePhase& p) { p.phase += 1; },
      [](PhysicalExchangePhase& p) { p.active[1] = false; },
      [](PhysicalExchangePhase& p) { p.programs[1][0] ^= 1; },
      [](PhysicalExchangePhase& p) { p.programs[0].push_back(0); },
      [](PhysicalExchangePhase& p) { p.incoming_bases[0] = 4; },
      [](PhysicalExchangePhase& p) { p.tile_horizons.pop_back(); },
      [](PhysicalExchangePhase& p) { p.activities[0][0].end += 1; },
      [](PhysicalExchangePhase& p) { p.repeat_patches[1].push_back({{1}, 2}); },
  };
  for (std::size_t m = 0; m < kMutations.size(); ++m) {
    FakeScheduler s;
    // Warm-up run 0 and timed run 1 agree; timed run 3 differs.
    s.on_schedule = [&](int call, const ExchangeScheduleProblem& p) -> LoweringResult<ExchangeRunResult> {
      ExchangeRunResult r = sample_result(p);
      // Call 0 is the warm-up and calls 1 to 4 are timed, so the difference appears in the third
      // timed run, with equal runs before it.
      if (call == 3) kMutations[m](r.phase);
      return r;
    };
    const Outcome o = run(options(1, 4, false, false, 0), s);
    ASSERT_FALSE(o.result.has_value()) << m;
    EXPECT_EQ(o.result.error().message, "phase 7 scheduler/codegen output changed between identical runs") << m;
    EXPECT_TRUE(o.lines.empty());
    EXPECT_EQ(s.calls.size(), 8u) << m;  // stopped right after the differing run
  }
}

TEST(PhaseRunsTest, WarmupOutputAndStatisticsAreNotCompared) {
  FakeScheduler s;
  s.on_schedule = [](int call, const ExchangeScheduleProblem& p) -> LoweringResult<ExchangeRunResult> {
    ExchangeRunResult r = sample_result(p);
    // A horizon of 5 against 100 in the timed runs would fail the phase if the warm-up took part
    // in the comparison.
    if (call == 0) r.phase.horizon = 5;  // the warm-up run
    r.initial_horizon = 200 + call;      // statistics vary from run to run
    r.neighborhood_improvements = call;
    r.endpoint_lower_bound = 50 + call;
    r.reused = call % 2 == 1;
    return r;
  };
  const Outcome o = run(options(1, 3, false, false, 0), s);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  ASSERT_EQ(o.lines.size(), 1u);
  // The line shows the statistics of the last run (call 3).
  EXPECT_NE(o.lines[0].find("initialHorizonCycles=203 horizonCycles=100 endpointLowerBoundCycles=53 "
                            "lowerBoundGapCycles=47 neighborhoodImprovements=3 "),
            std::string::npos)
      << o.lines[0];
  EXPECT_NE(o.lines[0].find(" reused=true "), std::string::npos) << o.lines[0];
}

TEST(PhaseRunsTest, FailuresEndThePhaseWithoutALine) {
  struct Case {
    int failing_schedule;  // -1: none
    int failing_validate;  // -1: none
    // Counts scheduling and validation calls together. In the third case two whole runs make 4
    // calls and the failing scheduling is the fifth; in the fourth case the validation after it is
    // the sixth.
    std::size_t calls;
  };
  const Case kCases[] = {
      {0, -1, 1},  // warm-up scheduling
      {-1, 0, 2},  // warm-up validation
      {2, -1, 5},  // second timed scheduling
      {-1, 2, 6},  // second timed validation
  };
  for (const Case& c : kCases) {
    FakeScheduler s;
    s.on_schedule = [&](int call, const ExchangeScheduleProblem& p) -> LoweringResult<ExchangeRunResult> {
      if (call == c.failing_schedule) return codegen::invalid_snapshot("scheduling broke");
      return sample_result(p);
    };
    s.on_validate = [&](int call) -> LoweringResult<void> {
      if (call == c.failing_validate) return codegen::invariant_error("validation broke");
      return {};
    };
    const Outcome o = run(options(1, 3, false, false, 0), s);
    ASSERT_FALSE(o.result.has_value());
    // The expected text comes from the error type itself, so the test checks that the message is
    // passed on unchanged, not how it is worded.
    const std::string expected = c.failing_schedule >= 0
                                     ? codegen::ExchangeLoweringError::invalid_snapshot("scheduling broke").message()
                                     : codegen::ExchangeLoweringError::invariant("validation broke").message();
    EXPECT_EQ(o.result.error().message, expected);
    EXPECT_TRUE(o.result.error().causes.empty());
    EXPECT_TRUE(o.lines.empty());
    EXPECT_EQ(s.calls.size(), c.calls);
  }
}

TEST(PhaseRunsTest, DumpFollowsTheFirstTimedRunOnly) {
  FakeScheduler s;
  // The last argument selects tile 0, whose sample program is the single inactive word.
  const Outcome o = run(options(1, 3, false, false, 0, 0), s);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  const std::vector<std::string> expected_head = {
      "phase=7 logicalTile=0 transfer=0 Send cycles=5..9 memoryEnd=9 address=0x40 words=4",
      "phase=7 logicalTile=0",
      "word+0 cycles=0..0 Return\n",
  };
  // Three dump lines and one report line: three timed runs and a warm-up must not print the dump
  // again. The newline inside the third dump line gives the blank line that separates it from the
  // report.
  ASSERT_EQ(o.lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(o.lines.begin(), o.lines.begin() + 3), expected_head);
  EXPECT_TRUE(o.lines[3].starts_with("phase=7 transfers=1 "));
}

TEST(PhaseRunsTest, DumpBeyondTheTilesFailsAfterTheFirstTimedRunIsValidated) {
  FakeScheduler s;
  const Outcome o = run(options(1, 3, false, false, 0, 2), s);
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message, "logical tile 2 is out of range");
  // The sample has tiles 0 and 1, so 2 is just past the end. The two pairs are the warm-up and the
  // first timed run; the other two timed runs never start.
  EXPECT_EQ(s.calls, repeated({"schedule 0x40", "validate"}, 2));
  EXPECT_TRUE(o.lines.empty());
}

TEST(PhaseRunsTest, SelectWidthsClearsTheCacheBeforeEveryRun) {
  FakeScheduler s;
  const Outcome o = run(options(1, 2, true, false, 0), s);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  // The cache is made once and cleared before each of the three runs, the warm-up included, so no
  // run can replay the one before it and the line says reused=false.
  EXPECT_EQ(s.calls, repeated({"clear", "cache 0x40", "validate"}, 3, {"make cache"}));
  // Counts and validation use the cache's problem, which has two transfers.
  for (const ExchangeScheduleProblem& p : s.validated_problems) EXPECT_EQ(p.transfers.size(), 2u);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_TRUE(o.lines[0].starts_with("phase=7 transfers=2 destinations=4 ")) << o.lines[0];
  EXPECT_NE(o.lines[0].find(" reused=false "), std::string::npos);
}

// One extra run at the original address fills the cache before the warm-up. There is no clear in
// the expected calls, since clearing would throw away the recipe that the later runs replay.
TEST(PhaseRunsTest, ReplayFillsTheCacheOnceAndRelocatesAfterwards) {
  struct Case {
    uint32_t relocate_by;
    const char* scheduled;  // address the warm-up and timed runs schedule
  };
  // The sample address 0x40 moved by 0x1000 is 0x1040. With 0 the address stays the same, but the
  // separate fill must still happen.
  const Case kCases[] = {{0, "cache 0x40"}, {0x1000, "cache 0x1040"}};
  for (const Case& c : kCases) {
    FakeScheduler s;
    const Outcome o =
        run(options(1, 2, true, true, c.relocate_by),
            s);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
    // The prefix is the fill with its own validation; the three pairs after it are one warm-up and
    // two timed runs.
    EXPECT_EQ(s.calls, repeated({c.scheduled, "validate"}, 3, {"make cache", "cache 0x40", "validate"}));
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_NE(o.lines[0].find(" reused=true "), std::string::npos) << o.lines[0];
  }
}

TEST(PhaseRunsTest, RelocationOverflowFailsAfterTheFillAndBeforeAnyWarmup) {
  FakeScheduler s;
  // 0x40 + 0xffffffc0 is exactly 2^32, which no longer fits in 32 bits.
  const Outcome o = run(options(2, 2, true, true, 0xffffffc0),
                        s);
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message, "relocated address overflow");
  EXPECT_EQ(s.calls, (std::vector<std::string>{"make cache", "cache 0x40", "validate"}));
  EXPECT_TRUE(o.lines.empty());
}

TEST(PhaseRunsTest, FailingCacheFillEndsThePhase) {
  FakeScheduler s;
  s.on_validate = [](int call) -> LoweringResult<void> {
    // Validation call 0 belongs to the fill, as there is no warm-up here. The failure must end the
    // phase before the timed run.
    if (call == 0) return codegen::invariant_error("fill broke");
    return {};
  };
  const Outcome o = run(options(0, 1, true, true, 0), s);
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"make cache", "cache 0x40", "validate"}));
}

TEST(PhaseRunsTest, IterationCountBeyondMemoryIsAnErrorNotACrash) {
  FakeScheduler s;
  const Outcome o = run(options(1, std::numeric_limits<std::size_t>::max()), s);
  ASSERT_FALSE(o.result.has_value());
  // The number is 2^64 - 1, the largest std::size_t on a 64-bit platform. The storage for the
  // timings is refused after the warm-up and before the first timed run.
  EXPECT_EQ(o.result.error().message, "cannot record the timings of 18446744073709551615 iterations");
  EXPECT_EQ(s.calls, (std::vector<std::string>{"schedule 0x40", "validate"}));  // the warm-up only
}

// The observer hears of every run after its validation and of the report
// right before its line; asked before every run, it can stop the phase
// between two runs.
TEST(PhaseRunsTest, ObserverFollowsEveryRunAndCanStopBetweenTwo) {
  struct Case {
    std::optional<std::size_t> stop_after;
    PhaseEnd end;
    std::size_t events;  // how many of `all` happen
    std::size_t calls;   // scheduling and validation calls made
  };
  // The 3 in the first event is the third argument of run_phase below, and the 7 is the phase
  // number of the sample problem.
  const std::vector<std::string> all = {"phase 7 at 3", "warm-up run 0 horizon 100", "timed run 0 horizon 100",
                                        "timed run 1 horizon 100", "report 7", "line"};
  // Each run adds one event and two calls. Stopping after 0 runs leaves only the phase event and
  // no calls, after 1 run 2 events and 2 calls, after 2 runs 3 events and 4 calls.
  const Case kCases[] = {
      {std::nullopt, PhaseEnd::kCompleted, 6, 6},
      {0, PhaseEnd::kStopped, 1, 0},
      {1, PhaseEnd::kStopped, 2, 2},
      {2, PhaseEnd::kStopped, 3, 4},
  };
  for (const Case& c : kCases) {
    FakeScheduler s;
    std::vector<std::string> events;
    // The observer and the writer append to the same list, which is what makes the order between
    // the report event and the line visible.
    testing_support::RecordingObserver observer(events);
    observer.stop_after_runs = c.stop_after;
    const auto write = [&](std::string_view line) {
      EXPECT_EQ(s.calls.size(), 6u) << "the line follows the last validation";
      // The report line contains times, so a fixed word stands for it in the list.
      events.emplace_back(line.starts_with("phase=7 ") ? "line" : line);
    };
    const runtime::FatalResult<PhaseEnd> end = run_phase(options(1, 2), 2, 3, sample_problem(), s, write, observer);
    // A stop is not an error: the result holds a value, and only that value tells a stopped phase
    // from a completed one.
    ASSERT_TRUE(end.has_value()) << end.error().message;
    EXPECT_EQ(*end, c.end);
    EXPECT_EQ(events, std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.events)));
    EXPECT_EQ(s.calls.size(), c.calls);
  }
}

}  // namespace
}  // namespace orvex::driver
