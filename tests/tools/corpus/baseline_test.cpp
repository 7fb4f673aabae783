/*
 * Checks how a run's export is compared with a baseline: which phases find a counterpart, which
 * fields count and how a difference is worded. Both tests build a Baseline from small in-memory
 * exports, pass a second export to differences() and read the result through describe(). The
 * expected texts depend on the constants set in phase(), so the two must change together.
 */
#include "corpus/baseline.h"

#include <gtest/gtest.h>

namespace orvex::corpus {
namespace {

using exports::ExportedPhase;
using exports::ExportFile;

// A complete phase with fixed values that agree with each other: the gap of 180 is the horizon 280
// minus the lower bound 100. The table of cases below quotes these values after "expected".
ExportedPhase phase(uint32_t id) {
  ExportedPhase p;
  p.phase = id;
  p.complete = true;
  p.transfers = 6;
  p.destinations = 8;
  p.initial_horizon = 300;
  p.horizon = 280;
  p.endpoint_lower_bound = 100;
  p.lower_bound_gap = 180;
  p.neighborhood_improvements = 1;
  p.row_words = 40;
  p.maximum_row_words = 9;
  p.reused = false;
  p.row_fingerprint = "00112233445566aa";
  p.schedule_ms = {1.0, 2.0};
  return p;
}

// The hash string also names the file, so exports with different content get different file names
// as well.
ExportFile file(const std::string& sha256, std::vector<ExportedPhase> phases, bool select_widths = false) {
  ExportFile f;
  f.file = sha256 + ".json";
  f.snapshot_sha256 = sha256;
  f.mode.select_widths = select_widths;
  f.phases = std::move(phases);
  return f;
}

// Phase 0 stays as in the baseline and phase 1 is altered, so a case yields either no difference
// or exactly one, for phase 1.
TEST(BaselineTest, EveryExactFieldIsComparedAndTimingsAreNot) {
  const Baseline baseline({file("aa", {phase(0), phase(1)})});
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ExportedPhase&);
    const char* description;
  };
  // An empty description means that the change must go unnoticed, as for the untouched phase and
  // for new timings.
  const Case kCases[] = {
      {[](ExportedPhase&) {}, ""},
      {[](ExportedPhase& p) { p.schedule_ms = {9.0}; }, ""},
      {[](ExportedPhase& p) { p.transfers = 7; }, "transfers 7, expected 6"},
      {[](ExportedPhase& p) { p.destinations = 9; }, "destinations 9, expected 8"},
      {[](ExportedPhase& p) { p.initial_horizon = 301; }, "initialHorizonCycles 301, expected 300"},
      {[](ExportedPhase& p) { p.horizon = 279; }, "horizonCycles 279, expected 280"},
      {[](ExportedPhase& p) { p.endpoint_lower_bound = 99; }, "endpointLowerBoundCycles 99, expected 100"},
      {[](ExportedPhase& p) { p.lower_bound_gap = 181; }, "lowerBoundGapCycles 181, expected 180"},
      {[](ExportedPhase& p) { p.neighborhood_improvements = 0; }, "neighborhoodImprovements 0, expected 1"},
      {[](ExportedPhase& p) { p.row_words = 41; }, "rowWords 41, expected 40"},
      {[](ExportedPhase& p) { p.maximum_row_words = 8; }, "maximumRowWords 8, expected 9"},
      {[](ExportedPhase& p) { p.reused = true; }, "reused true, expected false"},
      {[](ExportedPhase& p) { p.row_fingerprint = "ffffffffffffffff"; },
       "rowFingerprint ffffffffffffffff, expected 00112233445566aa"},
      {[](ExportedPhase& p) {
         // Two changed fields of one phase still make one difference, whose text joins them with a
         // semicolon.
         p.horizon = 1;
         p.row_words = 2;
       },
       "horizonCycles 1, expected 280; rowWords 2, expected 40"},
  };
  for (const Case& c : kCases) {
    ExportedPhase changed = phase(1);
    c.change(changed);
    const std::vector<PhaseDifference> differences = baseline.differences(file("aa", {phase(0), changed}));
    if (std::string(c.description).empty()) {
      EXPECT_TRUE(differences.empty());
      continue;
    }
    ASSERT_EQ(differences.size(), 1u) << c.description;
    EXPECT_EQ(differences[0].phase, 1u);
    EXPECT_EQ(describe(differences[0]), c.description);
  }
}

// A phase is matched on snapshot hash, mode and phase identifier together. The cases below break
// one part at a time, and the last uses an unknown hash with an incomplete phase, which still
// yields nothing.
TEST(BaselineTest, PhasesAreFoundByContentOptionsAndIdentifier) {
  ExportedPhase incomplete = phase(2);
  incomplete.complete = false;
  const Baseline baseline({file("aa", {phase(0)}), file("bb", {phase(0), incomplete})});
  // Another snapshot file of the same content matches; another mode or phase does not.
  EXPECT_TRUE(baseline.differences(file("aa", {phase(0)})).empty());
  // Hash and phase are known here; select_widths alone makes the lookup miss.
  const std::vector<PhaseDifference> other_mode = baseline.differences(file("aa", {phase(0)}, true));
  ASSERT_EQ(other_mode.size(), 1u);
  EXPECT_FALSE(other_mode[0].in_baseline);
  EXPECT_EQ(describe(other_mode[0]), "not in the baseline");
  // Phase 2 is in the baseline but incomplete there, and phase 3 is absent. Both are reported,
  // although phase 2 is complete in this run.
  const std::vector<PhaseDifference> unknown = baseline.differences(file("bb", {phase(2), phase(3)}));
  ASSERT_EQ(unknown.size(), 2u);  // an incomplete baseline phase is no reference
  // A phase the run did not complete is not compared.
  EXPECT_TRUE(baseline.differences(file("cc", {incomplete})).empty());
}

}  // namespace
}  // namespace orvex::corpus
