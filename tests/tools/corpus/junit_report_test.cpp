/*
 * Builds snapshot results by hand, turns them into a JUnit XML report and checks the text. The
 * first test passes five results with different verdicts through junit_report, then counts
 * elements and looks for exact fragments; the second feeds in characters that XML reserves or
 * forbids. Both also run the report through XmlChecker, where an empty string means well formed.
 */
#include "corpus/junit_report.h"

#include <gtest/gtest.h>

#include "../trace/xml_check.h"

namespace orvex::corpus {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

exports::ExportedPhase phase(uint32_t id, bool complete) {
  exports::ExportedPhase p;
  p.phase = id;
  p.complete = complete;
  p.schedule_ms = {1.5, 2.5};
  return p;
}

SnapshotResult result(const std::string& path, Verdict verdict, std::vector<exports::ExportedPhase> phases,
                      const std::string& reason) {
  SnapshotResult r;
  r.item = {.path = path, .name = path};
  r.verdict = verdict;
  r.reason = reason;
  r.elapsed_ms = 12;
  // Without phases, exported is left unassigned, which is how the b.json and e.json cases stand
  // for snapshots that gave no export.
  if (!phases.empty()) {
    r.exported = exports::ExportFile{};
    r.exported->phases = std::move(phases);
  }
  return r;
}

TEST(JunitReportTest, OneCasePerPhaseAndOneForASnapshotWithoutPhases) {
  SnapshotResult differs = result("c<&>\".json", Verdict::kFailed, {phase(0, true), phase(4, true)},
                                  "1 phase differs from the baseline");
  // Only phase 4 carries a difference, so phase 0 of this failed snapshot must still count as a
  // pass.
  differs.differences = {{.phase = 4, .in_baseline = true, .fields = {{"horizonCycles", "10", "11"}}}};
  const std::vector<SnapshotResult> results = {
      result("a.json", Verdict::kPassed, {phase(0, true), phase(1, true), phase(2, true)}, ""),
      result("b.json", Verdict::kFailed, {}, "parse b.json"),
      differs,
      result("d.json", Verdict::kTimedOut, {phase(0, true), phase(1, false)}, "still running after 5 s, stopped with SIGTERM"),
      result("e.json", Verdict::kCrashed, {}, "killed by SIGSEGV"),
  };
  const std::string xml = junit_report(results);
  EXPECT_EQ(trace::testing::XmlChecker(xml).check(), "") << xml;
  // Cases per snapshot: a has 3 phases, b none and so one case, c 2, d 2, e one, 9 in all. The 4
  // failures are b, phase 4 of c, the incomplete phase 1 of d, and e.
  EXPECT_EQ(occurrences(xml, "<testcase "), 3u + 1u + 2u + 2u + 1u) << xml;
  EXPECT_EQ(occurrences(xml, "<failure "), 4u) << xml;
  // The trailing space keeps the enclosing testsuites element out of the count.
  EXPECT_EQ(occurrences(xml, "<testsuite "), 5u);
  EXPECT_NE(xml.find("<testsuites name=\"orvex-corpus\" tests=\"9\" failures=\"4\""), std::string::npos) << xml;
  // A phase's time is the sum of its schedule_ms, 1.5 + 2.5 = 4 ms, while a case without phases
  // takes elapsed_ms, 12 ms.
  EXPECT_NE(xml.find("<testcase classname=\"a.json\" name=\"phase 1\" time=\"0.004000\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase classname=\"b.json\" name=\"snapshot\" time=\"0.012000\">\n"
                     "      <failure message=\"parse b.json\">parse b.json</failure>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("classname=\"c&lt;&amp;&gt;&quot;.json\" name=\"phase 4\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("message=\"differs from the baseline: horizonCycles 11, expected 10\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("name=\"phase 1\" time=\"0.004000\">\n      <failure message=\"still running after 5 s"),
            std::string::npos)
      << xml;
}

TEST(JunitReportTest, EscapingKeepsTheDocumentWellFormed) {
  // The control character \x01 is dropped, while the tab, which XML allows, stays as it is.
  EXPECT_EQ(xml_escape("a<b>&\"'\x01\tz"), "a&lt;b&gt;&amp;&quot;&apos;\tz");
  const std::string xml = junit_report({result("x\x02<y>.json", Verdict::kFailed, {}, "bad & worse\x1b[0m")});
  EXPECT_EQ(trace::testing::XmlChecker(xml).check(), "") << xml;
}

}  // namespace
}  // namespace orvex::corpus
