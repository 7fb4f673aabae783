#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/atomic_file.h"
#include "driver/command_line.h"
#include "driver/export_document.h"
#include "driver/run_observer.h"
#include "runtime/fatal_error.h"

namespace orvex::driver {

// Collects the JSON export (--export-json) while the benchmark runs and writes
// it once at the end, atomically, whether the benchmark completed, was
// interrupted or failed. It adds no work inside the timed regions: it copies
// the durations the runs measured and the report of each phase.
class ExportRecorder final : public RunObserver {
 public:
  // Requires: `args.export_json` is set.
  ExportRecorder(const Arguments& args, std::vector<std::string> command_line, RunContext context);

  // Digests the snapshot file and creates the export's temporary file; fails
  // with "read {snapshot}" or "create {export}" and the operating system's
  // message, before anything has run.
  runtime::FatalResult<void> benchmark_started(const BenchmarkPlan& plan) override;
  void phase_started(std::size_t position, const snapshot::ExchangeScheduleProblem& problem) override;
  void run_finished(const FinishedRun& run) override;
  void phase_finished(const PhaseReport& report) override;
  void benchmark_finished(std::chrono::nanoseconds total) override;

  // True once the benchmark has started, i.e. there is a document to write.
  bool started() const { return file_.has_value(); }

  // Writes the document, marked with how the benchmark ended (`detail` is the
  // signal's name when interrupted, the error's message when failed), and
  // renames it into place. Fails with "write {export}" and the operating
  // system's message. Requires: started(), and not written before.
  runtime::FatalResult<void> write(ExportEnd end, std::string detail = {});

  const ExportDocument& document() const { return document_; }

 private:
  ExportDocument document_;
  std::optional<AtomicFile> file_;
};

}  // namespace orvex::driver
