#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exports/export_file.h"
#include "compare/mann_whitney.h"
#include "runtime/fatal_error.h"

namespace orvex::compare {

// Which way a phase's horizon moved from BASE to NEW.
enum class HorizonChange { kShorter, kSame, kLonger };

// What the scheduling times say at the chosen significance level.
enum class Verdict {
  kFaster,                // NEW's times are significantly lower
  kSlower,                // NEW's times are significantly higher
  kNoSignificantChange,   // p >= alpha
};

const char* to_string(HorizonChange change);
const char* to_string(Verdict verdict);

// The exports, as the shared reader gives them.
using exports::describe;
using exports::ExportedPhase;
using exports::ExportFile;
using exports::PhaseKey;
using exports::read_export;
using exports::read_exports;
using exports::SchedulingMode;

// One side of a compared phase.
struct PhaseSide {
  std::string file;  // the export it came from
  uint64_t horizon = 0;
  uint64_t lower_bound_gap = 0;
  uint64_t neighborhood_improvements = 0;
  std::string row_fingerprint;
  std::size_t runs = 0;    // timed runs
  double median_ms = 0;    // median scheduling time (the lower middle value, as the report line's)
};

// A phase present and complete on both sides.
struct PhaseComparison {
  PhaseKey key;
  std::string snapshot;  // label: the snapshot's file name as NEW recorded it, with the mode's options
  PhaseSide base;
  PhaseSide next;
  HorizonChange horizon = HorizonChange::kSame;
  bool fingerprint_changed = false;
  std::optional<double> median_change_percent;  // none when BASE's median is 0
  MannWhitneyResult test;                       // of BASE's against NEW's scheduling times
  Verdict verdict = Verdict::kNoSignificantChange;
};

// Why a phase of one side was not compared.
enum class UnmatchedReason {
  kOnlyInBase,
  kOnlyInNew,
  kIncompleteInBase,  // its run stopped before the phase finished
  kIncompleteInNew,
};

const char* to_string(UnmatchedReason reason);

struct UnmatchedPhase {
  PhaseKey key;
  std::string snapshot;  // label, as for compared phases
  std::string file;      // the export it is in
  UnmatchedReason reason = UnmatchedReason::kOnlyInBase;
};

// The comparison of two sets of exports.
struct Comparison {
  double alpha = 0.05;
  std::vector<PhaseComparison> phases;    // by snapshot label, phase, then key
  std::vector<UnmatchedPhase> unmatched;  // in the same order, BASE's before NEW's for one key
};

// Matches the phases of `base` and `next` by content hash, scheduling mode
// and phase, and compares every pair that both sides completed: exact
// changes of the counts, median change and a two-sided Mann-Whitney U test
// of the per-run scheduling times, with the verdict at `alpha` (its direction
// from U). Every phase that is not compared is listed in `unmatched`, never
// dropped. Fails when one side holds the same phase twice ("{side} holds
// phase {} of snapshot {} twice: {file} and {file}").
// Requires: 0 < alpha < 1.
runtime::FatalResult<Comparison> compare_exports(const std::vector<ExportFile>& base,
                                                 const std::vector<ExportFile>& next, double alpha);

// The median as the report line takes it: the lower middle value of the sorted times.
// Requires: `values` is non-empty.
double lower_median(std::vector<double> values);

}  // namespace orvex::compare
