#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "exports/export_file.h"
#include "runtime/fatal_error.h"

namespace orvex::corpus {

// One exact result of a phase that differs from the baseline's.
struct FieldDifference {
  std::string field;     // the report line's key, e.g. "horizonCycles"
  std::string expected;  // the baseline's value
  std::string actual;    // this run's value
};

// How one completed phase compares with the baseline.
struct PhaseDifference {
  uint32_t phase = 0;
  bool in_baseline = true;               // false: the baseline has no such phase (and `fields` is empty)
  std::vector<FieldDifference> fields;   // in report-line order
};

// The golden results a corpus run is checked against: the completed phases
// of a directory of exports (an earlier --out, or shards' gathered), by
// snapshot content, scheduling options and phase. Timings are not part of
// it. When the same phase occurs in several exports (a snapshot kept under
// two names), the first in file-name order counts; one build gives them all
// the same results.
class Baseline {
 public:
  // Reads the exports directly inside `directory` (see exports::read_exports).
  static runtime::FatalResult<Baseline> read(const std::string& directory);

  explicit Baseline(const std::vector<exports::ExportFile>& files);

  // The differences of every completed phase of `run` from the baseline, in
  // the run's phase order; phases that match exactly are left out.
  std::vector<PhaseDifference> differences(const exports::ExportFile& run) const;

 private:
  std::map<exports::PhaseKey, exports::ExportedPhase> phases_;
};

// "horizonCycles 248, expected 240; rowFingerprint ..., expected ..." or
// "not in the baseline".
std::string describe(const PhaseDifference& difference);

}  // namespace orvex::corpus
