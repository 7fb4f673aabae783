// orvex-corpus end to end: the real executable running real orvex-tests
// children (or a fake one) on generated corpora.
#include "corpus/corpus_run.h"

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../trace/xml_check.h"
#include "corpus_fixture.h"

namespace orvex::corpus {
namespace {

using testing_support::generate_corpus;
using testing_support::last_line;
using testing_support::lines_starting;
using testing_support::run_shell;
using testing_support::work_directory;
namespace fs = std::filesystem;
using testing_support::write_text;

// The snapshot paths of the per-snapshot lines, with their verdict word.
std::vector<std::string> verdicts(const std::string& out) {
  std::vector<std::string> found;
  // The path is taken up to the next space, so this works for snapshot paths without spaces, as
  // the generated ones are.
  static const std::regex kLine(R"(^(PASS|FAIL|TIMEOUT|CRASH) (\S+) )");
  // An empty prefix matches any line, so this call simply splits the output. Indented detail lines
  // and the closing totals are dropped by the pattern, which is anchored at the verdict word.
  for (const std::string& line : lines_starting(out, "")) {
    std::smatch m;
    if (std::regex_search(line, m, kLine)) found.push_back(m[1].str() + " " + m[2].str());
  }
  return found;
}

// Three bad snapshots fail in three different ways, by syntax, by content and by a dying child,
// next to four good ones that must still pass. The totals "4 passed, 3 failed" follow from that.
TEST(CorpusRunTest, BrokenInvalidAndCrashingSnapshotsAreReportedAndTheRestStillRun) {
  const fs::path dir = work_directory("faults");
  generate_corpus(dir / "corpus", 4);
  // The text stops after a comma, so it fails as JSON before its content matters.
  write_text(dir / "corpus" / "a-broken.json", R"({"schema_version": 3, "tile_count": 8,)");
  // This one is well-formed JSON, but its transfer starts at tile 9 of a snapshot with 4 tiles.
  // The failure line is expected to name that tile.
  write_text(dir / "corpus" / "b-invalid.json",
             R"({"schema_version": 3, "tile_count": 4, "phases": [{"phase": 0, "transfers": [{"source": 9,)"
             R"("source_addresses": [16384], "destinations": [{"tile": 1, "address": 16384}], "words": 4,)"
             R"("width": "Word32"}]}]})");
  // The content is never read, since the script below kills itself on this name before any real
  // child starts.
  write_text(dir / "corpus" / "c-crash.json", "{}");
  // The fake orvex-tests crashes on c-crash.json and is the real one otherwise.
  write_text(dir / "fake-tests",
             "#!/bin/sh\ncase \"$1\" in *c-crash.json) kill -SEGV $$;; esac\nexec \"$TESTS\" \"$@\"\n");
  // The script is started as a program and so needs the execute permission. It relies on the
  // snapshot path being its first argument, and on run_shell exporting TESTS so that it can hand
  // over to the real executable.
  fs::permissions(dir / "fake-tests", fs::perms::owner_all);

  // The outcome must not depend on whether children run one at a time or two at once.
  for (const char* jobs : {"1", "2"}) {
    const auto r = run_shell(dir, fmt::format("$CORPUS corpus --orvex-tests ./fake-tests -j {} --junit j.xml", jobs));
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> seen = verdicts(r.out);
    // Sorting leaves the order of completion out of this comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"CRASH corpus/c-crash.json", "FAIL corpus/a-broken.json",
                                              "FAIL corpus/b-invalid.json", "PASS corpus/nested/s02.json",
                                              "PASS corpus/s00.json", "PASS corpus/s01.json", "PASS corpus/s03.json"}))
        << r.out;
    EXPECT_EQ(last_line(r.out), "4 passed, 3 failed");
    // Failed snapshots are reported on standard output; standard error stays empty.
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> broken = lines_starting(r.out, "FAIL corpus/a-broken.json");
    ASSERT_EQ(broken.size(), 1u);
    // The elapsed time changes from run to run, so the line is matched by a pattern and not by
    // equality.
    EXPECT_TRUE(std::regex_match(broken[0], std::regex(R"(FAIL corpus/a-broken.json exit=1 elapsedMs=[0-9.]+: parse corpus/a-broken.json)")))
        << broken[0];
    const std::vector<std::string> invalid = lines_starting(r.out, "FAIL corpus/b-invalid.json");
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_NE(invalid[0].find(" exit=1 "), std::string::npos) << invalid[0];
    EXPECT_NE(invalid[0].find("tile 9"), std::string::npos) << invalid[0];
    const std::vector<std::string> crash = lines_starting(r.out, "CRASH");
    ASSERT_EQ(crash.size(), 1u);
    EXPECT_TRUE(crash[0].ends_with(": killed by SIGSEGV")) << crash[0];
    // The JUnit report: a case per phase of the four good snapshots (2, 3, 2
    // and 3 phases) and one for each snapshot that failed before its phases.
    const std::string junit = testing_support::read_text(dir / "j.xml");
    EXPECT_EQ(trace::testing::XmlChecker(junit).check(), "") << junit;
    // The good snapshots give 2 + 3 + 2 + 3 = 10 cases and the three failed ones add one each,
    // which makes 13.
    EXPECT_EQ(lines_starting(junit, "    <testcase ").size(), 13u) << junit;
    EXPECT_EQ(lines_starting(junit, "      <failure ").size(), 3u) << junit;
    // Phases count from 0, so phase 2 is the third one of s01, which has three because its index
    // is odd.
    EXPECT_EQ(lines_starting(junit, "    <testcase classname=\"corpus/s01.json\" name=\"phase 2\" ").size(), 1u);
  }
  // Only passing snapshots: exit 0.
  const auto good = run_shell(dir, "$CORPUS corpus/s00.json corpus/nested");
  // The nested directory holds just s02 here, so the two arguments stand for two snapshots.
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(last_line(good.out), "2 passed, 0 failed");
}

