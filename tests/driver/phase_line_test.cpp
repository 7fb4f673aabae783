/*
 * Checks the one-line report of a phase in two steps: how a filled report is turned into text, and
 * how a report is filled from a scheduled problem and its run. The first two tests set the fields
 * by hand and compare the text; the last one calls report_run and looks at the numbers only. The
 * text is compared literally, so a change to a field name, the field order or the number format
 * must be made here too.
 */
#include "driver/phase_line.h"

#include <gtest/gtest.h>

#include "codegen/publish/row_fingerprint.h"

namespace orvex::driver {
namespace {

using std::chrono::nanoseconds;

TEST(PhaseLineTest, ExactFormatAndFieldOrder) {
  PhaseReport r;
  r.phase = 12;
  r.transfers = 3;
  r.destinations = 5;
  r.initial_horizon = 900;
  r.horizon = 800;
  r.endpoint_lower_bound = 240;
  r.neighborhood_improvements = 2;
  r.row_words = 40;
  r.maximum_row_words = 17;
  r.reused = false;
  r.row_fingerprint = 0xab;
  // The order is minimum, median, 95th percentile, maximum and validation median. The values show
  // rounding to the nearest microsecond: 1,234,567 ns becomes 1.235 ms, 10,000,499 ns becomes
  // 10.000 and 400 ns becomes 0.000.
  r.timings = {nanoseconds(1'234'567), nanoseconds(2'000'000), nanoseconds(2'500'000), nanoseconds(10'000'499),
               nanoseconds(400)};
  EXPECT_EQ(format_phase_line(r),
            "phase=12 transfers=3 destinations=5 initialHorizonCycles=900 horizonCycles=800 "
            "endpointLowerBoundCycles=240 lowerBoundGapCycles=560 neighborhoodImprovements=2 rowWords=40 "
            "maximumRowWords=17 scheduleCodegenMinMs=1.235 scheduleCodegenMedianMs=2.000 scheduleCodegenP95Ms=2.500 "
            "scheduleCodegenMaxMs=10.000 validationMedianMs=0.000 reused=false rowFingerprint=00000000000000ab "
            "invariants=PASS");
}

TEST(PhaseLineTest, GapSaturatesAndReusedPrintsTrue) {
  PhaseReport r;
  r.horizon = 100;
  // The bound is above the horizon, so a plain unsigned 100 - 140 would wrap to a huge number; the
  // line must show 0.
  r.endpoint_lower_bound = 140;
  r.reused = true;
  r.row_fingerprint = 0xfedcba9876543210;
  const std::string line = format_phase_line(r);
  EXPECT_NE(line.find(" lowerBoundGapCycles=0 "), std::string::npos) << line;
  EXPECT_NE(line.find(" reused=true rowFingerprint=fedcba9876543210 invariants=PASS"), std::string::npos) << line;
}

TEST(PhaseLineTest, ReportCountsTheScheduledProblemAndThePrograms) {
  snapshot::ExchangeScheduleProblem problem{.phase = 6, .transfers = {}};
  problem.transfers.push_back({.source = 0, .source_addresses = {0}, .destinations = {{1, 0}}, .words = 2});
  problem.transfers.push_back(
      {.source = 1, .source_addresses = {0}, .destinations = {{0, 0}, {2, 8}, {3, 8}}, .words = 2});
  codegen::ExchangeRunResult run;
  run.phase.phase = 6;
  run.phase.horizon = 77;
  run.phase.programs = {{1}, {1, 2, 3, 4, 5}, {1, 2, 3}};
  run.initial_horizon = 80;
  run.endpoint_lower_bound = 50;
  run.neighborhood_improvements = 4;
  run.reused = true;
  const PhaseReport r = report_run(problem, run);
  EXPECT_EQ(r.phase, 6u);
  EXPECT_EQ(r.transfers, 2u);
  // One destination in the first transfer and three in the second.
  EXPECT_EQ(r.destinations, 4u);
  EXPECT_EQ(r.horizon, 77u);
  EXPECT_EQ(r.initial_horizon, 80u);
  EXPECT_EQ(r.endpoint_lower_bound, 50u);
  EXPECT_EQ(r.neighborhood_improvements, 4u);
  // The rows hold 1, 5 and 3 words: 9 together and 5 in the longest.
  EXPECT_EQ(r.row_words, 9u);
  EXPECT_EQ(r.maximum_row_words, 5u);
  EXPECT_TRUE(r.reused);
  EXPECT_EQ(r.row_fingerprint, codegen::row_fingerprint(run.phase.programs));

  // With no rows at all there is no longest one, and the maximum must come out as 0.
  const PhaseReport empty = report_run(snapshot::ExchangeScheduleProblem{}, codegen::ExchangeRunResult{});
  EXPECT_EQ(empty.transfers, 0u);
  EXPECT_EQ(empty.destinations, 0u);
  EXPECT_EQ(empty.row_words, 0u);
  EXPECT_EQ(empty.maximum_row_words, 0u);
}

}  // namespace
}  // namespace orvex::driver
