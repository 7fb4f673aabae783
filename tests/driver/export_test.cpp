// The JSON export through the real executable: it validates against the
// checked-in schema, agrees with the report lines, leaves standard output
// untouched, and survives an interruption.
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "driver/run_statistics.h"
#include "export_schema.h"
#include "program_runner.h"
#include "runtime/sha256.h"
#include "spawned_program.h"
#include "two_phase_snapshot.h"

namespace orvex::driver {
namespace {

using testing_support::export_schema_violation;
using testing_support::ProgramOutput;
using testing_support::read_file;
using testing_support::run_orvex_tests;
using testing_support::SpawnedProgram;
using testing_support::temp_path;
using testing_support::write_file;

std::string example(const char* name) { return fmt::format("{}/examples/{}", ORVEX_SOURCE_DIR, name); }

// A unique path for one export file of this test process.
std::string export_path(const std::string& name) {
  return temp_path(fmt::format("export_{}_{}.json", ::getpid(), name));
}

rapidjson::Document parse_json(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// Replaces measured times so that the outputs of two runs can be compared: `totalMs=12.345`
// becomes `totalMs=<ms>`. The key is kept through `$1`, and every other value still has to match
// exactly.
std::string mask_milliseconds(const std::string& text) {
  return std::regex_replace(text, std::regex("([A-Za-z0-9]+Ms)=[0-9]+\\.[0-9]{3}"), "$1=<ms>");
}

// The key=value fields of every phase line of `out`, in order.
std::vector<std::vector<std::pair<std::string, std::string>>> phase_line_fields_of(const std::string& out) {
  std::vector<std::vector<std::pair<std::string, std::string>>> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    // The header and total lines fail the first test. A line that starts with `phase=` counts just
    // when it carries the PASS field, so other output beginning that way is passed over.
    if (!line.starts_with("phase=") || line.find(" invariants=PASS") == std::string::npos) continue;
    auto& fields = lines.emplace_back();
    std::size_t at = 0;
    while (at < line.size()) {
      // For `phase=4 invariants=PASS` the first space is at 7 and the next field starts at 8; the
      // last field has no space after it, so the line's end, 23, closes both the field and the
      // loop.
      std::size_t space = line.find(' ', at);
      if (space == std::string::npos) space = line.size();
      const std::string field = line.substr(at, space - at);
      // Splits at the first `=`, so a value may contain further ones.
      const std::size_t eq = field.find('=');
      fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
      at = space + 1;
    }
  }
  return lines;
}

// The JSON value as the phase line would print it.
std::string as_line_text(const std::string& key, const rapidjson::Value& v) {
  // The key decides for times, because the line rounds them to three decimals while the JSON keeps
  // more; the other values are told apart by their JSON type. What is neither boolean nor string
  // is read as an unsigned integer.
  if (key.ends_with("Ms")) return format_ms(v.GetDouble());
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  if (v.IsString()) return v.GetString();
  return std::to_string(v.GetUint64());
}

TEST(ExportTest, ExportValidatesAndAgreesWithEveryPhaseLine) {
  struct Case {
    const char* file;
    std::vector<std::string> options;
  };
  // Just the first case sets the warmup and the others leave it to the default, so the expected
  // run counts are read from the exported options below.
  const Case kCases[] = {
      {"small.json", {"--warmup", "2", "--iterations", "3"}},
      {"empty_phase.json", {"--phase", "5", "--iterations", "2"}},
      {"paired.json", {"--select-widths", "--replay-cache", "--relocate-by", "64", "--iterations", "2"}},
  };
  for (const Case& c : kCases) {
    const std::string path = export_path("agree");
    std::vector<std::string> args = {example(c.file), "--export-json", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramOutput r = run_orvex_tests(args);
    ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    const std::string json = read_file(path);
    ASSERT_EQ(export_schema_violation(json), "") << json;
    const rapidjson::Document d = parse_json(json);
    EXPECT_TRUE(d["complete"].GetBool());
    // The recorded command line holds the arguments alone, without the program's name, or the
    // sizes would differ by one.
    EXPECT_EQ(d["commandLine"].Size(), args.size());

    const auto lines = phase_line_fields_of(r.out);
    ASSERT_EQ(d["phases"].Size(), lines.size()) << c.file;
    const std::size_t warmup = d["options"]["warmup"].GetUint64();
    const std::size_t iterations = d["options"]["iterations"].GetUint64();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const rapidjson::Value& phase = d["phases"][static_cast<rapidjson::SizeType>(i)];
      EXPECT_TRUE(phase["complete"].GetBool());
      // Goes from the line to the JSON, so a field on the line without a JSON counterpart fails;
      // the JSON may hold more, such as `timedRuns`.
      for (const auto& [key, text] : lines[i]) {
        ASSERT_TRUE(phase.HasMember(key.c_str())) << key;
        EXPECT_EQ(as_line_text(key, phase[key.c_str()]), text) << c.file << " phase line field " << key;
      }
      EXPECT_EQ(phase["warmupRuns"]["scheduleCodegenMs"].Size(), warmup);
      EXPECT_EQ(phase["warmupRuns"]["validationMs"].Size(), warmup);
      const rapidjson::Value& timed = phase["timedRuns"]["scheduleCodegenMs"];
      ASSERT_EQ(timed.Size(), iterations);
      EXPECT_EQ(phase["timedRuns"]["validationMs"].Size(), iterations);
      // The line's minimum and maximum are among the recorded runs.
      double lowest = timed[0].GetDouble();
      double highest = lowest;
      for (const auto& v : timed.GetArray()) {
        lowest = std::min(lowest, v.GetDouble());
        highest = std::max(highest, v.GetDouble());
      }
      EXPECT_EQ(lowest, phase["scheduleCodegenMinMs"].GetDouble());
      EXPECT_EQ(highest, phase["scheduleCodegenMaxMs"].GetDouble());
      // The last timed run's stages and "other" make up its scheduling time.
      const rapidjson::Value& last = phase["lastRun"];
      EXPECT_NE(std::string(last["strategy"].GetString()), "");
      double stages = 0;
      for (const auto& stage : last["stagesMs"].GetObject()) {
        // Validation isn't part of the scheduling time, so it is kept out of the sum and compared
        // by itself below.
        if (std::string(stage.name.GetString()) != "validation") stages += stage.value.GetDouble();
      }
      // The tolerance is 1e-6 ms, which is one nanosecond; it absorbs the rounding of adding
      // decimal fractions.
      EXPECT_NEAR(stages, timed[timed.Size() - 1].GetDouble(), 1e-6) << c.file;
      EXPECT_EQ(last["stagesMs"]["validation"].GetDouble(),
                phase["timedRuns"]["validationMs"][timed.Size() - 1].GetDouble());
    }
    // Skips the eight characters of `totalMs=` and takes all that follows, so the comparison with
    // a single newline also shows that nothing is printed after the total.
    const std::string total = r.out.substr(r.out.rfind("totalMs=") + 8);
    EXPECT_EQ(format_ms(d["totalMs"].GetDouble()) + "\n", total);

    // Hashed anew from the file's bytes, so the exported hash and size have to describe the file
    // as stored, not its parsed content.
    runtime::Sha256 hash;
    hash.update(read_file(example(c.file)));
    EXPECT_EQ(d["snapshot"]["sha256"].GetString(), runtime::to_hex(hash.finish()));
    EXPECT_EQ(d["snapshot"]["bytes"].GetUint64(), read_file(example(c.file)).size());
    std::filesystem::remove(path);
  }
}

TEST(ExportTest, StandardOutputIsTheSameWithAndWithoutTheExport) {
  const std::string path = export_path("same_stdout");
  // The second set adds a tile dump, so that output is compared too. The export path is the same
  // in both rounds, so the second export replaces the first.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--iterations", "2"}, std::vector<std::string>{"--phase", "0", "--dump-tile", "1"}}) {
    std::vector<std::string> plain = {example("small.json")};
    plain.insert(plain.end(), options.begin(), options.end());
    std::vector<std::string> exporting = plain;
    exporting.insert(exporting.end(), {"--export-json", path});
    const ProgramOutput a = run_orvex_tests(plain);
    const ProgramOutput b = run_orvex_tests(exporting);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(mask_milliseconds(a.out), mask_milliseconds(b.out));
    EXPECT_EQ(b.err, "");
  }
  std::filesystem::remove(path);
}

TEST(ExportTest, ContentHashIgnoresTheSnapshotsName) {
  const std::string copy = temp_path(fmt::format("renamed_{}.json", ::getpid()));
  write_file(copy, read_file(example("small.json")));
  std::vector<std::string> hashes;
  // The same bytes under two names: the path is exported as it was given, while the hash depends
  // on the content alone.
  for (const std::string& snapshot : {example("small.json"), copy}) {
    const std::string path = export_path("hash");
    ASSERT_EQ(run_orvex_tests({snapshot, "--export-json", path}).status, 0);
    const rapidjson::Document d = parse_json(read_file(path));
    EXPECT_EQ(d["snapshot"]["path"].GetString(), snapshot);
    hashes.emplace_back(d["snapshot"]["sha256"].GetString());
    std::filesystem::remove(path);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  std::filesystem::remove(copy);
}

TEST(ExportTest, UnwritablePlaceFailsBeforeAnyRunAndLeavesNoFile) {
  const std::string path = temp_path("no_such_directory/out.json");
  // The directory is missing, so the export can't be opened; the empty output shows this is found
  // out before the header is printed.
  const ProgramOutput r = run_orvex_tests({example("small.json"), "--export-json", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("Error: open {}\n\nCaused by:\n    No such file or directory (os error 2)\n", path));
}

TEST(ExportTest, FailureWritesWhatRanAndReplacesNothingBefore) {
  // A missing snapshot fails before anything ran: an older export stays untouched.
  const std::string path = export_path("failure");
  // Known content, so the test can see whether a failed start touched the file. The same path then
  // serves the second failure, where it has to be replaced.
  write_file(path, "older");
  EXPECT_EQ(run_orvex_tests({"no-such-snapshot.json", "--export-json", path}).status, 1);
  EXPECT_EQ(read_file(path), "older");

  // Tile 9 does not exist: the first timed run ran, then the dump fails.
  const ProgramOutput r = run_orvex_tests({example("small.json"), "--dump-tile", "9", "--export-json", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: logical tile 9 is out of range\n");
  const std::string json = read_file(path);
  ASSERT_EQ(export_schema_violation(json), "") << json;
  const rapidjson::Document d = parse_json(json);
  EXPECT_FALSE(d["complete"].GetBool());
  EXPECT_STREQ(d["error"].GetString(), "logical tile 9 is out of range");
  // The dump fails within the first phase, so that phase is exported with its one run but not as
  // complete, and no later phase follows.
  ASSERT_EQ(d["phases"].Size(), 1u);
  EXPECT_FALSE(d["phases"][0]["complete"].GetBool());
  EXPECT_EQ(d["phases"][0]["timedRuns"]["scheduleCodegenMs"].Size(), 1u);
  std::filesystem::remove(path);
}

TEST(ExportTest, InterruptionAfterTheFirstPhaseLeavesAValidIncompleteFile) {
  const std::string snapshot = testing_support::two_phase_snapshot();
  struct Case {
    int signal;
    int status;
    const char* name;
  };
  // The exit status is 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and
  // gives 143.
  for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}}) {
    const std::string path = export_path(c.name);
    // A thousand iterations keep phase 8 busy long enough for the signal to arrive before it is
    // done.
    SpawnedProgram program({snapshot, "--iterations", "1000", "--export-json", path}, testing_support::Terminal::kNone);
    // Phase 2's line is printed once its runs are over, so waiting for it makes sure the signal
    // falls after the first phase.
    const std::string seen = program.read_until_line("phase=2 ");
    ASSERT_NE(seen.find("\nphase=2 "), std::string::npos) << seen;
    program.send(c.signal);
    // Waits for the end first, so the output and the file checked below are final.
    EXPECT_EQ(program.wait(), c.status) << program.err();
    EXPECT_EQ(program.out().find("phase=8 "), std::string::npos);
    EXPECT_EQ(program.out().find("totalMs="), std::string::npos);
    EXPECT_EQ(program.err(), fmt::format("Error: interrupted by {}; the runs completed so far are in {}\n", c.name, path));

    const std::string json = read_file(path);
    ASSERT_EQ(export_schema_violation(json), "") << json;
    const rapidjson::Document d = parse_json(json);
    EXPECT_FALSE(d["complete"].GetBool());
    EXPECT_STREQ(d["end"].GetString(), "interrupted");
    EXPECT_STREQ(d["interruption"].GetString(), c.name);
    ASSERT_EQ(d["phases"].Size(), 2u);
    EXPECT_TRUE(d["phases"][0]["complete"].GetBool());
    EXPECT_EQ(d["phases"][0]["timedRuns"]["scheduleCodegenMs"].Size(), 1000u);
    EXPECT_FALSE(d["phases"][1]["complete"].GetBool());
    // Anything below 1000 is accepted, even none, as the moment the signal arrives isn't fixed.
    EXPECT_LT(d["phases"][1]["timedRuns"]["scheduleCodegenMs"].Size(), 1000u);
    std::filesystem::remove(path);
  }
  std::filesystem::remove(snapshot);
}

}  // namespace
}  // namespace orvex::driver
