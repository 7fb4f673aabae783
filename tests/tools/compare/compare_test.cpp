// orvex-compare from its command line to its report and exit status, on
// export files written by the driver's export writer.
#include "compare/command_line.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "driver/export_schema.h"
#include "export_fixture.h"

namespace orvex::compare {
namespace {

namespace fs = std::filesystem;
using testing_support::fixture_directory;
using testing_support::fixture_export;
using testing_support::FixturePhase;
using testing_support::write_export;

// What one run leaves behind. status starts at -1 so that a path that forgot to set it does not
// look like success.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool inside the test process: parses the words as a command line, runs the comparison
// if that succeeds, and gathers both stages into one Outcome. The program name is inserted first
// because argument parsing expects it at index 0.
Outcome compare(std::vector<std::string> words) {
  words.insert(words.begin(), "orvex-compare");
  // The pointers refer to the strings in words, so words must not change from here until parsing
  // is done.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Outcome run;
  const tl::expected<CompareCommand, int> command =
      parse_compare_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  run.out = out.str();
  run.err = err.str();
  // Without a command the parser's error is the exit status, and the text it wrote is the whole
  // output. The return also keeps *command from being dereferenced when it is empty.
  if (!command) {
    run.status = command.error();
    return run;
  }
  const CompareOutcome outcome = run_compare(*command);
  run.status = outcome.status;
  // Appended rather than assigned, so text that the parser wrote to out or err stays in front of
  // the report.
  run.out += outcome.report;
  for (const runtime::FatalError& error : outcome.errors) run.err += runtime::render_fatal_error(error);
  return run;
}

TEST(CompareTest, IdenticalFilesShowNoChangeAndExitZero) {
  const fs::path dir = fixture_directory("identical");
  const std::string file = write_export(dir / "a.json", fixture_export("snap.json", 'a', {{.phase = 0}, {.phase = 3}}));
  // Both gates are set as tight as these options allow, with 0 percent as the limit, and still
  // must not trip: equal horizons are not longer, and a p-value of 1.000 is not a significant
  // slowdown.
  const Outcome r = compare({file, file, "--fail-on-longer", "--fail-above", "0"});
  EXPECT_EQ(r.status, runtime::kExitSuccess) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "snapshot   phase  horizon  gap  improvements  programs  runs  median ms         change  p-value  verdict\n"
            "snap.json  0      1000     400  0             same      3/3   11.000 -> 11.000  +0.0%   1.000    no significant change\n"
            "snap.json  3      1000     400  0             same      3/3   11.000 -> 11.000  +0.0%   1.000    no significant change\n"
            "\n"
            "2 phases compared at alpha 0.05: 0 faster, 0 slower, 2 no significant change; horizons 0 longer, 0 "
            "shorter; 0 with changed programs\n");
}

TEST(CompareTest, LongerHorizonTripsFailOnLonger) {
  const fs::path dir = fixture_directory("longer");
  const std::string base = write_export(dir / "base.json", fixture_export("s.json", 'a', {{.phase = 1}}));
  // Changing the fingerprint along with the horizon makes the programs column say changed and the
  // summary count one phase with changed programs.
  const std::string next = write_export(
      dir / "new.json", fixture_export("s.json", 'a', {{.phase = 1, .horizon = 1016, .fingerprint = 0x99}}));
  const Outcome plain = compare({base, next});
  EXPECT_EQ(plain.status, runtime::kExitSuccess);
  EXPECT_NE(plain.out.find("1000 -> 1016"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find(" changed "), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("horizons 1 longer, 0 shorter; 1 with changed programs"), std::string::npos);

  const Outcome gated = compare({base, next, "--fail-on-longer"});
  EXPECT_EQ(gated.status, kExitTripped);
  // The gate affects the exit status and the error text but not the report, which has to match the
  // run without the option byte for byte.
  EXPECT_EQ(gated.out, plain.out);
  EXPECT_EQ(gated.err,
            "Error: 1 phase got a longer horizon (--fail-on-longer)\n\nCaused by:\n"
            "    s.json phase 1: horizon 1000 -> 1016 cycles\n");
  // A shorter horizon never trips it.
  EXPECT_EQ(compare({next, base, "--fail-on-longer"}).status, runtime::kExitSuccess);
}

TEST(CompareTest, SignificantSlowdownTripsFailAboveOnlyBeyondItsPercentage) {
  const fs::path dir = fixture_directory("slower");
  // The samples do not overlap: the slowest fast run is 10.3 and the fastest slow run 10.9.
  // Sorted, the fourth of the eight fast values is 10.05, which is the median the report shows,
  // and the slow list is the same shifted by 1.
  const std::vector<double> fast = {10.0, 10.2, 10.1, 9.9, 10.3, 10.05, 9.95, 10.15};
  const std::vector<double> slow = {11.0, 11.2, 11.1, 10.9, 11.3, 11.05, 10.95, 11.15};
  const std::string base = write_export(dir / "base.json", fixture_export("s.json", 'a', {{.schedule_ms = fast}}));
  const std::string next = write_export(dir / "new.json", fixture_export("s.json", 'a', {{.schedule_ms = slow}}));

  const Outcome plain = compare({base, next});
  EXPECT_EQ(plain.status, runtime::kExitSuccess);
  EXPECT_NE(plain.out.find("10.050 -> 11.050  +10.0%  <0.001   slower"), std::string::npos) << plain.out;
  // Swapping the files changes the percentage as well as the sign, because the first file is the
  // base: 1.0 out of 11.05 is about 9.0%, while 1.0 out of 10.05 is about 10.0%.
  EXPECT_NE(compare({next, base}).out.find("11.050 -> 10.050  -9.0%   <0.001   faster\n"), std::string::npos);

  const Outcome tripped = compare({base, next, "--fail-above", "5"});
  EXPECT_EQ(tripped.status, kExitTripped);
  // With complete separation, 2 of the 12870 ways to split 16 runs into two groups of eight are
  // this extreme, so the exact two-sided p is 2 / 12870 = 0.000155. The table shortens it to
  // <0.001.
  EXPECT_EQ(tripped.err,
            "Error: 1 phase is significantly slower by more than 5% (--fail-above 5)\n\nCaused by:\n"
            "    s.json phase 0: median 10.050 -> 11.050 ms (+10.0%), p = 0.000155\n");
  // The slowdown is still significant here, but its 10.0% does not exceed the limit of 12.5%.
  EXPECT_EQ(compare({base, next, "--fail-above", "12.5"}).status, runtime::kExitSuccess);
  // At a tiny alpha the same difference is not significant, so nothing trips.
  const Outcome strict = compare({base, next, "--fail-above", "5", "--alpha", "0.0001"});
  // 0.000155 is above an alpha of 0.0001, so the verdict is no significant change. The gate needs
  // a significant result besides the percentage, and the 5% limit does not trip.
  EXPECT_EQ(strict.status, runtime::kExitSuccess);
  EXPECT_NE(strict.out.find("no significant change"), std::string::npos);
}

TEST(CompareTest, MatchingByContentHashSurvivesARenamedSnapshot) {
  const fs::path dir = fixture_directory("renamed");
  // Both exports carry the letter 'c', which stands for the content hash, under different paths.
  // The match must come from the hash, and the row shows the name from the second file.
  const std::string base = write_export(dir / "base.json", fixture_export("old/name.json", 'c', {{.phase = 2}}));
  const std::string next = write_export(dir / "new.json", fixture_export("elsewhere/renamed.json", 'c', {{.phase = 2}}));
  const Outcome r = compare({base, next});
  EXPECT_EQ(r.status, runtime::kExitSuccess);
  EXPECT_NE(r.out.find("renamed.json  2 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Not compared"), std::string::npos) << r.out;
}

TEST(CompareTest, PhasesWithoutAPartnerAreListedNeverDropped) {
  const fs::path dir = fixture_directory("unmatched");
  // BASE has phases 0, 1, 5 and 6 of one snapshot. NEW is a directory whose files together offer
  // partners for 1 and 5; the others lack one for different reasons, so the list below shows each
  // reason.
  const std::string base = write_export(
      dir / "base.json", fixture_export("s.json", 'a', {{.phase = 0}, {.phase = 1}, {.phase = 5}, {.phase = 6}}));
  write_export(dir / "new" / "1.json", fixture_export("s.json", 'a', {{.phase = 1}, {.phase = 2}}));
  // The same phases of another snapshot, and of this one with other options, do not match.
  write_export(dir / "new" / "2.json", fixture_export("other.json", 'b', {{.phase = 0}}));
  // The last argument switches on an option of the export, shown as --select-widths in the report.
  // Phase 0 with it is a different subject from phase 0 without it, so both end up in the list on
  // their own.
  write_export(dir / "new" / "3.json", fixture_export("s.json", 'a', {{.phase = 0}}, true));
  // Phase 6 exists on both sides but is incomplete in NEW. It is listed with that reason instead
  // of being compared.
  write_export(dir / "new" / "4.json",
               fixture_export("s.json", 'a', {{.phase = 5}, {.phase = 6, .complete = false}}));
  const Outcome r = compare({base, (dir / "new").string()});
  EXPECT_EQ(r.status, runtime::kExitSuccess) << r.err;
  const std::string n = (dir / "new").string();
  // The expected text also fixes the order: by snapshot name, then options, then phase. A
  // directory operand is named by the file in it that holds the phase, not by the directory.
  EXPECT_NE(r.out.find(fmt::format("Not compared:\n"
                                   "  other.json phase 0: only in NEW ({}/2.json)\n"
                                   "  s.json phase 0: only in BASE ({})\n"
                                   "  s.json phase 2: only in NEW ({}/1.json)\n"
                                   "  s.json phase 6: incomplete in NEW ({}/4.json)\n"
                                   "  s.json --select-widths phase 0: only in NEW ({}/3.json)\n",
                                   n, base, n, n, n)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2 phases compared"), std::string::npos) << r.out;
}

TEST(CompareTest, InputsThatCannotBeUsedExitWithTwo) {
  const fs::path dir = fixture_directory("bad_inputs");
  const std::string good = write_export(dir / "good.json", fixture_export("s.json", 'a', {{.phase = 0}}));
  // The text breaks off after 13 bytes, where the next member name should start, hence offset 13
  // in the parser's message.
  std::ofstream(dir / "broken.json") << "{\"schema\": 1,";
  // Valid JSON with the right schema number but no sha256, so it gets past the parser and fails
  // the check of the export's shape.
  std::ofstream(dir / "other.json") << "{\"schema\": 1, \"snapshot\": {\"path\": \"x\"}}";
  fs::create_directories(dir / "empty");
  write_export(dir / "twice" / "a.json", fixture_export("s.json", 'a', {{.phase = 0}}));
  // The name differs but the hash letter is the same as in a.json, so both files hold the same
  // phase of the same content. The error uses s2.json, the name from the file where the repetition
  // shows.
  write_export(dir / "twice" / "b.json", fixture_export("s2.json", 'a', {{.phase = 0}}));
  const std::string d = dir.string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{d + "/missing.json", good},
       fmt::format("Error: read {}/missing.json\n\nCaused by:\n    No such file or directory (os error 2)\n", d)},
      {{good, d + "/broken.json"},
       fmt::format("Error: parse {}/broken.json\n\nCaused by:\n    Missing a name for object member. at offset 13\n", d)},
      {{d + "/other.json", good},
       fmt::format("Error: {}/other.json is not an orvex-tests export of schema 1\n\nCaused by:\n"
                   "    \"snapshot\" has no \"sha256\"\n",
                   d)},
      {{d + "/empty", good}, fmt::format("Error: {}/empty holds no export files (*.json)\n", d)},
      {{good, d + "/twice"},
       fmt::format("Error: NEW holds phase 0 of snapshot s2.json twice: {0}/twice/a.json and {0}/twice/b.json\n", d)},
  };
  for (const Case& c : kCases) {
    const Outcome r = compare(c.args);
    EXPECT_EQ(r.status, runtime::kExitUsage) << c.err;
    // An unusable input must not leave a partial report on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Here the wording of the message is left open and just its presence is checked. Refusing both 0
  // and 1 makes alpha an open interval, and --fail-on-longer=2 fails because the flag takes no
  // value.
  for (const std::vector<std::string>& usage :
       {std::vector<std::string>{good}, {good, good, "--alpha", "1"}, {good, good, "--alpha", "0"},
        {good, good, "--format", "html"}, {good, good, "--fail-above", "-3"}, {good, good, "--fail-on-longer=2"}}) {
    const Outcome r = compare(usage);
    EXPECT_EQ(r.status, runtime::kExitUsage) << usage.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

TEST(CompareTest, MarkdownAndJsonCarryTheSameComparison) {
  const fs::path dir = fixture_directory("formats");
  // The bar in the name would split a Markdown table cell, so the expected output escapes it as \|
  // in the row and in the list below the table.
  const std::string base = write_export(dir / "base.json", fixture_export("s|x.json", 'a', {{.phase = 4}}));
  // The times 20, 21, 22 have median 21 against 11 in the base, which is (21 - 11) / 11 = +90.9%.
  // Phase 7 has no partner in the base and fills the list of phases not compared.
  const std::string next = write_export(
      dir / "new.json", fixture_export("s|x.json", 'a', {{.phase = 4, .horizon = 990, .schedule_ms = {20, 21, 22}},
                                                          {.phase = 7}}));
  const Outcome markdown = compare({base, next, "--format", "markdown"});
  EXPECT_EQ(markdown.status, runtime::kExitSuccess);
  EXPECT_EQ(markdown.out,
            "| snapshot | phase | horizon | gap | improvements | programs | runs | median ms | change | p-value | verdict |\n"
            "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---|\n"
            "| s\\|x.json | 4 | 1000 → 990 | 400 → 390 | 0 | same | 3/3 | 11.000 → 21.000 | +90.9% | 0.100 | no "
            "significant change |\n"
            "\n"
            "Not compared:\n"
            "\n"
            "- s\\|x.json phase 7: only in NEW (" + next + ")\n"
            "\n"
            "1 phase compared at alpha 0.05: 0 faster, 0 slower, 1 no significant change; horizons 0 longer, 1 "
            "shorter; 0 with changed programs\n");

  // Raising alpha to 0.2 flips the verdict. With three runs a side the smallest two-sided p is 2 /
  // 20 = 0.1, so even this separation stays insignificant at 0.05 in the Markdown run but counts
  // as slower here.
  const Outcome json = compare({base, next, "--format", "json", "--alpha", "0.2"});
  EXPECT_EQ(json.status, runtime::kExitSuccess);
  rapidjson::Document d;
  d.Parse(json.out.c_str());
  // Stops the test on malformed output, because indexing a document that failed to parse would
  // trip RapidJSON's own assertions.
  ASSERT_FALSE(d.HasParseError()) << json.out;
  EXPECT_EQ(d["alpha"].GetDouble(), 0.2);
  const rapidjson::Value& p = d["phases"][0];
  EXPECT_EQ(p["phase"].GetUint(), 4u);
  EXPECT_STREQ(p["sha256"].GetString(), std::string(64, 'a').c_str());
  EXPECT_EQ(p["base"]["horizonCycles"].GetUint64(), 1000u);
  EXPECT_EQ(p["new"]["horizonCycles"].GetUint64(), 990u);
  EXPECT_STREQ(p["horizon"].GetString(), "shorter");
  // No new run is faster than a base run, so the rank statistic is 0, the extreme that gives p =
  // 0.1.
  EXPECT_EQ(p["u"].GetDouble(), 0);
  EXPECT_DOUBLE_EQ(p["pValue"].GetDouble(), 0.1);
  EXPECT_STREQ(p["pValueMethod"].GetString(), "exact");
  EXPECT_STREQ(p["verdict"].GetString(), "slower");
  EXPECT_STREQ(d["notCompared"][0]["reason"].GetString(), "only in NEW");
}

// The checked-in exports that the golden transcripts compare are exports as
// orvex-tests writes them today.
TEST(CompareTest, GoldenFixturesAreValidExports) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORVEX_SOURCE_DIR) / "tests/tools/compare/data")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(driver::testing_support::export_schema_violation(json), "") << entry.path();
    ++files;
  }
  // The exact count notices a fixture that was moved or lost; adding one means raising this
  // number.
  EXPECT_EQ(files, 5u);
}

}  // namespace
}  // namespace orvex::compare
