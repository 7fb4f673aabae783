/*
 * Tests the trace tool at three levels: option parsing, the run itself and the finished
 * executable. Parsing turns arguments into a command or an exit status; a run takes a command,
 * reads a snapshot, picks one phase, has it scheduled and validated, then writes a JSON trace and,
 * if asked, an SVG chart. The run tests use a fake scheduler, which gives canned answers and
 * records its calls. The executable tests start the real program and look at exit statuses and the
 * files left behind.
 */
#include "trace/command_line.h"

#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "codegen/fake_scheduler.h"
#include "codegen/publish/row_fingerprint.h"
#include "runtime/child_process.h"
#include "runtime/exit_status.h"
#include "snapshot/snapshot_writer.h"
#include "trace_fixture.h"
#include "xml_check.h"

namespace orvex::trace {
namespace {

// Outcome of one parse: the command, or the status the process should exit with, plus the text
// written to each stream.
struct Parsed {
  tl::expected<TraceCommand, int> result;
  std::string out;
  std::string err;
};

// Calls the parser with the program name first, as a real argument list has it. The name goes in
// before the pointers are taken, because an insertion can move the strings; argv points into args,
// which must stay unchanged until the parser returns.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-trace");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  tl::expected<TraceCommand, int> result =
      parse_trace_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(result), out.str(), err.str()};
}

TEST(TraceCommandLineTest, ReadsEveryOption) {
  const Parsed p = parse({"snap.json", "--phase", "4294967295", "--select-widths", "--tiles", "3:9", "--output",
                          "t.json", "--svg", "t.svg"});
  ASSERT_TRUE(p.result) << p.err;
  EXPECT_EQ(p.result->snapshot, "snap.json");
  EXPECT_EQ(p.result->phase, 4294967295u);
  EXPECT_TRUE(p.result->select_widths);
  EXPECT_EQ(p.result->tiles, (TileRange{3, 9}));
  EXPECT_EQ(p.result->output, "t.json");
  EXPECT_EQ(p.result->svg, std::optional<std::string>("t.svg"));

  const Parsed minimal = parse({"snap.json", "--phase", "0", "--output", "t.json"});
  ASSERT_TRUE(minimal.result) << minimal.err;
  EXPECT_FALSE(minimal.result->select_widths);
  EXPECT_FALSE(minimal.result->tiles.has_value());
  EXPECT_FALSE(minimal.result->svg.has_value());
}

TEST(TraceCommandLineTest, UsageErrorsExitWithStatusTwo) {
  const std::vector<std::vector<std::string>> kCases = {
      {"--phase", "0", "--output", "t.json"},                        // no snapshot
      {"snap.json", "--output", "t.json"},                           // no phase
      {"snap.json", "--phase", "0"},                                 // no output
      {"snap.json", "--phase", "-1", "--output", "t.json"},          // negative phase
      {"snap.json", "--phase", "4294967296", "--output", "t.json"},  // phase out of range
      {"snap.json", "--phase", "0", "--output", "t.json", "--tiles", "5:2"},
      {"snap.json", "--phase", "0", "--output", "t.json", "--tiles", "x"},
      {"snap.json", "--phase", "0", "--output", "t.json", "--bogus"},
  };
  for (const std::vector<std::string>& args : kCases) {
    const Parsed p = parse(args);
    // Must be fatal: error() may be read only when the result holds no command.
    ASSERT_FALSE(p.result) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_EQ(p.result.error(), runtime::kExitUsage);
    EXPECT_FALSE(p.err.empty());
  }
  const Parsed backwards = parse({"snap.json", "--phase", "0", "--output", "t.json", "--tiles", "5:2"});
  EXPECT_NE(backwards.err.find("tile range \"5:2\" ends before it starts"), std::string::npos) << backwards.err;
}

TEST(TraceCommandLineTest, RefusesToWriteOverTheSnapshotOrOneFileTwice) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The second case spells the snapshot differently: ./snap.json has to be recognised as
  // snap.json, while the message repeats the spelling that was given.
  const Case kCases[] = {
      {{"snap.json", "--phase", "0", "--output", "snap.json"}, "--output snap.json would overwrite SNAPSHOT snap.json"},
      {{"snap.json", "--phase", "0", "--output", "t.json", "--svg", "./snap.json"},
       "--svg ./snap.json would overwrite SNAPSHOT snap.json"},
      {{"snap.json", "--phase", "0", "--output", "t.json", "--svg", "t.json"},
       "--svg t.json would overwrite --output t.json"},
      {{"snap.json", "--phase", "0", "--output", ""}, "--output: empty file name"},
      {{"snap.json", "--phase", "0", "--output", "t.json", "--svg", ""}, "--svg: empty file name"},
      {{"snap.json", "--phase", "0x1", "--output", "t.json"}, "--phase: value 0x1 is not an unsigned decimal number"},
  };
  for (const Case& c : kCases) {
    const Parsed p = parse(c.args);
    ASSERT_FALSE(p.result) << c.message;
    EXPECT_EQ(p.result.error(), runtime::kExitUsage);
    // With position 0, rfind can match only at the start, so the message must come first and more
    // text may follow.
    EXPECT_EQ(p.err.rfind(c.message, 0), 0u) << p.err;
    EXPECT_EQ(p.out, "");
  }
}

