#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "corpus/baseline.h"
#include "corpus/child_process.h"
#include "corpus/corpus_listing.h"
#include "exports/export_file.h"

namespace orvex::corpus {

// How a snapshot's run ended.
enum class Verdict {
  kPassed,    // orvex-tests exited with 0, and every phase matched the baseline when there is one
  kFailed,    // a non-zero exit, an unreadable export, or a difference from the baseline
  kTimedOut,  // stopped after --timeout
  kCrashed,   // ended by a signal it was not sent
};

// What happened to a snapshot's child, as the run loop saw it.
struct ChildOutcome {
  ChildEnd end;
  std::optional<std::size_t> timed_out_after;  // seconds, when the timeout stopped it
  bool killed = false;                         // it outlived the grace period and got SIGKILL
  double elapsed_ms = 0;
};

// Where a snapshot's child left its results.
struct ResultFiles {
  std::string export_path;
  std::string stdout_path;
  std::string stderr_path;
};

// The outcome of one snapshot.
struct SnapshotResult {
  CorpusItem item;
  Verdict verdict = Verdict::kPassed;
  // Why it did not pass, in one line: orvex-tests' first error line without
  // "Error: ", "killed by SIGSEGV", "still running after 5 s, stopped with
  // SIGTERM", "2 phases differ from the baseline"; empty when it passed.
  std::string reason;
  std::optional<int> failed_exit_status;        // the child's status when it exited with a non-zero one
  std::optional<exports::ExportFile> exported;  // the child's export, when it wrote a readable one
  std::vector<PhaseDifference> differences;     // from the baseline, for the completed phases
  double elapsed_ms = 0;
};

// Judges a finished child from its exit and the files it left; with a
// `baseline`, the completed phases of its export are checked against it.
SnapshotResult judge(const CorpusItem& item, const ChildOutcome& outcome, const ResultFiles& files,
                     const Baseline* baseline);

// The first line of standard error that starts with "Error: ", without that
// prefix; else its first non-empty line; else empty.
std::string first_error_line(const std::string& standard_error);

}  // namespace orvex::corpus
