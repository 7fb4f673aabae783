/*
 * Runs one child process per snapshot and turns their ends into printed lines, an optional JUnit
 * report and an exit status. run_corpus checks the inputs, opens the results directory and picks
 * the shard's snapshots; RunLoop then starts children, sleeps in poll until one ends or a deadline
 * passes, and passes each outcome to a callback that judges it. Everything happens on one thread,
 * so the callback and the loop share their state without locks. The results directory has to
 * outlive the loop and the judging, since the children write there and judge is given those paths.
 */
#include "corpus/corpus_run.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corpus/baseline.h"
#include "corpus/child_executable.h"
#include "corpus/child_process.h"
#include "corpus/corpus_listing.h"
#include "corpus/junit_report.h"
#include "corpus/report_lines.h"
#include "corpus/snapshot_result.h"
#include "runtime/exit_status.h"
#include "runtime/output_file.h"
#include "runtime/program_exit.h"
#include "runtime/standard_output.h"

namespace orvex::corpus {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a child may take to end after SIGTERM before it gets SIGKILL.
constexpr std::chrono::seconds kKillGrace{5};

// The directory the children's results go to: --out, or a temporary one
// that is removed when this is destroyed.
class ResultsDirectory {
 public:
  static runtime::FatalResult<ResultsDirectory> open(const std::optional<std::string>& out) {
    if (out) {
      std::error_code error;
      fs::create_directories(*out, error);
      if (error) return runtime::fatal("create " + *out, {runtime::os_error_message(error.value())});
      return ResultsDirectory(*out, false);
    }
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer;
    // afterwards `pattern` holds the name of the new directory.
    std::string pattern = (fs::temp_directory_path() / "orvex-corpus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return runtime::fatal("create " + pattern, {runtime::os_error_message(errno)});
    }
    return ResultsDirectory(pattern, true);
  }

  // The moved-from object gives up `temporary_`. Otherwise its destructor would delete the
  // directory that the new owner is still using.
  ResultsDirectory(ResultsDirectory&& other) noexcept
      : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, false)) {}
  ResultsDirectory(const ResultsDirectory&) = delete;
  ResultsDirectory& operator=(const ResultsDirectory&) = delete;
  ResultsDirectory& operator=(ResultsDirectory&&) = delete;
  ~ResultsDirectory() {
    if (temporary_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }

  // Where the results of `item` go: NAME.json, and STEM.stdout and STEM.stderr
  // for NAME = STEM.json.
  ResultFiles files(const CorpusItem& item) const {
    // results_name makes every name end in ".json", so cutting five characters is in range:
    // "a%2Fb.json" gives the stem "a%2Fb".
    const std::string stem = item.name.substr(0, item.name.size() - 5);
    return {.export_path = (fs::path(path_) / item.name).string(),
            .stdout_path = (fs::path(path_) / (stem + ".stdout")).string(),
            .stderr_path = (fs::path(path_) / (stem + ".stderr")).string()};
  }

 private:
  ResultsDirectory(std::string path, bool temporary) : path_(std::move(path)), temporary_(temporary) {}

  std::string path_;
  bool temporary_;
};

// What every child is started with.
struct ChildSetup {
  std::string executable;
  std::vector<std::string> options;      // passed through
  std::vector<std::string> environment;  // without the sharding variables
  std::optional<std::size_t> timeout_seconds;
};

// A child at work on one snapshot.
struct RunningChild {
  std::size_t item = 0;  // position among the shard's snapshots
  ChildProcess process;
  Clock::time_point started;
  // A child passes through up to three stages: running with `kill_at` empty, asked to end with
  // `kill_at` set, and `killed`. Without a timeout it stays in the first.
  std::optional<Clock::time_point> terminate_at;  // when the timeout sends SIGTERM
  std::optional<Clock::time_point> kill_at;       // set once SIGTERM was sent
  bool killed = false;
};

// Runs the children of the shard's snapshots, at most `jobs` at once, and
// hands every finished one to `finished` as soon as it has ended.
class RunLoop {
 public:
  // Keeps references to `setup` and `results`, so both must outlive the loop. `jobs` must be at
  // least 1: with 0 no child would start and poll would wait without end.
  RunLoop(const ChildSetup& setup, const ResultsDirectory& results, std::size_t jobs)
      : setup_(setup), results_(results), jobs_(jobs) {}

