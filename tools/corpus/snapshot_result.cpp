/*
 * Decides the verdict on a finished child from how it ended, the export it left and its standard
 * error. judge first loads the export and compares it with the baseline, then walks a chain of
 * conditions in which the first match sets verdict and reason. A result that matches none of them
 * keeps its initial kPassed.
 */
#include "corpus/snapshot_result.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace orvex::corpus {
namespace {

// A file that cannot be opened gives empty text, not an error; why_it_failed then falls back to
// the exit status.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fatal error on one line: "read x.json: No such file or directory (os error 2)".
std::string one_line(const runtime::FatalError& error) {
  std::string text = error.message;
  for (const std::string& cause : error.causes) text += ": " + cause;
  return text;
}

std::string why_it_failed(const ChildOutcome& outcome, const ResultFiles& files) {
  const std::string line = first_error_line(read_text(files.stderr_path));
  if (!line.empty()) return line;
  return fmt::format("exit status {}", outcome.end.exit_status.value_or(-1));
}

}  // namespace

std::string first_error_line(const std::string& standard_error) {
  std::istringstream in(standard_error);
  std::string first_non_empty;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Error: ")) return line.substr(7);
    if (first_non_empty.empty() && !line.empty()) first_non_empty = line;
  }
  return first_non_empty;
}

SnapshotResult judge(const CorpusItem& item, const ChildOutcome& outcome, const ResultFiles& files,
                     const Baseline* baseline) {
  SnapshotResult result;
  result.item = item;
  result.elapsed_ms = outcome.elapsed_ms;
  runtime::FatalResult<exports::ExportFile> exported = exports::read_export(files.export_path);
  if (exported) result.exported = std::move(*exported);
  // Done before the verdict is chosen, so a child that timed out or crashed after writing a
  // readable export still gets its differences listed.
  if (baseline != nullptr && result.exported) result.differences = baseline->differences(*result.exported);

  // The timeout is tested before the signal because stopping a child usually ends it by a signal
  // too, which would otherwise count as a crash.
  if (outcome.timed_out_after) {
    result.verdict = Verdict::kTimedOut;
    result.reason = fmt::format("still running after {} s, stopped with SIGTERM{}", *outcome.timed_out_after,
                                outcome.killed ? ", then SIGKILL" : "");
  } else if (outcome.end.signal) {
    result.verdict = Verdict::kCrashed;
    result.reason = "killed by " + signal_name(*outcome.end.signal);
  } else if (outcome.end.exit_status.value_or(1) != 0) {
    result.verdict = Verdict::kFailed;
    result.failed_exit_status = outcome.end.exit_status;
    result.reason = why_it_failed(outcome, files);
  } else if (!exported) {
    result.verdict = Verdict::kFailed;
    result.reason = one_line(exported.error());
  } else if (!result.differences.empty()) {
    result.verdict = Verdict::kFailed;
    const std::size_t n = result.differences.size();
    result.reason = fmt::format("{} phase{} differ{} from the baseline", n, n == 1 ? "" : "s", n == 1 ? "s" : "");
  }
  return result;
}

}  // namespace orvex::corpus
