#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/export_document.h"
#include "driver/run_observer.h"
#include "runtime/fatal_error.h"
#include "runtime/output_file.h"

namespace orvex::driver {

// Collects the JSON export (--export-json) while the benchmark runs and writes
// it once at the end as a runtime::OutputFile (whole or not at all), whether the benchmark completed, was
// interrupted or failed. It adds no work inside the timed regions: it copies
// the durations the runs measured and the report of each phase.
class ExportRecorder final : public RunObserver {
 public:
  // Requires: `args.export_json` is set.
  ExportRecorder(const Arguments& args, std::vector<std::string> command_line, RunContext context);

  // Digests the snapshot file and opens the export (its temporary file, so
  // that a place that cannot be written fails now); fails with
  // "read {snapshot}" or "open {export}" and the operating system's message,
  // before anything has run.
  runtime::FatalResult<void> benchmark_started(const BenchmarkPlan& plan) override;
  void phase_started(std::size_t position, const snapshot::ExchangeScheduleProblem& problem) override;
  void run_finished(const FinishedRun& run) override;
  void phase_finished(const PhaseReport& report) override;
  void benchmark_finished(std::chrono::nanoseconds total) override;

  // True once the benchmark has started, i.e. there is a document to write.
  bool started() const { return file_.has_value(); }

  // Writes the document, marked with how the benchmark ended (`detail` is the
  // signal's name when interrupted, the error's message when failed), and
  // gives it its name. Fails with "write {export}" and the operating system's
  // message, leaving an older file there as it was. Requires: started(), and
  // not written before.
  runtime::FatalResult<void> write(ExportEnd end, std::string detail = {});

  const ExportDocument& document() const { return document_; }

 private:
  ExportDocument document_;
  std::optional<runtime::OutputFile> file_;
};

}  // namespace orvex::driver