  template <typename Finished>
  runtime::FatalResult<void> run(const std::vector<CorpusItem>& items, Finished&& finished) {
    std::size_t next = 0;
    // With 2 jobs and 3 snapshots, the first pass starts 0 and 1 and waits; once either ends, the
    // next pass starts 2. The loop ends when nothing is left to start and nothing is running.
    while (next < items.size() || !running_.empty()) {
      while (running_.size() < jobs_ && next < items.size()) {
        if (runtime::FatalResult<void> started = start(items[next], next); !started) return started;
        ++next;
      }
      wait_for_an_event();
      for (std::size_t i = 0; i < running_.size();) {
        if (!ended(running_[i])) {
          ++i;
          continue;
        }
        // Taken out of `running_` before it is reaped, so that later polls no longer see it. The
        // erase moves the next child into slot i, which is why i does not advance here.
        RunningChild child = std::move(running_[i]);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        const ChildEnd end = child.process.reap();
        const ChildOutcome outcome{
            .end = end,
            .timed_out_after = child.kill_at ? setup_.timeout_seconds : std::nullopt,
            .killed = child.killed,
            .elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - child.started).count()};
        finished(child.item, outcome);
      }
    }
    return {};
  }

 private:
  runtime::FatalResult<void> start(const CorpusItem& item, std::size_t position) {
    const ResultFiles files = results_.files(item);
    // With --out, an earlier run may have left files under these names. If the child died before
    // writing its export, the old one would pass for this run's result. Removing a file that does
    // not exist is not an error.
    for (const std::string& stale : {files.export_path, files.stdout_path, files.stderr_path}) {
      std::error_code ignored;
      fs::remove(stale, ignored);
    }
    ChildCommand command{.executable = setup_.executable,
                         .arguments = {item.path, "--no-progress", "--export-json", files.export_path},
                         .environment = setup_.environment,
                         .stdout_path = files.stdout_path,
                         .stderr_path = files.stderr_path};
    command.arguments.insert(command.arguments.end(), setup_.options.begin(), setup_.options.end());
    // Before the start: the child may well run to its end before this process runs again.
    const Clock::time_point now = Clock::now();
    runtime::FatalResult<ChildProcess> process = ChildProcess::start(command);
    // Ends the whole run. Children already started stay in `running_` and are killed and reaped
    // when the loop is destroyed.
    if (!process) return tl::unexpected(std::move(process.error()));
    std::optional<Clock::time_point> terminate_at;
    if (setup_.timeout_seconds) terminate_at = now + std::chrono::seconds(*setup_.timeout_seconds);
    RunningChild child{.item = position,
                       .process = std::move(*process),
                       .started = now,
                       .terminate_at = terminate_at,
                       .kill_at = std::nullopt,
                       .killed = false};
    running_.push_back(std::move(child));
    return {};
  }

  // Waits until a child ends or a deadline passes, and acts on the deadlines.
  void wait_for_an_event() {
    std::vector<pollfd> descriptors;
    std::optional<Clock::time_point> earliest;
    for (const RunningChild& child : running_) {
      descriptors.push_back({.fd = child.process.descriptor(), .events = POLLIN, .revents = 0});
      // The deadline that counts is the SIGKILL time once SIGTERM was sent, and the timeout before
      // that. After SIGKILL there is none left; only the child's end is awaited.
      const std::optional<Clock::time_point> deadline = child.kill_at ? child.kill_at : child.terminate_at;
      if (deadline && !child.killed && (!earliest || *deadline < *earliest)) earliest = deadline;
    }
    // A negative timeout makes poll wait until a child ends, which is right when no deadline is
    // pending.
    int timeout_ms = -1;
    if (earliest) {
      // Rounded up, so that 0.4 ms left becomes 1 and not 0, which would spin until the deadline.
      // A deadline already past is raised to 0, because a negative value would wait without limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now());
      timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    ::poll(descriptors.data(), descriptors.size(), timeout_ms);
    // The result of poll is not needed: an interrupted or early wake-up does no harm, as the
    // deadlines are compared with a fresh clock here and `ended` asks about each child again.
    const Clock::time_point now = Clock::now();
    for (RunningChild& child : running_) {
      if (child.kill_at && !child.killed && now >= *child.kill_at) {
        child.process.send(SIGKILL);
        child.killed = true;
      } else if (!child.kill_at && child.terminate_at && now >= *child.terminate_at) {
        child.process.send(SIGTERM);
        // Counted from when SIGTERM is sent, not from the deadline: with a timeout of 10 s noticed
        // at 10.002 s, SIGKILL is due at 15.002 s.
        child.kill_at = now + kKillGrace;
      }
    }
  }

  static bool ended(const RunningChild& child) {
    // A timeout of 0 makes this a question, not a wait, so one busy child cannot hold up the
    // others. A true answer also means that reap will not block.
    pollfd descriptor{.fd = child.process.descriptor(), .events = POLLIN, .revents = 0};
    return ::poll(&descriptor, 1, 0) > 0;
  }

  const ChildSetup& setup_;
  const ResultsDirectory& results_;
  std::size_t jobs_;
  std::vector<RunningChild> running_;  // in the order they were started
};