TEST(CorpusRunTest, ATimeoutStopsOnlyItsSnapshot) {
  const fs::path dir = work_directory("timeout");
  generate_corpus(dir / "corpus", 2);
  // With exec, sleep takes the place of the shell and keeps its process id, so the signal sent to
  // the child ends the sleep itself and leaves no process behind.
  write_text(dir / "slow-tests", "#!/bin/sh\ncase \"$1\" in *s01.json) exec sleep 60;; esac\nexec \"$TESTS\" \"$@\"\n");
  fs::permissions(dir / "slow-tests", fs::perms::owner_all);
  // The child executable is chosen by ORVEX_TESTS here, not by --orvex-tests. The assignment has
  // to be part of the command, since run_shell removes the variable from the inherited
  // environment.
  const auto r = run_shell(dir, "ORVEX_TESTS=./slow-tests $CORPUS corpus --timeout 1 -j 2");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines_starting(r.out, "PASS corpus/s00.json").size(), 1u) << r.out;
  const std::vector<std::string> timeout = lines_starting(r.out, "TIMEOUT corpus/s01.json");
  ASSERT_EQ(timeout.size(), 1u) << r.out;
  EXPECT_TRUE(timeout[0].ends_with(": still running after 1 s, stopped with SIGTERM")) << timeout[0];
  EXPECT_EQ(last_line(r.out), "1 passed, 1 failed");
}

// The snapshots a run reported, in the order of its lines.
std::vector<std::string> reported_paths(const std::string& out) {
  std::vector<std::string> paths;
  // Cuts off the verdict word and the space after it, so "PASS corpus/s00.json" becomes
  // "corpus/s00.json".
  for (const std::string& v : verdicts(out)) paths.push_back(v.substr(v.find(' ') + 1));
  return paths;
}

