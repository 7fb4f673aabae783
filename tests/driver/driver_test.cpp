// The program's start-up through the real executable: command line, exit
// statuses, fatal errors, header and total lines.
#include "driver/driver.h"

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "codegen/fake_scheduler.h"
#include "recording_observer.h"
#include "program_runner.h"

namespace orvex::driver {
namespace {

using codegen::testing::FakeScheduler;
using testing_support::run_orvex_tests;
using testing_support::temp_path;
using testing_support::write_file;

// Schema version 3 is the one the program expects, and without phases a run prints just the header
// and the total.
const char* const kNoPhases = R"({"schema_version": 3, "tile_count": 4, "phases": []})";

// Each test here passes a name of its own, so none overwrites a snapshot that another test reads.
std::string snapshot_file(const std::string& name, const std::string& json) {
  const std::string path = temp_path(name);
  write_file(path, json);
  return path;
}

TEST(DriverTest, SnapshotWithoutPhasesPrintsHeaderAndTotal) {
  const std::string path = snapshot_file("empty.json", kNoPhases);
  const auto r = run_orvex_tests({path, "--warmup", "3", "--iterations", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The total is a measured time, so its digits are matched by pattern; `{{3}}` leaves fmt::format
  // as `{3}`, three decimals. regex_match has to cover the whole output, which also rules out
  // extra lines.
  const std::regex expected(fmt::format(
      "snapshot={} tiles=4 phases=0 warmup=3 iterations=5 repeatAware=true\ntotalMs=[0-9]+\\.[0-9]{{3}}\n", path));
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST(DriverTest, FirstIterationOnlyTurnsRepeatAwarenessOff) {
  const std::string path = snapshot_file("empty_fio.json", kNoPhases);
  // The option comes before the path here and after it in the other tests; both orders are
  // accepted.
  const auto r = run_orvex_tests({"--first-iteration-only", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      fmt::format("snapshot={} tiles=4 phases=0 warmup=0 iterations=1 repeatAware=false\n", path)))
      << r.out;
}

TEST(DriverTest, HelpAndVersion) {
  const auto version = run_orvex_tests({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orvex-tests 0.1.0\n");
  EXPECT_EQ(version.err, "");
  const auto help = run_orvex_tests({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Replay and validate production exchange scheduling without ORVEX hardware"),
            std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(DriverTest, UsageErrorsExitWithTwo) {
  const std::string path = snapshot_file("usage.json", kNoPhases);
  // Wrong by themselves are a missing snapshot, an unknown option, an option given twice even with
  // equal values, and a negative count. The other cases give just one or two of --replay-cache,
  // --relocate-by and --select-widths.
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {path, "--bogus"},
      {path, "--replay-cache"},
      {path, "--relocate-by", "8"},
      {path, "--select-widths", "--relocate-by", "0"},
      {path, "--iterations", "1", "--iterations", "1"},
      {path, "--warmup", "-3"},
  };
  for (const std::vector<std::string>& args : kCases) {
    const auto r = run_orvex_tests(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  // All three options together pass, even with a relocation of 0, so the refusals above come from
  // a missing partner and not from the options themselves.
  const auto accepted = run_orvex_tests({path, "--relocate-by", "0", "--replay-cache", "--select-widths"});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
}

TEST(DriverTest, FatalErrorsExitWithOneAndPrintNothingElse) {
  const std::string missing = temp_path("does-not-exist.json");
  const std::string empty = snapshot_file("fatal_empty.json", kNoPhases);
  const std::string bad_json = snapshot_file("bad.json", "{\"schema_version\": 3,\n \"tile_count\": x}");
  const std::string old_schema = snapshot_file("schema2.json", R"({"schema_version": 2, "tile_count": 4, "phases": []})");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // exact standard error, or a regular expression when `pattern`
    bool pattern;
  };
  // Patterns stand where the text under `Caused by:` is left open. Phase 7 is absent as well as
  // repeated, and the repetition is reported; of the absent phases 9 and 3 the lower one is named,
  // not the first given. Zero iterations end with status 1, while the negative warmup above ends
  // with 2.
  const Case kCases[] = {
      // The iteration count is checked before the snapshot is opened.
      {{missing, "--iterations", "0"}, "Error: --iterations must be nonzero\n", false},
      {{missing}, fmt::format("Error: open {}\n\nCaused by:\n    [^\n]+\n", missing), true},
      {{bad_json}, fmt::format("Error: parse {}\n\nCaused by:\n    [^\n]* at line 2 column [0-9]+\n", bad_json), true},
      {{old_schema},
       "Error: invalid exchange-schedule snapshot: unsupported schema version 2 (expected 3)\n", false},
      {{empty, "--phase", "7", "--phase", "7"}, "Error: --phase contains a duplicate phase ID\n", false},
      {{empty, "--phase", "9", "--phase", "3"}, "Error: snapshot does not contain phase 3\n", false},
  };
  for (const Case& c : kCases) {
    const auto r = run_orvex_tests(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    if (c.pattern) {
      EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// Two phases over two tiles, given out of numeric order.
const char* const kTwoPhases = R"({"schema_version": 3, "tile_count": 2, "phases": [
  {"phase": 9, "transfers": [{"source": 0, "source_addresses": [64, 68], "destinations": [{"tile": 1, "address": 128}],
                              "words": 1, "width": "Word32"}]},
  {"phase": 4, "transfers": [{"source": 1, "source_addresses": [256], "destinations": [{"tile": 0, "address": 512}],
                              "words": 1, "width": "Word32"}]}]})";

struct InProcess {
  runtime::FatalResult<BenchmarkEnd> result;
  std::vector<std::string> lines;
};

// Runs the benchmark in this process, so a test can script the scheduler and read its calls. The
// callback copies each line because a string_view doesn't own its text; lines printed before a
// failure stay in `lines`.
InProcess run_in_process(const Arguments& args, FakeScheduler& scheduler) {
  InProcess r;
  RunObserver nobody;
  r.result = run_benchmark(args, scheduler, [&r](std::string_view line) { r.lines.emplace_back(line); }, nobody);
  return r;
}

TEST(DriverTest, PhasesRunInSnapshotOrderAfterTheHeader) {
  Arguments args;
  args.snapshot = snapshot_file("two_phases.json", kTwoPhases);
  // Chosen as 4, 9 while the snapshot lists 9 first, so the two orders can be told apart. The
  // snapshot's order wins in the calls: 0x40 is address 64 of phase 9, 0x100 is address 256 of
  // phase 4.
  args.phases = {4, 9};
  args.first_iteration_only = true;
  FakeScheduler s;
  const InProcess r = run_in_process(args, s);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  // Only the first sender address is left under --first-iteration-only.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"schedule 0x40", "validate", "schedule 0x100", "validate"}));
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], fmt::format("snapshot={} tiles=2 phases=2 warmup=0 iterations=1 repeatAware=false", args.snapshot));
  EXPECT_TRUE(r.lines[1].starts_with("phase=9 ")) << r.lines[1];
  EXPECT_TRUE(r.lines[2].starts_with("phase=4 ")) << r.lines[2];
  EXPECT_TRUE(r.lines[3].starts_with("totalMs=")) << r.lines[3];
}

TEST(DriverTest, FailureInALaterPhaseKeepsEarlierLinesAndDropsTheTotal) {
  Arguments args;
  args.snapshot = snapshot_file("two_phases_fail.json", kTwoPhases);
  FakeScheduler s;
  // Phase 9 comes first in the snapshot and gets a normal result; phase 4 then fails. The hook has
  // to be set before the run starts.
  s.on_schedule = [](int, const snapshot::ExchangeScheduleProblem& p) -> codegen::LoweringResult<codegen::ExchangeRunResult> {
    if (p.phase == 4) return codegen::invariant_error("phase 4 broke");
    return codegen::testing::sample_result(p);
  };
  const InProcess r = run_in_process(args, s);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().message, codegen::ExchangeLoweringError::invariant("phase 4 broke").message());
  // The header and the line of phase 9 are left: a phase's line is printed when that phase is
  // done, not held back until all have succeeded.
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_TRUE(r.lines[1].starts_with("phase=9 "));
}

TEST(DriverTest, ValidationSeesEveryAddressEvenWithFirstIterationOnly) {
  // The second sender address is unaligned; the snapshot is rejected before
  // the addresses are cut.
  const std::string path = snapshot_file("unaligned_second.json", R"({"schema_version": 3, "tile_count": 2, "phases": [
    {"phase": 0, "transfers": [{"source": 0, "source_addresses": [64, 66], "destinations": [{"tile": 1, "address": 128}],
                                "words": 1, "width": "Word32"}]}]})");
  // Cut to its first address, 64, this transfer would be accepted, so status 1 shows that address
  // 66 was still there when the check ran. The message writes it in hexadecimal, 0x42.
  const auto r = run_orvex_tests({path, "--first-iteration-only"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: invalid exchange-schedule snapshot: phase 0 transfer 0 has unaligned source address 0x42\n");
}

TEST(DriverTest, NoLogLinesWithoutTheFilterVariable) {
  const std::string path = snapshot_file("nolog.json", kNoPhases);
  const auto r = run_orvex_tests({path}, {"ORVEX_LOG_FORMAT=json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("snapshot=")) << r.out;
  // One newline for the header and one for the total; a log line on standard output would raise
  // the count.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST(DriverTest, ObserverLearnsThePlanBeforeTheHeaderAndMayRefuseIt) {
  Arguments args;
  args.snapshot = snapshot_file("observed.json", kTwoPhases);
  args.phases = {4};
  args.iterations = 2;
  for (const bool refuse : {false, true}) {
    FakeScheduler s;
    std::vector<std::string> lines;
    // The observer and the print callback append to the same vector, so its order shows how the
    // notices and the printed lines interleave.
    testing_support::RecordingObserver observer(lines);
    if (refuse) observer.refuse = runtime::FatalError("create out.json", {"Permission denied (os error 13)"});
    // Eight characters are enough to name a line and leave out its measured times: `snapshot`,
    // `phase=4 ` and `totalMs=` are each exactly eight long.
    const runtime::FatalResult<BenchmarkEnd> end =
        run_benchmark(args, s, [&](std::string_view line) { lines.emplace_back(line.substr(0, 8)); }, observer);
    const std::string started = fmt::format("started {} tiles=2 of=2 phases= 4:1 warmup=0 iterations=2", args.snapshot);
    if (refuse) {
      ASSERT_FALSE(end.has_value());
      // A refusal comes back unchanged as the error of the run, before the header is printed or
      // the scheduler is called.
      EXPECT_EQ(end.error(), *observer.refuse);
      EXPECT_EQ(lines, std::vector<std::string>{started});
      EXPECT_TRUE(s.calls.empty());
      continue;
    }
    ASSERT_TRUE(end.has_value()) << end.error().message;
    EXPECT_EQ(*end, BenchmarkEnd::kCompleted);
    // The observer hears of a result before its line is printed: `report 4` precedes `phase=4 `,
    // and `finished` precedes the total. Phase 4 is at 0 because positions count the chosen
    // phases; in the snapshot it is second.
    EXPECT_EQ(lines, (std::vector<std::string>{started, "snapshot", "phase 4 at 0", "timed run 0 horizon 100",
                                               "timed run 1 horizon 100", "report 4", "phase=4 ", "finished",
                                               "totalMs="}));
  }
}

TEST(DriverTest, StoppedBenchmarkEndsWithoutTheTotalLine) {
  Arguments args;
  args.snapshot = snapshot_file("stopped.json", kTwoPhases);
  FakeScheduler s;
  std::vector<std::string> lines;
  testing_support::RecordingObserver observer(lines);
  // With one timed run per phase, the stop takes effect after phase 9 has run. Phase 4 is still
  // announced, at position 1, but its run never starts, so the scheduler sees two calls, one
  // schedule and one validate.
  observer.stop_after_runs = 1;
  const runtime::FatalResult<BenchmarkEnd> end =
      run_benchmark(args, s, [&](std::string_view line) { lines.emplace_back(line.substr(0, 8)); }, observer);
  ASSERT_TRUE(end.has_value()) << end.error().message;
  EXPECT_EQ(*end, BenchmarkEnd::kStopped);
  EXPECT_EQ(lines.back(), "phase 4 at 1");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "totalMs="), 0);
  EXPECT_EQ(s.calls.size(), 2u);
}

}  // namespace
}  // namespace orvex::driver