int usage_failure(const runtime::FatalError& error) {
  runtime::print_fatal_error(error);
  return runtime::kExitUsage;
}

}  // namespace

// The corpus, baseline and executable are checked before the results directory is opened, so a
// mistake in them leaves no new directory behind.
int run_corpus(const CorpusCommand& command, const runtime::Environment& environment) {
  runtime::FatalResult<std::vector<CorpusItem>> corpus = list_corpus(command.paths);
  if (!corpus) return usage_failure(corpus.error());
  std::optional<Baseline> baseline;
  if (command.expect) {
    runtime::FatalResult<Baseline> read = Baseline::read(*command.expect);
    if (!read) return usage_failure(read.error());
    baseline = std::move(*read);
  }
  runtime::FatalResult<std::string> executable = find_orvex_tests(command.orvex_tests, environment);
  if (!executable) return usage_failure(executable.error());
  runtime::FatalResult<ResultsDirectory> results = ResultsDirectory::open(command.out);
  if (!results) return runtime::finish_program(tl::unexpected(results.error()));

  std::vector<CorpusItem> items;
  for (std::size_t i = 0; i < corpus->size(); ++i) {
    // The position counts over the whole sorted corpus, so machines with the same list split it
    // without overlap. Of 7 snapshots, shard 1/3 keeps positions 1 and 4.
    if (!command.shard || command.shard->contains(i)) items.push_back((*corpus)[i]);
  }
  const ChildSetup setup{
      .executable = *executable,
      .options = command.child_options,
      .environment = environment_without({runtime::kShardingVariables.begin(), runtime::kShardingVariables.end()}),
      .timeout_seconds = command.timeout_seconds,
  };

  // Children end in any order, so each result goes into the slot of its snapshot and the report
  // keeps the corpus order.
  std::vector<std::optional<SnapshotResult>> judged(items.size());
  std::size_t passed = 0;
  // Declared after `results` and so destroyed first: on an early return the children are gone
  // before a temporary directory is removed.
  RunLoop loop(setup, *results, command.jobs);
  const runtime::FatalResult<void> ran = loop.run(items, [&](std::size_t position, const ChildOutcome& outcome) {
    SnapshotResult result =
        judge(items[position], outcome, results->files(items[position]), baseline ? &*baseline : nullptr);
    if (result.verdict == Verdict::kPassed) ++passed;
    runtime::write_standard_output(snapshot_lines(result));
    // Flushed per snapshot so that the lines show up as children finish, even when the output goes
    // to a pipe or file.
    runtime::flush_standard_output();
    judged[position] = std::move(result);
  });
  if (!ran) return runtime::finish_program(ran);

  if (command.junit) {
    std::vector<SnapshotResult> in_corpus_order;
    // Each slot is filled by now, because run succeeds only after every snapshot was handed to the
    // callback.
    for (std::optional<SnapshotResult>& result : judged) in_corpus_order.push_back(std::move(*result));
    if (runtime::FatalResult<void> written = runtime::write_output_file(*command.junit, junit_report(in_corpus_order));
        !written) {
      return runtime::finish_program(written);
    }
  }
  const std::size_t failed = items.size() - passed;
  std::optional<std::size_t> skipped;
  // Set only when sharding, even if it is 0. With 7 snapshots and shard 1/3, 2 are run and 5 are
  // skipped.
  if (command.shard) skipped = corpus->size() - items.size();
  runtime::write_standard_output(summary_line(passed, failed, skipped) + "\n");
  const int status = runtime::finish_program({});
  // A failure reported by finish_program takes precedence over the snapshots' verdicts. An empty
  // shard has no failures and so ends with success.
  if (status != runtime::kExitSuccess) return status;
  return failed == 0 ? runtime::kExitSuccess : runtime::kExitFailure;
}

}  // namespace orvex::corpus
