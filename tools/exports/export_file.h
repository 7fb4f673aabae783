#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fatal_error.h"

namespace orvex::exports {

// The options of an orvex-tests run that change what gets scheduled. Two
// phases are only compared when they were scheduled the same way.
struct SchedulingMode {
  bool first_iteration_only = false;
  bool select_widths = false;
  bool replay_cache = false;
  uint64_t relocate_by = 0;

  friend auto operator<=>(const SchedulingMode&, const SchedulingMode&) = default;
};

// The options of `mode` as orvex-tests takes them, "" for the default mode:
// "--select-widths --replay-cache --relocate-by 64".
std::string describe(const SchedulingMode& mode);

// One phase of an export: its report line's exact fields and its timed
// runs' scheduling times.
struct ExportedPhase {
  uint32_t phase = 0;
  bool complete = false;  // the run finished the phase; the fields below are set only then
  uint64_t transfers = 0;
  uint64_t destinations = 0;
  uint64_t initial_horizon = 0;
  uint64_t horizon = 0;
  uint64_t endpoint_lower_bound = 0;
  uint64_t lower_bound_gap = 0;
  uint64_t neighborhood_improvements = 0;
  uint64_t row_words = 0;
  uint64_t maximum_row_words = 0;
  bool reused = false;
  std::string row_fingerprint;
  std::vector<double> schedule_ms;  // every timed run's scheduling time
};

// Where a phase's results are identified: the snapshot's content, the
// scheduling mode and the phase identifier. A renamed or moved snapshot
// keeps its key, and runs of one build always give a key the same results.
struct PhaseKey {
  std::string snapshot_sha256;
  SchedulingMode mode;
  uint32_t phase = 0;

  friend auto operator<=>(const PhaseKey&, const PhaseKey&) = default;
};

// One orvex-tests export file (--export-json).
struct ExportFile {
  std::string file;             // where it was read from
  std::string snapshot_path;    // the snapshot path recorded in it
  std::string snapshot_sha256;  // the snapshot's content hash
  SchedulingMode mode;
  std::vector<ExportedPhase> phases;

  PhaseKey key(const ExportedPhase& phase) const {
    return PhaseKey{.snapshot_sha256 = snapshot_sha256, .mode = mode, .phase = phase.phase};
  }
};

// Reads one export. Fails with "read {file}" (cause: the operating system's
// message), "parse {file}" (cause: the JSON error with its offset), or
// "{file} is not an orvex-tests export of schema 1" (cause: the first key
// that is missing or of the wrong type).
runtime::FatalResult<ExportFile> read_export(const std::string& file);

// Reads `path`: one export file, or every "*.json" file directly inside a
// directory, in file-name order. Fails with the first file's failure, with
// "read {path}" when the path does not exist or cannot be listed, and with
// "{path} holds no export files (*.json)" for a directory without any.
runtime::FatalResult<std::vector<ExportFile>> read_exports(const std::string& path);

}  // namespace orvex::exports