TEST(TraceCommandLineTest, HelpAndVersionExitWithStatusZero) {
  const Parsed help = parse({"--help"});
  // Help and version also arrive on the error side of the result: there is no command to run, but
  // the status held there is success. A caller must not take a missing command for a failure.
  ASSERT_FALSE(help.result);
  EXPECT_EQ(help.result.error(), runtime::kExitSuccess);
  EXPECT_NE(help.out.find("--select-widths"), std::string::npos);
  const Parsed version = parse({"--version"});
  ASSERT_FALSE(version.result);
  EXPECT_EQ(version.result.error(), runtime::kExitSuccess);
  EXPECT_EQ(version.out, "orvex-trace 0.1.0\n");
}

// The process id keeps test programs that run at the same time apart. Within one process a name
// gives the same path each time, so tests need different names unless they mean the same file.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "trace_" + std::to_string(::getpid()) + "_" + name; }

// A file that cannot be opened reads as an empty string, so tests that ask whether a file exists
// open it themselves.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A snapshot of five tiles whose phase 17 has no transfers, written to a file.
std::string five_tile_snapshot(const std::string& name) {
  snapshot::ExchangeScheduleSnapshot snapshot;
  snapshot.tile_count = 5;
  // Neither identifier matches its position in the list and they are not in ascending order, so a
  // phase has to be found by its identifier.
  snapshot.phases.push_back({17, {}});
  snapshot.phases.push_back({3, {}});
  const std::string path = temp_path(name);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << snapshot::snapshot_to_json(snapshot);
  return path;
}

struct RunOutput {
  int status;
  std::string out;
  std::string err;
};

// Turns the result of a run into what a process would show: the summary line on success, or the
// failure status with the rendered error. The other text stays empty.
RunOutput run(const TraceCommand& command, codegen::PhaseScheduler& scheduler) {
  const runtime::FatalResult<std::string> line = run_trace(command, scheduler);
  if (!line) return {runtime::kExitFailure, "", runtime::render_fatal_error(line.error())};
  return {runtime::kExitSuccess, *line, ""};
}

TEST(TraceRunTest, WritesTheTraceTheChartAndASummaryLine) {
  // The snapshot's phase has no transfers, so the activities and cycles in the summary have to
  // come from the canned run.
  codegen::testing::FakeScheduler scheduler = codegen::testing::FakeScheduler::answering(testing::sample_run());
  const TraceCommand command{five_tile_snapshot("run.json"), 17, false, TileRange{1, 3}, temp_path("run_trace.json"),
                             temp_path("run_trace.svg")};
  const RunOutput r = run(command, scheduler);
  ASSERT_EQ(r.status, runtime::kExitSuccess) << r.err;
  // Computed from a second copy of the sample, so sample_run must give equal programs on each
  // call.
  const uint64_t fingerprint = codegen::row_fingerprint(testing::sample_run().phase.programs);
  EXPECT_EQ(r.out,
            fmt::format("phase=17 tiles=1:3 activities=6 horizonCycles=120 rowFingerprint={:016x}\n", fingerprint));
  EXPECT_EQ(r.err, "");
  // The order counts: a schedule is validated after it is made, and without width selection no
  // cache is created.
  EXPECT_EQ(scheduler.calls, (std::vector<std::string>{"schedule", "validate"}));
  ASSERT_EQ(scheduler.validated_problems.size(), 1u);
  EXPECT_EQ(scheduler.validated_problems[0].phase, 17u);

  const std::string json = read_file(command.output);
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_STREQ(d["otherData"]["tiles"].GetString(), "1:3");
  EXPECT_EQ(d["otherData"]["rowFingerprint"].GetString(), fmt::format("{:016x}", fingerprint));
  EXPECT_EQ(testing::xml_well_formedness_error(read_file(*command.svg)), "");
}

