#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/phase_line.h"
#include "driver/run_context.h"
#include "codegen/publish/physical_phase.h"

namespace orvex::driver {

// Version of the export's layout (docs/export-schema.json). It grows by one
// whenever a key is removed or changes meaning; added keys keep it.
inline constexpr uint64_t kExportSchemaVersion = 1;

// The snapshot a benchmark read, named by its content so that a renamed or
// moved copy is still recognised.
struct SnapshotIdentity {
  std::string path;    // as written on the command line
  std::string sha256;  // SHA-256 of the file's bytes, 64 lower-case hex digits
  uint64_t bytes = 0;  // the file's size
  uint16_t tile_count = 0;
  std::size_t phases = 0;  // phases in the snapshot, selected or not
};

// The durations of a series of runs, in run order.
struct RunSeries {
  std::vector<std::chrono::nanoseconds> schedule;
  std::vector<std::chrono::nanoseconds> validation;
};

// What the latest timed run of a phase says about itself: its profile (the
// strategy, the alignment retry, the materialisations and the time of every
// stage of the scheduling call) and its two measured durations.
struct RunDetails {
  codegen::RunProfile profile;
  std::chrono::nanoseconds schedule_time{};
  std::chrono::nanoseconds validation_time{};
};

// One selected phase as far as it ran. `report` is set when its phase line
// was written, i.e. every run was made; `last_run` once a timed run was made.
struct PhaseExport {
  uint32_t phase = 0;
  RunSeries warmup;
  RunSeries timed;
  std::optional<PhaseReport> report;
  std::optional<RunDetails> last_run;
};

// How the benchmark ended.
enum class ExportEnd {
  kCompleted,    // every selected phase ran and the total line was written
  kInterrupted,  // a signal stopped it between two runs
  kFailed,       // an error ended it
};

// Everything the JSON export holds.
struct ExportDocument {
  RunContext context;
  std::vector<std::string> command_line;  // the arguments after the program name
  Arguments options;
  SnapshotIdentity snapshot;
  std::vector<PhaseExport> phases;        // the phases that started, in run order
  std::optional<std::chrono::nanoseconds> total;  // set with the total line
  ExportEnd end = ExportEnd::kCompleted;
  std::string interruption;  // name of the signal ("SIGINT") when interrupted
  std::string error;         // the error's message when failed
};

// The document as pretty-printed JSON, ending with a line break. Durations are
// milliseconds converted exactly as the report lines convert them, written
// with every digit needed to read the same double back; the fields of each
// phase line appear under their own keys.
std::string render_export_json(const ExportDocument& document);

}  // namespace orvex::driver
