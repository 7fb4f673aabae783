#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fatal_error.h"

namespace orvex::compare {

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

// One phase of an export, as far as a comparison needs it.
struct ExportedPhase {
  uint32_t phase = 0;
  bool complete = false;  // the run finished the phase; the fields below are set only then
  uint64_t horizon = 0;
  uint64_t lower_bound_gap = 0;
  uint64_t neighborhood_improvements = 0;
  std::string row_fingerprint;
  std::vector<double> schedule_ms;  // every timed run's scheduling time
};

// One orvex-tests export file (--export-json).
struct ExportFile {
  std::string file;             // where it was read from
  std::string snapshot_path;    // the snapshot path recorded in it
  std::string snapshot_sha256;  // the snapshot's content hash
  SchedulingMode mode;
  std::vector<ExportedPhase> phases;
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

}  // namespace orvex::compare