// Seven snapshots are split into one to five shards, and each shard is selected in three ways: by
// --shard, by the TEST_ variables and by the GTEST_ variables. All three must report the same
// snapshots in the same order.
TEST(CorpusRunTest, ShardsTogetherRunEverySnapshotOnceByOptionAndByVariables) {
  const fs::path dir = work_directory("shards");
  const std::vector<std::string> all = generate_corpus(dir / "corpus", 7);
  std::vector<std::string> relative;
  // The generator returns paths below the test directory, while the runs start in that directory
  // and print paths beginning with "corpus".
  for (const std::string& p : all) relative.push_back(fs::path(p).lexically_relative(dir).generic_string());
  const auto whole = run_shell(dir, "$CORPUS corpus");
  ASSERT_EQ(whole.status, 0) << whole.err;
  // No sorting here: an unsharded run must also print its lines in path order.
  EXPECT_EQ(reported_paths(whole.out), relative);
  EXPECT_EQ(last_line(whole.out), "7 passed, 0 failed");

  for (std::size_t count = 1; count <= 5; ++count) {
    std::vector<std::string> gathered;
    for (std::size_t index = 0; index < count; ++index) {
      const auto r = run_shell(dir, fmt::format("$CORPUS corpus --shard {}/{}", index, count));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> paths = reported_paths(r.out);
      // Snapshots are dealt out in turn: shard 1 of 3 gets positions 1 and 4 of the seven, shard 0
      // gets 0, 3 and 6.
      for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(paths[i], relative[index + i * count]);
      // For shard 1 of 3 this reads "2 passed, 0 failed, 5 skipped". The skipped count is printed
      // even when it is 0, as with a single shard, whereas the unsharded run above leaves it out.
      EXPECT_EQ(last_line(r.out), fmt::format("{} passed, 0 failed, {} skipped", paths.size(), 7 - paths.size()));
      gathered.insert(gathered.end(), paths.begin(), paths.end());
      for (const char* prefix : {"TEST_", "GTEST_"}) {
        // The prefix is a C string, so it is wrapped in std::string to compare the text and not
        // the pointers.
        const std::string variables = std::string(prefix) == "TEST_"
                                          ? fmt::format("TEST_TOTAL_SHARDS={} TEST_SHARD_INDEX={}", count, index)
                                          : fmt::format("GTEST_TOTAL_SHARDS={} GTEST_SHARD_INDEX={}", count, index);
        const auto by_variables = run_shell(dir, variables + " $CORPUS corpus");
        ASSERT_EQ(by_variables.status, 0) << by_variables.err;
        EXPECT_EQ(reported_paths(by_variables.out), paths) << variables;
      }
    }
    // The shards were gathered one after another, so they are sorted back into path order.
    // Equality then rules out both a missing snapshot and one that ran in two shards.
    std::sort(gathered.begin(), gathered.end());
    EXPECT_EQ(gathered, relative) << "count " << count;
  }
}

TEST(CorpusRunTest, ChildrenRunEveryPhaseWhateverTheShardingVariables) {
  const fs::path dir = work_directory("child_phases");
  generate_corpus(dir / "corpus", 1);
  // s00 has two phases; a child that honoured GTEST_* would run one of them.
  const auto r = run_shell(dir, "GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0 TEST_TOTAL_SHARDS=1 TEST_SHARD_INDEX=0 "
                                "$CORPUS corpus --out out && grep -c '^phase=' out/s00.stdout");
  // The status is 0 only if the corpus run passed and grep, which starts after it, found at least
  // one phase line.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PASS corpus/s00.json phases=2 "), std::string::npos) << r.out;
  // The final 2 is grep's count of phase lines in the child's saved output, printed after the
  // totals of the run.
  EXPECT_TRUE(r.out.ends_with("1 passed, 0 failed, 0 skipped\n2\n")) << r.out;
}

