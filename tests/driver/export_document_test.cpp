/*
 * Builds one fixed export document in memory, renders it to JSON and checks the text against the
 * checked-in schema and, after parsing it back, value by value. The sample holds a finished phase
 * and one cut short, so both forms pass through the renderer in every test. One test reads the
 * values of a completed run, the next turns copies into interrupted and failed runs with optional
 * fields cleared, and the last damages the rendered text to show that the schema notices.
 */
#include "driver/export_document.h"

#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "export_schema.h"

namespace orvex::driver {
namespace {

using std::chrono::nanoseconds;
using testing_support::export_schema_violation;

PhaseReport sample_report() {
  PhaseReport r;
  r.phase = 4;
  r.transfers = 3;
  r.destinations = 5;
  r.initial_horizon = 900;
  r.horizon = 800;
  // The gap isn't stored here: the exported lowerBoundGapCycles is horizon minus bound, 800 - 240
  // = 560. Taken from the initial horizon it would be 660, so the test can tell the two apart.
  r.endpoint_lower_bound = 240;
  r.neighborhood_improvements = 2;
  r.row_words = 40;
  r.maximum_row_words = 17;
  r.row_fingerprint = 0xab;
  // Nanosecond counts whose last digits would be lost at three decimals; 1'234'567 ns has to come
  // out as 1.234567 ms.
  r.timings = {nanoseconds(1'234'567), nanoseconds(2'000'001), nanoseconds(2'500'000), nanoseconds(10'000'499),
               nanoseconds(400)};
  return r;
}

// `end` keeps its default, which the first test expects to render as `completed`; the dump tile is
// left unset and has to render as null.
ExportDocument sample_document() {
  ExportDocument d;
  d.context = {.tool = "orvex-tests",
               .version = "0.1.0",
               .commit = std::string(40, 'a'),
               .commit_modified = false,
               .build_type = "Release",
               .compiler = "g++ 12.2.0",
               .host = "builder",
               .cpu_model = "Some CPU @ 2.0GHz",
               .cpus = 2,
               .load_average = std::array<double, 3>{0.5, 1.25, 2},
               .date_utc = "2026-12-12T22:26:48Z"};
  d.command_line = {"snap.json", "--iterations", "2", "--export-json", "out.json"};
  d.options.snapshot = "snap.json";
  d.options.iterations = 2;
  d.options.phases = {4, 9};
  d.options.export_json = "out.json";
  d.options.shard = runtime::Shard{.index = 1, .count = 3};
  d.snapshot = {.path = "snap.json", .sha256 = std::string(64, '0'), .bytes = 1234, .tile_count = 8, .phases = 3};
  PhaseExport done{.phase = 4, .warmup = {}, .timed = {}, .report = sample_report(), .last_run = std::nullopt};
  // The slower run comes first, so reading index 0 back as 2.000001 shows that run order is kept
  // and the times aren't sorted.
  done.timed.schedule = {nanoseconds(2'000'001), nanoseconds(1'234'567)};
  done.timed.validation = {nanoseconds(400), nanoseconds(500)};
  // Repeats the times of the second timed run, 1'234'567 and 500, as the last run is the last
  // timed one.
  RunDetails last{.profile = {}, .schedule_time = nanoseconds(1'234'567), .validation_time = nanoseconds(500)};
  last.profile.strategy = "matching-waves";
  last.profile.alignment_retry = true;
  last.profile.materializations = 3;
  // The stages add up to 1'210'000 ns. The scheduling time is 1'234'567 ns, which leaves 24'567
  // ns, or 0.024567 ms, to be exported as `other`.
  last.profile.stages = {.preparation = nanoseconds(10'000),
                         .greedy = nanoseconds(400'000),
                         .alignment_retry = nanoseconds(300'000),
                         .wave_order = nanoseconds(20'000),
                         .neighborhood_orders = nanoseconds(30'000),
                         .materializations = nanoseconds(400'000),
                         .finish = nanoseconds(50'000)};
  done.last_run = last;
  d.phases.push_back(done);
  // Without a report this phase counts as incomplete: its runs are exported, its report fields are
  // left out altogether.
  PhaseExport partial{.phase = 9, .warmup = {}, .timed = {}, .report = std::nullopt, .last_run = std::nullopt};
  partial.timed.schedule = {nanoseconds(7)};
  partial.timed.validation = {nanoseconds(8)};
  d.phases.push_back(partial);
  d.total = nanoseconds(12'345'678'901);
  return d;
}

rapidjson::Document parse(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str());
  EXPECT_FALSE(d.HasParseError()) << json;
  return d;
}

TEST(ExportDocumentTest, EveryFieldUnderItsKeyWithExactDurations) {
  const std::string json = render_export_json(sample_document());
  EXPECT_EQ(export_schema_violation(json), "") << json;
  const rapidjson::Document d = parse(json);
  EXPECT_EQ(d["schema"].GetUint64(), kExportSchemaVersion);
  EXPECT_TRUE(d["complete"].GetBool());
  EXPECT_STREQ(d["end"].GetString(), "completed");
  EXPECT_TRUE(d["interruption"].IsNull());
  EXPECT_EQ(d["totalMs"].GetDouble(), 12345.678901);
  EXPECT_STREQ(d["context"]["cpuModel"].GetString(), "Some CPU @ 2.0GHz");
  EXPECT_EQ(d["context"]["loadAverage"][1].GetDouble(), 1.25);
  EXPECT_EQ(d["commandLine"].Size(), 5u);
  EXPECT_EQ(d["options"]["phases"][1].GetUint(), 9u);
  EXPECT_TRUE(d["options"]["dumpTile"].IsNull());
  EXPECT_EQ(d["options"]["shard"]["index"].GetUint(), 1u);
  EXPECT_EQ(d["options"]["shard"]["count"].GetUint(), 3u);
  EXPECT_EQ(d["snapshot"]["tiles"].GetUint(), 8u);

  const rapidjson::Value& phase = d["phases"][0];
  EXPECT_EQ(phase["phase"].GetUint(), 4u);
  EXPECT_TRUE(phase["complete"].GetBool());
  EXPECT_EQ(phase["lowerBoundGapCycles"].GetUint(), 560u);
  EXPECT_EQ(phase["scheduleCodegenMinMs"].GetDouble(), 1.234567);
  EXPECT_EQ(phase["scheduleCodegenMedianMs"].GetDouble(), 2.000001);
  EXPECT_EQ(phase["validationMedianMs"].GetDouble(), 0.0004);
  EXPECT_FALSE(phase["reused"].GetBool());
  // 0xab is padded to sixteen hexadecimal digits; the schema test below shows that the short form
  // `ab` is rejected.
  EXPECT_STREQ(phase["rowFingerprint"].GetString(), "00000000000000ab");
  EXPECT_STREQ(phase["invariants"].GetString(), "PASS");
  EXPECT_EQ(phase["timedRuns"]["scheduleCodegenMs"][0].GetDouble(), 2.000001);
  EXPECT_EQ(phase["timedRuns"]["validationMs"][1].GetDouble(), 0.0005);
  EXPECT_EQ(phase["warmupRuns"]["scheduleCodegenMs"].Size(), 0u);
  // Every field of the phase line is there, in line order after "phase" and "complete".
  std::vector<std::string> keys;
  // RapidJSON keeps members in the order they were parsed, so comparing the vectors checks the
  // order as well as the names.
  for (const auto& member : phase.GetObject()) keys.emplace_back(member.name.GetString());
  std::vector<std::string> expected = {"phase", "complete"};
  // The expected keys come from the phase line's own field list, so a field added there is
  // demanded here too. `phase` is skipped because it already stands at the front, before
  // `complete`.
  for (const PhaseLineField& field : phase_line_fields(sample_report())) {
    if (field.key != "phase") expected.emplace_back(field.key);
  }
  expected.insert(expected.end(), {"lastRun", "warmupRuns", "timedRuns"});
  EXPECT_EQ(keys, expected);

  // The last run's stages, with the rest of its scheduling time as "other".
  const rapidjson::Value& last = phase["lastRun"];
  EXPECT_STREQ(last["strategy"].GetString(), "matching-waves");
  EXPECT_TRUE(last["alignmentRetry"].GetBool());
  EXPECT_EQ(last["materializations"].GetUint(), 3u);
  const rapidjson::Value& stages = last["stagesMs"];
  EXPECT_DOUBLE_EQ(stages["preparation"].GetDouble(), 0.01);
  EXPECT_DOUBLE_EQ(stages["greedy"].GetDouble(), 0.4);
  EXPECT_DOUBLE_EQ(stages["alignmentRetry"].GetDouble(), 0.3);
  EXPECT_DOUBLE_EQ(stages["waveOrder"].GetDouble(), 0.02);
  EXPECT_DOUBLE_EQ(stages["neighborhoodOrders"].GetDouble(), 0.03);
  EXPECT_DOUBLE_EQ(stages["materializations"].GetDouble(), 0.4);
  EXPECT_DOUBLE_EQ(stages["finish"].GetDouble(), 0.05);
  EXPECT_DOUBLE_EQ(stages["other"].GetDouble(), 0.024567);
  EXPECT_DOUBLE_EQ(stages["validation"].GetDouble(), 0.0005);

  const rapidjson::Value& partial = d["phases"][1];
  EXPECT_FALSE(partial["complete"].GetBool());
  // Absent, not null, unlike unset values such as `totalMs`, which keep their key.
  EXPECT_FALSE(partial.HasMember("horizonCycles"));
  EXPECT_EQ(partial["timedRuns"]["scheduleCodegenMs"][0].GetDouble(), 0.000007);
}

TEST(ExportDocumentTest, InterruptedAndFailedRunsSayHowTheyEnded) {
  struct Case {
    ExportEnd end;
    const char* detail;
    const char* name;
  };
  for (const Case& c : {Case{ExportEnd::kInterrupted, "SIGTERM", "interrupted"},
                        Case{ExportEnd::kFailed, "phase 9 broke", "failed"}}) {
    // A fresh copy for each ending, so the interruption set in the first round isn't still there
    // in the second.
    ExportDocument document = sample_document();
    document.end = c.end;
    (c.end == ExportEnd::kInterrupted ? document.interruption : document.error) = c.detail;
    document.total.reset();
    // From here optional values are cleared; those looked up below have to render as null, and the
    // schema has to accept the document without any of them.
    document.context.commit.reset();
    document.context.commit_modified.reset();
    document.context.cpu_model.reset();
    document.context.load_average.reset();
    document.options.shard.reset();
    // A run's stages can add up to a little more than the scheduling time
    // measured around them: "other" then stays at 0.
    document.phases[0].last_run->schedule_time = nanoseconds(1'000'000);
    const std::string json = render_export_json(document);
    EXPECT_EQ(export_schema_violation(json), "") << json;
    const rapidjson::Document d = parse(json);
    EXPECT_FALSE(d["complete"].GetBool());
    EXPECT_STREQ(d["end"].GetString(), c.name);
    EXPECT_STREQ((c.end == ExportEnd::kInterrupted ? d["interruption"] : d["error"]).GetString(), c.detail);
    EXPECT_TRUE(d["totalMs"].IsNull());
    EXPECT_TRUE(d["context"]["commit"].IsNull());
    EXPECT_TRUE(d["options"]["shard"].IsNull());
    // 1'000'000 ns minus the stages' 1'210'000 ns would be -210'000 ns; the result is held at 0.
    EXPECT_EQ(d["phases"][0]["lastRun"]["stagesMs"]["other"].GetDouble(), 0);
  }
}

// The schema is strict enough to catch a wrong document.
TEST(ExportDocumentTest, SchemaRejectsDocumentsThatBreakIt) {
  const std::string valid = render_export_json(sample_document());
  struct Case {
    const char* from;
    const char* to;
  };
  // Each pair makes one change and leaves the text valid JSON, so the rejection comes from the
  // schema and not from the parser; that is why the `waveOrder` pair takes its comma along. The
  // line break and `end` in the `complete` pair select the document's own flag, not a phase's. The
  // search texts depend on the renderer's exact spacing.
  const Case kCases[] = {
      {"\"schema\": 1", "\"schema\": 2"},
      {"\"rowFingerprint\": \"00000000000000ab\"", "\"rowFingerprint\": \"ab\""},
      {"\"horizonCycles\": 800", "\"horizonCycles\": -800"},
      {"\"horizonCycles\": 800", "\"horizonCycle\": 800"},
      {"\"invariants\": \"PASS\"", "\"invariants\": \"FAIL\""},
      {"\"complete\": true,\n  \"end\"", "\"complete\": false,\n  \"end\""},
      {"\"sha256\": \"0000", "\"sha256\": \"g000"},
      {"\"waveOrder\": 0.02,", ""},
      {"\"alignmentRetry\": true", "\"alignmentRetry\": 1"},
  };
  for (const Case& c : kCases) {
    std::string broken = valid;
    const std::size_t at = broken.find(c.from);
    // A search text that no longer occurs has to stop the test here; replacing at npos would
    // throw.
    ASSERT_NE(at, std::string::npos) << c.from;
    broken.replace(at, std::string(c.from).size(), c.to);
    EXPECT_NE(export_schema_violation(broken), "") << c.to;
  }
}

}  // namespace
}  // namespace orvex::driver