TEST(TraceRunTest, SelectWidthsGoesThroughOneFreshRecipeCache) {
  codegen::testing::FakeScheduler scheduler = codegen::testing::FakeScheduler::answering(testing::sample_run());
  snapshot::ExchangeScheduleProblem cached_problem{.phase = 17, .transfers = {}};
  // Two transfers here against none in the snapshot, so the count of 2 in the trace can only come
  // from the cache's problem.
  cached_problem.transfers.resize(2);
  scheduler.on_cache_problem = [&](const snapshot::ExchangeScheduleProblem&) { return cached_problem; };
  const TraceCommand command{five_tile_snapshot("cache.json"), 17, true, {}, temp_path("cache_trace.json"), {}};
  const RunOutput r = run(command, scheduler);
  ASSERT_EQ(r.status, runtime::kExitSuccess) << r.err;
  // The cache takes the place of the plain schedule call, and only one is made for the run.
  EXPECT_EQ(scheduler.calls, (std::vector<std::string>{"make cache", "cache", "validate"}));
  // The cache's problem, with its chosen widths, is validated and counted.
  ASSERT_EQ(scheduler.validated_problems.size(), 1u);
  EXPECT_EQ(scheduler.validated_problems[0], cached_problem);
  const std::string json = read_file(command.output);
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_TRUE(d["otherData"]["selectWidths"].GetBool());
  EXPECT_EQ(d["otherData"]["transfers"].GetUint(), 2u);
  // No tile range was given, so the trace covers all five tiles, 0 to 4.
  EXPECT_STREQ(d["otherData"]["tiles"].GetString(), "0:4");
}