TEST(CorpusRunTest, BadShardValuesAndCommandLinesExitWithTwo) {
  const fs::path dir = work_directory("usage");
  generate_corpus(dir / "corpus", 1);
  struct Case {
    const char* command;
    const char* message;
  };
  // The cases cover bad values from options and from both families of variables. In each, the
  // message must be the whole of standard error together with the help hint, and nothing may have
  // been printed to standard output.
  const Case kCases[] = {
      {"$CORPUS corpus --shard 2/2", "--shard: value 2/2 is not INDEX/COUNT with INDEX below COUNT\n"},
      {"TEST_TOTAL_SHARDS=2 TEST_SHARD_INDEX=5 $CORPUS corpus", "TEST_SHARD_INDEX=5 is not below TEST_TOTAL_SHARDS=2\n"},
      {"GTEST_TOTAL_SHARDS=x GTEST_SHARD_INDEX=0 $CORPUS corpus",
       "GTEST_TOTAL_SHARDS=x is not an unsigned decimal number of at least 1\n"},
      {"$CORPUS corpus -j 0", "--jobs: value 0 is not an unsigned decimal number in 1..18446744073709551615\n"},
      {"$CORPUS corpus --relocate-by 8 --select-widths", "--relocate-by requires --replay-cache\n"},
      {"$CORPUS", "PATH is required\n"},
  };
  for (const Case& c : kCases) {
    const auto r = run_shell(dir, c.command);
    EXPECT_EQ(r.status, 2) << c.command;
    EXPECT_EQ(r.out, "") << c.command;
    EXPECT_EQ(r.err, std::string(c.message) + "Run with --help for more information.\n") << c.command;
  }
  // A path or child executable that does not exist also gives status 2, not the 1 of a failed
  // snapshot, but is reported as an error with its cause and without the help hint.
  const auto missing = run_shell(dir, "$CORPUS nowhere");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "Error: read nowhere\n\nCaused by:\n    No such file or directory (os error 2)\n");
  const auto no_child = run_shell(dir, "$CORPUS corpus --orvex-tests ./none");
  EXPECT_EQ(no_child.status, 2);
  EXPECT_EQ(no_child.err, "Error: cannot run ./none\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(CorpusRunTest, ExpectListsEveryDifferenceFromTheBaselinePerSnapshotAndPhase) {
  const fs::path dir = work_directory("expect");
  generate_corpus(dir / "corpus", 3);
  // This run alone asks for two iterations. The comparisons below must match it without that
  // option, since timings are not compared.
  const auto baseline = run_shell(dir, "$CORPUS corpus --out base --iterations 2");
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  const auto same = run_shell(dir, "$CORPUS corpus --expect base");
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  // Change two exact fields of phase 1 of s01 in the baseline.
  std::string s01 = testing_support::read_text(dir / "base" / "s01.json");
  std::smatch m;
  // Excluding closing braces keeps the match inside the object in which phase 1 begins, so the
  // horizon of a later phase cannot be picked up. The quote before horizonCycles keeps
  // initialHorizonCycles from matching.
  ASSERT_TRUE(std::regex_search(s01, m, std::regex(R"re("phase": 1,[^}]*?"horizonCycles": ([0-9]+))re")));
  const std::string horizon = m[1].str();
  // The position is an offset into s01, and the match itself refers into that string, so s01 is
  // left unchanged until the new text is assembled.
  const std::size_t horizon_at = static_cast<std::size_t>(m.position(1));
  // 19 is the length of the searched text, from the quote before rowFingerprint to the one that
  // opens its value, so the offset points at the first digit.
  const std::size_t fingerprint_at = s01.find("\"rowFingerprint\": \"", horizon_at) + 19;
  // Joins five pieces: the text up to the horizon, the new horizon 7, the text between the two
  // values, sixteen new fingerprint digits and the rest. Both offsets count in the old text, so
  // the new horizon may be shorter than the old one.
  write_text(dir / "base" / "s01.json", s01.substr(0, horizon_at) + "7" +
                                            s01.substr(horizon_at + horizon.size(), fingerprint_at - horizon_at - horizon.size()) +
                                            "0123456789abcdef" + s01.substr(fingerprint_at + 16));
  const auto differs = run_shell(dir, "$CORPUS corpus --expect base --junit j.xml");
  EXPECT_EQ(differs.status, 1);
  EXPECT_EQ(last_line(differs.out), "2 passed, 1 failed");
  const std::vector<std::string> failed = lines_starting(differs.out, "FAIL corpus/s01.json phases=3 ");
  ASSERT_EQ(failed.size(), 1u) << differs.out;
  // Phases are counted here, not fields: two changed fields of phase 1 are still one phase, with
  // one detail line below.
  EXPECT_TRUE(failed[0].ends_with(": 1 phase differs from the baseline")) << failed[0];
  const std::vector<std::string> detail = lines_starting(differs.out, "    phase 1: ");
  ASSERT_EQ(detail.size(), 1u) << differs.out;
  EXPECT_NE(detail[0].find(fmt::format("horizonCycles {}, expected 7", horizon)), std::string::npos) << detail[0];
  EXPECT_NE(detail[0].find(", expected 0123456789abcdef"), std::string::npos) << detail[0];
  // A snapshot the baseline does not hold fails phase by phase.
  const auto unknown = run_shell(dir, "$CORPUS corpus/s00.json --expect base --select-widths");
  // The content of s00 is in the baseline, but that was made without --select-widths, so neither
  // of its two phases finds a counterpart.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(lines_starting(unknown.out, "    phase ").size(), 2u) << unknown.out;
  EXPECT_NE(unknown.out.find("    phase 0: not in the baseline\n"), std::string::npos) << unknown.out;
}

TEST(CorpusRunTest, OutHoldsAnExportPerSnapshotThatOrvexCompareReads) {
  const fs::path dir = work_directory("out");
  generate_corpus(dir / "corpus", 3);
  // The three commands are chained, so status 0 means that all of them succeeded, and the output
  // holds the directory listing followed by the comparison. Comparing the results with themselves
  // shows that the exports can be read back.
  const auto r = run_shell(dir, "$CORPUS corpus --out results && ls results && $COMPARE results results --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  // Each snapshot leaves an export and the two output streams of its child. The one from the
  // subdirectory lies flat beside the others, with its slash written as %2F.
  EXPECT_TRUE(r.out.find("nested%2Fs02.json\nnested%2Fs02.stderr\nnested%2Fs02.stdout\ns00.json\ns00.stderr\n"
                         "s00.stdout\ns01.json\n") != std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"notCompared\": []"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvex::corpus
