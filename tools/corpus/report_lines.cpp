/*
 * Builds the text for one judged snapshot and for the final tally as strings, and leaves the
 * printing to the caller. snapshot_lines appends an optional part only when the result holds it,
 * then adds one indented line per phase difference.
 */
#include "corpus/report_lines.h"

#include <fmt/format.h>

namespace orvex::corpus {
namespace {

const char* verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPassed:
      return "PASS";
    case Verdict::kFailed:
      return "FAIL";
    case Verdict::kTimedOut:
      return "TIMEOUT";
    case Verdict::kCrashed:
      return "CRASH";
  }
  // Reached only by a value outside the enumerators. The switch has no default case, so compilers
  // can warn when a new verdict is not handled.
  return "FAIL";
}

}  // namespace

std::string snapshot_lines(const SnapshotResult& result) {
  std::string line = fmt::format("{} {}", verdict_word(result.verdict), result.item.path);
  if (result.exported) line += fmt::format(" phases={}", result.exported->phases.size());
  if (result.failed_exit_status) line += fmt::format(" exit={}", *result.failed_exit_status);
  line += fmt::format(" elapsedMs={:.3f}", result.elapsed_ms);
  if (!result.reason.empty()) line += ": " + result.reason;
  line += '\n';
  for (const PhaseDifference& difference : result.differences) {
    line += fmt::format("    phase {}: {}\n", difference.phase, describe(difference));
  }
  return line;
}

std::string summary_line(std::size_t passed, std::size_t failed, std::optional<std::size_t> skipped) {
  std::string line = fmt::format("{} passed, {} failed", passed, failed);
  if (skipped) line += fmt::format(", {} skipped", *skipped);
  return line;
}

}  // namespace orvex::corpus
