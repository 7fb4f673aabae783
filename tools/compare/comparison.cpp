/*
 * Pairs the phases of two export sets and judges how each pair changed. Each side is first indexed
 * by key, which also finds duplicates; a walk over BASE's index then compares complete pairs and
 * records the rest with a reason, and a second walk adds what only NEW holds. The indexes point
 * into the caller's vectors instead of copying, so those must stay unchanged until the comparison
 * is done. The result owns its data and is sorted at the end for display.
 */
#include "compare/comparison.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <map>
#include <tuple>

#include <fmt/format.h>

namespace orvex::compare {
namespace {

// Where a phase was found on one side.
struct Located {
  const ExportFile* file;
  const ExportedPhase* phase;
};

// A path that ends in a separator has an empty filename, so the whole path is used then. Mode
// options are appended, so x.json run with widths selected becomes "x.json --select-widths".
std::string snapshot_label(const ExportFile& file) {
  std::string label = std::filesystem::path(file.snapshot_path).filename().string();
  if (label.empty()) label = file.snapshot_path;
  const std::string mode = describe(file.mode);
  return mode.empty() ? label : label + " " + mode;
}

runtime::FatalResult<std::map<PhaseKey, Located>> index_side(const std::vector<ExportFile>& files, const char* side) {
  std::map<PhaseKey, Located> index;
  for (const ExportFile& file : files) {
    for (const ExportedPhase& phase : file.phases) {
      const PhaseKey key = file.key(phase);
      // emplace leaves an existing entry alone, so on a duplicate `at` still names the file that
      // held the phase first. Incomplete phases are indexed too and count as duplicates.
      const auto [at, inserted] = index.emplace(key, Located{&file, &phase});
      if (!inserted) {
        return runtime::fatal(fmt::format("{} holds phase {} of snapshot {} twice: {} and {}", side, phase.phase,
                                          snapshot_label(file), at->second.file->file, file.file));
      }
    }
  }
  return index;
}

PhaseSide side_of(const Located& at) {
  PhaseSide side;
  side.file = at.file->file;
  side.horizon = at.phase->horizon;
  side.lower_bound_gap = at.phase->lower_bound_gap;
  side.neighborhood_improvements = at.phase->neighborhood_improvements;
  side.row_fingerprint = at.phase->row_fingerprint;
  side.runs = at.phase->schedule_ms.size();
  // lower_median() requires a value, so a phase without timed runs gets 0, which also switches off
  // the percentage when it is BASE's.
  side.median_ms = side.runs == 0 ? 0 : lower_median(at.phase->schedule_ms);
  return side;
}

// Both phases must be complete, because the fields read here are set only then.
PhaseComparison compare_phase(const PhaseKey& key, const Located& base, const Located& next, double alpha,
                              MannWhitneyTest& test) {
  PhaseComparison c;
  c.key = key;
  c.snapshot = snapshot_label(*next.file);
  c.base = side_of(base);
  c.next = side_of(next);
  c.horizon = c.next.horizon < c.base.horizon   ? HorizonChange::kShorter
              : c.next.horizon > c.base.horizon ? HorizonChange::kLonger
                                                : HorizonChange::kSame;
  // Separate from the horizon, since the rows can differ while the length stays the same.
  c.fingerprint_changed = c.base.row_fingerprint != c.next.row_fingerprint;
  // Relative to BASE: 10 ms to 12.5 ms gives 25, and a negative value means NEW is faster. A zero
  // median would divide by zero, so the change stays empty.
  if (c.base.median_ms > 0) c.median_change_percent = (c.next.median_ms - c.base.median_ms) / c.base.median_ms * 100;
  if (c.base.runs > 0 && c.next.runs > 0) {
    c.test = test.test(base.phase->schedule_ms, next.phase->schedule_ms);
    // The p-value is two-sided and says only that the times differ; the direction has to come from
    // U.
    if (c.test.p_value < alpha) {
      // U counts the pairs in which BASE's run was the slower one.
      const double half = static_cast<double>(c.base.runs * c.next.runs) / 2;
      // With 5 and 4 runs there are 20 pairs and half is 10, so U = 18 means BASE was slower in
      // most pairs and NEW is faster. U exactly at half keeps the default, no significant change.
      if (c.test.u > half) c.verdict = Verdict::kFaster;
      if (c.test.u < half) c.verdict = Verdict::kSlower;
    }
  }
  return c;
}

}  // namespace

const char* to_string(HorizonChange change) {
  switch (change) {
    case HorizonChange::kShorter:
      return "shorter";
    case HorizonChange::kSame:
      return "same";
    case HorizonChange::kLonger:
      return "longer";
  }
  return "same";
}

const char* to_string(Verdict verdict) {
  switch (verdict) {
    case Verdict::kFaster:
      return "faster";
    case Verdict::kSlower:
      return "slower";
    case Verdict::kNoSignificantChange:
      return "no significant change";
  }
  return "no significant change";
}

const char* to_string(UnmatchedReason reason) {
  switch (reason) {
    case UnmatchedReason::kOnlyInBase:
      return "only in BASE";
    case UnmatchedReason::kOnlyInNew:
      return "only in NEW";
    case UnmatchedReason::kIncompleteInBase:
      return "incomplete in BASE";
    case UnmatchedReason::kIncompleteInNew:
      return "incomplete in NEW";
  }
  return "only in BASE";
}

// Takes a copy because nth_element reorders it. For {4, 1, 3, 2} the index is (4 - 1) / 2 = 1,
// giving 2 and not the average 2.5.
double lower_median(std::vector<double> values) {
  assert(!values.empty());
  const std::size_t middle = (values.size() - 1) / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  return values[middle];
}

runtime::FatalResult<Comparison> compare_exports(const std::vector<ExportFile>& base,
                                                 const std::vector<ExportFile>& next, double alpha) {
  assert(alpha > 0 && alpha < 1);
  runtime::FatalResult<std::map<PhaseKey, Located>> base_index = index_side(base, "BASE");
  if (!base_index) return tl::unexpected(std::move(base_index.error()));
  runtime::FatalResult<std::map<PhaseKey, Located>> next_index = index_side(next, "NEW");
  if (!next_index) return tl::unexpected(std::move(next_index.error()));

  Comparison comparison;
  comparison.alpha = alpha;
  MannWhitneyTest test;
  const auto unmatched = [&comparison](const PhaseKey& key, const Located& at, UnmatchedReason reason) {
    comparison.unmatched.push_back({key, snapshot_label(*at.file), at.file->file, reason});
  };
  for (const auto& [key, at_base] : *base_index) {
    const auto found = next_index->find(key);
    if (found == next_index->end()) {
      // Being incomplete outranks being absent from the other side as the reason.
      unmatched(key, at_base, at_base.phase->complete ? UnmatchedReason::kOnlyInBase
                                                      : UnmatchedReason::kIncompleteInBase);
      continue;
    }
    const Located& at_next = found->second;
    if (at_base.phase->complete && at_next.phase->complete) {
      comparison.phases.push_back(compare_phase(key, at_base, at_next, alpha, test));
      continue;
    }
    // Both tests can hold, and the phase is then listed twice, once for each side.
    if (!at_base.phase->complete) unmatched(key, at_base, UnmatchedReason::kIncompleteInBase);
    if (!at_next.phase->complete) unmatched(key, at_next, UnmatchedReason::kIncompleteInNew);
  }
  for (const auto& [key, at_next] : *next_index) {
    // Keys on both sides were settled in the first walk; handling them again would list them
    // twice.
    if (base_index->contains(key)) continue;
    unmatched(key, at_next, at_next.phase->complete ? UnmatchedReason::kOnlyInNew : UnmatchedReason::kIncompleteInNew);
  }

  std::stable_sort(comparison.phases.begin(), comparison.phases.end(),
                   [](const PhaseComparison& l, const PhaseComparison& r) {
                     return std::tie(l.snapshot, l.key.phase, l.key) < std::tie(r.snapshot, r.key.phase, r.key);
                   });
  // Stability matters here: two entries with the same label and key compare equal and keep their
  // insertion order, BASE's first.
  std::stable_sort(comparison.unmatched.begin(), comparison.unmatched.end(),
                   [](const UnmatchedPhase& l, const UnmatchedPhase& r) {
                     return std::tie(l.snapshot, l.key.phase, l.key) < std::tie(r.snapshot, r.key.phase, r.key);
                   });
  return comparison;
}

}  // namespace orvex::compare