TEST(TraceRunTest, FailuresExitWithStatusOneAndAMessage) {
  const std::string snapshot = five_tile_snapshot("failures.json");
  std::ofstream(temp_path("broken.json")) << "{\"schema_version\": 3,";
  snapshot::ExchangeScheduleSnapshot invalid;
  // With zero tiles and no phases, a run for phase 17 has to fail; the table asks only for an
  // error of some kind.
  invalid.tile_count = 0;
  std::ofstream(temp_path("invalid.json"), std::ios::binary) << snapshot::snapshot_to_json(invalid);
  struct Case {
    TraceCommand command;
    std::string message;
  };
  // Each entry gives the start of the expected error. For the broken JSON it stops after the
  // heading and leaves the cause open. The range 2:5 fails because five tiles end at 4, and the
  // last entry has a usable trace path, so that the chart is what fails.
  const std::vector<Case> kCases = {
      {{temp_path("missing.json"), 17, false, {}, temp_path("x.json"), {}},
       fmt::format("Error: open {}\n\nCaused by:\n    No such file or directory (os error 2)\n",
                   temp_path("missing.json"))},
      {{temp_path("broken.json"), 17, false, {}, temp_path("x.json"), {}},
       fmt::format("Error: parse {}\n\nCaused by:\n", temp_path("broken.json"))},
      {{temp_path("invalid.json"), 17, false, {}, temp_path("x.json"), {}}, "Error: "},
      {{snapshot, 7, false, {}, temp_path("x.json"), {}}, "Error: snapshot does not contain phase 7\n"},
      {{snapshot, 17, false, TileRange{2, 5}, temp_path("x.json"), {}},
       "Error: tile range 2:5 reaches past the last tile 4 of the snapshot\n"},
      {{snapshot, 17, false, {}, temp_path("no/such/dir.json"), {}},
       fmt::format("Error: open {}\n\nCaused by:\n    No such file or directory (os error 2)\n",
                   temp_path("no/such/dir.json"))},
      {{snapshot, 17, false, {}, temp_path("x.json"), temp_path("no/such/dir.svg")},
       fmt::format("Error: open {}\n\nCaused by:\n    No such file or directory (os error 2)\n",
                   temp_path("no/such/dir.svg"))},
  };
  for (const Case& c : kCases) {
    // A new fake for each case, so no recorded call carries over.
    codegen::testing::FakeScheduler scheduler = codegen::testing::FakeScheduler::answering(testing::sample_run());
    const RunOutput r = run(c.command, scheduler);
    EXPECT_EQ(r.status, runtime::kExitFailure) << c.message;
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(TraceRunTest, SchedulerErrorsArePrintedUnchanged) {
  const std::string snapshot = five_tile_snapshot("errors.json");
  const TraceCommand command{snapshot, 17, false, {}, temp_path("errors_trace.json"), {}};
  {
    codegen::testing::FakeScheduler scheduler = codegen::testing::FakeScheduler::answering(testing::sample_run());
    const auto error = codegen::ExchangeLoweringError::invariant("scheduling broke");
    scheduler.on_schedule = [&](int, const snapshot::ExchangeScheduleProblem&) { return tl::unexpected(error); };
    const RunOutput r = run(command, scheduler);
    EXPECT_EQ(r.status, runtime::kExitFailure);
    // The scheduler's message directly follows the prefix, with no heading or cause added, unlike
    // the file errors above.
    EXPECT_EQ(r.err, fmt::format("Error: {}\n", error.message()));
    EXPECT_TRUE(scheduler.validated_problems.empty());
  }
  {
    // A schedule that fails its invariant check is not drawn.
    std::remove(command.output.c_str());
    codegen::testing::FakeScheduler scheduler = codegen::testing::FakeScheduler::answering(testing::sample_run());
    const auto error = codegen::ExchangeLoweringError::invariant("validation broke");
    scheduler.on_validate = [&](int) -> codegen::LoweringResult<void> { return tl::unexpected(error); };
    const RunOutput r = run(command, scheduler);
    EXPECT_EQ(r.status, runtime::kExitFailure);
    EXPECT_EQ(r.err, fmt::format("Error: {}\n", error.message()));
    // The file was removed before the run, so one found here would have been written despite the
    // failed validation.
    EXPECT_FALSE(std::ifstream(command.output).good());
  }
  {
    // A published phase that does not cover the snapshot's tiles.
    codegen::ExchangeRunResult short_run = testing::sample_run();
    // The list has one entry per tile; dropping the last leaves 4 for a snapshot that declares 5.
    short_run.phase.activities.pop_back();
    codegen::testing::FakeScheduler scheduler = codegen::testing::FakeScheduler::answering(short_run);
    const RunOutput r = run(command, scheduler);
    EXPECT_EQ(r.status, runtime::kExitFailure);
    EXPECT_EQ(r.err, "Error: phase 17 was published for 4 tiles instead of 5\n");
  }
}

// Runs the real program through the shell with its output thrown away. Callers quote the paths
// inside args themselves, as the shell splits the line. The result is -1 if the shell did not exit
// normally, which no exit status equals, so the comparison in the test fails.
int exit_status(const std::string& args) {
  const int raw = std::system(fmt::format("'{}' {} >/dev/null 2>&1", ORVEX_TRACE_BINARY, args).c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(TraceExecutableTest, ExitStatuses) {
  const std::string snapshot = five_tile_snapshot("exe.json");
  // Phase 9 is not in the snapshot, which is a failure of the run; the next call lacks required
  // arguments, a usage error with its own status.
  EXPECT_EQ(exit_status(fmt::format("'{}' --phase 9 --output '{}'", snapshot, temp_path("exe_trace.json"))), 1);
  EXPECT_EQ(exit_status("--phase 0"), 2);
  EXPECT_EQ(exit_status("--version"), 0);
}

TEST(TraceExecutableTest, TheSnapshotAndEarlierFilesSurviveEveryRefusalAndFailure) {
  const std::string snapshot = five_tile_snapshot("survive.json");
  const std::string before = read_file(snapshot);
  // Over the input: refused before anything is read or written.
  EXPECT_EQ(exit_status(fmt::format("'{}' --phase 17 --output '{}'", snapshot, snapshot)), 2);
  // The numbered fields put one path into both options. The check further down shows that the
  // refused run did not even create that file.
  EXPECT_EQ(exit_status(fmt::format("'{0}' --phase 17 --output '{1}' --svg '{1}'", snapshot, temp_path("twice"))), 2);
  EXPECT_EQ(read_file(snapshot), before);
  EXPECT_FALSE(std::ifstream(temp_path("twice")).good());

  // A write that fails half-way leaves the earlier file as it was.
  const std::string chart = temp_path("survive.svg");
  std::ofstream(chart) << "the previous chart";
  testing_support::ChildSetup setup;
  setup.args = {ORVEX_TRACE_BINARY, snapshot, "--phase", "17", "--output", temp_path("survive_trace.json"), "--svg",
                chart};
  // Lets the files be opened but makes a write fail once 100 bytes are exceeded, which is the
  // error 27 expected below.
  setup.file_size_bytes = 100;  // smaller than either file
  const testing_support::ChildResult r = testing_support::run_child(setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("Error: write {}\n\nCaused by:\n    File too large (os error 27)\n",
                               temp_path("survive_trace.json")));
  // The error names the trace, yet the chart is checked too: a failed run must not have emptied or
  // replaced the earlier file. No partial trace may remain either.
  EXPECT_EQ(read_file(chart), "the previous chart");
  EXPECT_FALSE(std::ifstream(temp_path("survive_trace.json")).good());
}

}  // namespace
}  // namespace orvex::trace
