/*
 * Checks schedule_phase() in process and the trace executable from outside. The in-process tests
 * compare its runs with direct scheduler and cache calls, and its errors with those a fake
 * scheduler raises. The executable tests write a generated snapshot to a temporary file, run the
 * program through a shell, and compare its printed line and output files with a reference: the
 * tests binary in one case, a scheduler call in this process in the other. They therefore rely on
 * the scheduler giving the same run for the same snapshot in different processes.
 */
#include "trace/phase_schedule.h"

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "codegen/fake_scheduler.h"
#include "codegen/production_scheduler.h"
#include "codegen/publish/row_fingerprint.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/reuse/cache.h"
#include "snapgen/generator.h"
#include "snapshot/snapshot_writer.h"
#include "trace_fixture.h"
#include "trace_reading.h"
#include "xml_check.h"

namespace orvex::trace {
namespace {

// The process id keeps test processes that run at the same time from overwriting each other's
// files; within one process the caller must pick distinct names.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "trace_schedule_" + std::to_string(::getpid()) + "_" + name; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small generated snapshot of ordinary transfers with two phases, written to a file.
struct GeneratedSnapshot {
  snapshot::ExchangeScheduleSnapshot snapshot;
  std::string path;
};

// The seed is fixed, so the tests see repeatable input. The 24 tiles set here are repeated as a
// literal in the scheduler calls below, and phases[1] relies on there being two phases, so change
// these together.
GeneratedSnapshot generated_snapshot(const std::string& name, snapgen::WorkloadFamily family, bool pairs) {
  snapgen::SnapgenOptions o;
  o.family = family;
  o.tiles = 24;
  o.phases = 2;
  o.transfers = 40;
  o.words = pairs ? snapgen::WordRange{128, 256} : snapgen::WordRange{4, 96};
  o.pairs = pairs;
  o.seed = 11;
  EXPECT_TRUE(snapgen::check_snapgen_options(o));
  GeneratedSnapshot g{snapgen::generate_snapshot(o), temp_path(name)};
  // The recipe cache takes ordinary-transfer captures only.
  for (snapshot::ExchangeScheduleProblem& p : g.snapshot.phases) {
    for (snapshot::ExchangeScheduleTransfer& t : p.transfers) t.width = snapshot::ExchangeItemWidth::Word32;
  }
  // The stream is a temporary that is flushed and closed at the end of this statement, so the file
  // is complete before a test starts a program that reads it.
  std::ofstream(g.path, std::ios::binary) << snapshot::snapshot_to_json(g.snapshot);
  return g;
}

TEST(SchedulePhaseTest, ProductionRunsEqualTheSchedulerCalls) {
  const GeneratedSnapshot g = generated_snapshot("production.json", snapgen::WorkloadFamily::Mixed, false);
  codegen::ProductionScheduler production;
  for (const snapshot::ExchangeScheduleProblem& problem : g.snapshot.phases) {
    // Without width selection the result must equal a plain scheduler call on the untouched
    // problem.
    const codegen::LoweringResult<ScheduledPhase> plain = schedule_phase(production, 24, problem, false);
    ASSERT_TRUE(plain) << plain.error().message();
    const codegen::LoweringResult<codegen::ExchangeRunResult> direct = codegen::schedule_exchange_problem(24, problem);
    ASSERT_TRUE(direct) << direct.error().message();
    EXPECT_EQ(plain->run, *direct);
    EXPECT_EQ(plain->transfers, problem.transfers.size());

    const codegen::LoweringResult<ScheduledPhase> selected = schedule_phase(production, 24, problem, true);
    ASSERT_TRUE(selected) << selected.error().message();
    // A new cache for each problem, so no recipe from the previous phase can influence the
    // reference run.
    codegen::ExchangeScheduleCache cache;
    auto cached = cache.schedule_problem(24, problem);
    ASSERT_TRUE(cached) << cached.error().message();
    EXPECT_EQ(selected->run, cached->second);
    // Compared with the problem the cache hands back rather than the input, because that is the
    // problem its run belongs to.
    EXPECT_EQ(selected->transfers, cached->first.transfers.size());
    EXPECT_FALSE(selected->run.reused);
  }
}

// Fails scheduling first and validation second, each with and without width selection, so that
// both routes through schedule_phase() must pass on the scheduler's own message.
TEST(SchedulePhaseTest, ErrorsOfEitherStepAreReturnedUnchanged) {
  const snapshot::ExchangeScheduleProblem problem{17, {}};
  const auto no_schedule = codegen::ExchangeLoweringError::invariant("no schedule");
  const auto broken = codegen::ExchangeLoweringError::invariant("broken");
  for (const bool select_widths : {false, true}) {
    codegen::testing::FakeScheduler failing_schedule =
        codegen::testing::FakeScheduler::answering(testing::sample_run());
    failing_schedule.on_schedule = [&](int, const snapshot::ExchangeScheduleProblem&) {
      return tl::unexpected(no_schedule);
    };
    const codegen::LoweringResult<ScheduledPhase> a = schedule_phase(failing_schedule, 5, problem, select_widths);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), no_schedule.message());
    // A failed schedule leaves no run to check, so validation must not have been reached.
    EXPECT_TRUE(failing_schedule.validated_problems.empty());

    codegen::testing::FakeScheduler failing_check = codegen::testing::FakeScheduler::answering(testing::sample_run());
    // Scheduling still succeeds here with the sample run, so the error can only come from the
    // validation step.
    failing_check.on_validate = [&](int) -> codegen::LoweringResult<void> { return tl::unexpected(broken); };
    const codegen::LoweringResult<ScheduledPhase> b = schedule_phase(failing_check, 5, problem, select_widths);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), broken.message());
  }
}

// Standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty string, which the callers' checks on the text then
  // report.
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Reads until fread returns 0. The buffer is not null-terminated, so the byte count has to be
  // passed to append.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The value of `key` in the first line of `text` that starts with `prefix`.
std::string field(const std::string& text, const std::string& prefix, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    // The leading space and the equals sign make this match a whole key and not the tail of a
    // longer one. A key at the very start of the line is therefore not found.
    const std::size_t at = line.find(" " + key + "=");
    // Only the first line with the prefix counts; if it lacks the key, later lines are not tried.
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 2;
    // For "phase=1 reused=false" and key "reused", at is 7 and from is 7 + 6 + 2 = 15. No space
    // follows, so the length is huge and substr stops at the end of the line, giving "false".
    return line.substr(from, line.find(' ', from) - from);
  }
  return {};
}

TEST(SchedulePhaseTest, ExecutablePrintsTheFingerprintOrvexTestsPrints) {
  const GeneratedSnapshot g = generated_snapshot("compare.json", snapgen::WorkloadFamily::Mixed, false);
  for (const snapshot::ExchangeScheduleProblem& problem : g.snapshot.phases) {
    for (const bool select_widths : {false, true}) {
      const std::string flag = select_widths ? " --select-widths" : "";
      // The trailing space keeps phase 1 from matching a line for phase 10.
      const std::string prefix = fmt::format("phase={} ", problem.phase);
      // Without the sharding variables the test process may have been given.
      const std::string reference = output_of(fmt::format(
          "env -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX '{}' '{}' "
          "--phase {}{} 2>&1",
          ORVEX_TESTS_BINARY, g.path, problem.phase, flag));
      const std::string expected = field(reference, prefix, "rowFingerprint");
      // field() returns an empty string when nothing matches, so without this check two missing
      // fingerprints would compare as equal.
      ASSERT_EQ(expected.size(), 16u) << reference;
      const std::string output = temp_path(fmt::format("compare_{}_{}.json", problem.phase, select_widths));
      const std::string traced = output_of(fmt::format("'{}' '{}' --phase {}{} --output '{}' 2>&1", ORVEX_TRACE_BINARY,
                                                       g.path, problem.phase, flag, output));
      EXPECT_EQ(field(traced, prefix, "rowFingerprint"), expected) << traced;
      EXPECT_EQ(field(traced, prefix, "horizonCycles"), field(reference, prefix, "horizonCycles"));

      // The metadata block carries the same fingerprint and statistics.
      const std::string json = read_file(output);
      rapidjson::Document d;
      // The value m below refers into this document, so d has to stay alive while m is read.
      d.Parse(json.c_str(), json.size());
      ASSERT_FALSE(d.HasParseError());
      const rapidjson::Value& m = d["otherData"];
      EXPECT_EQ(m["rowFingerprint"].GetString(), expected);
      for (const char* key : {"initialHorizonCycles", "endpointLowerBoundCycles", "lowerBoundGapCycles",
                              "neighborhoodImprovements", "transfers"}) {
        // The metadata holds numbers and the printed line holds text, so the number is converted
        // before comparing.
        EXPECT_EQ(std::to_string(m[key].GetUint64()), field(reference, prefix, key)) << key;
      }
      EXPECT_EQ(m["reused"].GetBool() ? "true" : "false", field(reference, prefix, "reused"));
    }
  }
}

TEST(SchedulePhaseTest, ExecutableDrawsEveryActivityOfTheRangeOnce) {
  const GeneratedSnapshot g = generated_snapshot("range.json", snapgen::WorkloadFamily::Broadcast, true);
  const snapshot::ExchangeScheduleProblem& problem = g.snapshot.phases[1];
  const codegen::LoweringResult<codegen::ExchangeRunResult> direct = codegen::schedule_exchange_problem(24, problem);
  ASSERT_TRUE(direct) << direct.error().message();
  const std::string json_path = temp_path("range_trace.json");
  const std::string svg_path = temp_path("range_trace.svg");
  const std::string out = output_of(fmt::format("'{}' '{}' --phase {} --tiles 4:15 --output '{}' --svg '{}' 2>&1",
                                                ORVEX_TRACE_BINARY, g.path, problem.phase, json_path, svg_path));
  std::size_t expected = 0;
  // The range includes both ends, so this sums twelve tiles.
  for (uint32_t t = 4; t <= 15; ++t) expected += direct->phase.activities[t].size();
  // Guards against a range without activities, for which the comparisons below would prove
  // nothing.
  ASSERT_GT(expected, 0u);
  // Compares the whole output, with standard error merged in, so one extra message also fails the
  // test.
  EXPECT_EQ(out,
            fmt::format("phase={} tiles=4:15 activities={} horizonCycles={} rowFingerprint={:016x}\n", problem.phase,
                        expected, direct->phase.horizon, codegen::row_fingerprint(direct->phase.programs)));

  const testing::ParsedTrace t = testing::parse_trace(read_file(json_path));
  // Activities and their memory tails are compared separately; the last argument selects the
  // tails.
  EXPECT_EQ(t.activities, testing::expected_activities(direct->phase, {4, 15}, false));
  EXPECT_EQ(t.tails, testing::expected_activities(direct->phase, {4, 15}, true));
  EXPECT_FALSE(testing::has_crossing_slices(t));
  EXPECT_EQ(testing::xml_well_formedness_error(read_file(svg_path)), "");
}

}  // namespace
}  // namespace orvex::trace
