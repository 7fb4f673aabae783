/*
 * Builds one export document in memory from the callbacks of a running benchmark and writes it out
 * in a single step at the end. The start callback must succeed first, because it opens the output
 * file that write() needs. After that each phase start appends an entry, and the runs and the
 * report that follow go to the last entry, so a phase that ends early keeps its runs but has no
 * report.
 */
#include "driver/export_recorder.h"

#include <cassert>

#include "runtime/sha256.h"

namespace orvex::driver {

ExportRecorder::ExportRecorder(const Arguments& args, std::vector<std::string> command_line, RunContext context) {
  assert(args.export_json.has_value());
  document_.context = std::move(context);
  document_.command_line = std::move(command_line);
  document_.options = args;
}

runtime::FatalResult<void> ExportRecorder::benchmark_started(const BenchmarkPlan& plan) {
  // The digest comes before the open, so a snapshot that cannot be read leaves file_ empty and
  // started() false.
  runtime::FatalResult<runtime::FileDigest> digest = runtime::sha256_file(std::string(plan.snapshot_path));
  if (!digest) return tl::unexpected(std::move(digest.error()));
  document_.snapshot = {.path = std::string(plan.snapshot_path),
                        .sha256 = std::move(digest->sha256),
                        .bytes = digest->bytes,
                        .tile_count = plan.tile_count,
                        .phases = plan.snapshot_phases};
  runtime::FatalResult<runtime::OutputFile> file = runtime::OutputFile::open(*document_.options.export_json);
  if (!file) return tl::unexpected(std::move(file.error()));
  file_.emplace(std::move(*file));
  return {};
}

void ExportRecorder::phase_started(std::size_t /*position*/, const snapshot::ExchangeScheduleProblem& problem) {
  PhaseExport& phase = document_.phases.emplace_back();
  phase.phase = problem.phase;
}

void ExportRecorder::run_finished(const FinishedRun& run) {
  assert(!document_.phases.empty());
  // Both vectors of a series grow together, so index i in each belongs to the same run.
  RunSeries& series = run.warmup ? document_.phases.back().warmup : document_.phases.back().timed;
  series.schedule.push_back(run.schedule_time);
  series.validation.push_back(run.validation_time);
  // Each timed run overwrites the previous details, so the latest one stays available even if the
  // phase then stops early.
  if (!run.warmup) {
    document_.phases.back().last_run =
        RunDetails{.profile = run.result.profile, .schedule_time = run.schedule_time, .validation_time = run.validation_time};
  }
}

void ExportRecorder::phase_finished(const PhaseReport& report) {
  assert(!document_.phases.empty());
  document_.phases.back().report = report;
}

void ExportRecorder::benchmark_finished(std::chrono::nanoseconds total) { document_.total = total; }

runtime::FatalResult<void> ExportRecorder::write(ExportEnd end, std::string detail) {
  assert(file_.has_value());
  document_.end = end;
  if (end == ExportEnd::kInterrupted) document_.interruption = std::move(detail);
  if (end == ExportEnd::kFailed) document_.error = std::move(detail);
  file_->write(render_export_json(document_));
  runtime::FatalResult<void> written = file_->commit();
  // The file is dropped whether or not the commit succeeded, which makes started() false again;
  // the result is therefore saved first.
  file_.reset();
  return written;
}

}  // namespace orvex::driver
