/*
 * Builds the JUnit XML text in memory from judged results. test_cases reduces a snapshot to named
 * cases, and junit_report escapes and formats them, counting cases and failures so that the totals
 * can go into the opening tags.
 */
#include "corpus/junit_report.h"

#include <cstddef>

#include <fmt/format.h>

namespace orvex::corpus {
namespace {

// One test case of a suite.
struct TestCase {
  std::string name;
  double seconds = 0;
  std::optional<std::string> failure;  // its message
};

std::vector<TestCase> test_cases(const SnapshotResult& result) {
  std::vector<TestCase> cases;
  bool failure_shown = false;
  if (result.exported) {
    for (const exports::ExportedPhase& phase : result.exported->phases) {
      TestCase c;
      c.name = fmt::format("phase {}", phase.phase);
      for (double ms : phase.schedule_ms) c.seconds += ms / 1000;
      // An incomplete phase always gets a message, with a general one standing in for an empty
      // reason. A baseline difference for the same phase then replaces it.
      if (!phase.complete) c.failure = result.reason.empty() ? "the phase did not complete" : result.reason;
      for (const PhaseDifference& difference : result.differences) {
        if (difference.phase == phase.phase) c.failure = "differs from the baseline: " + describe(difference);
      }
      failure_shown = failure_shown || c.failure.has_value();
      cases.push_back(std::move(c));
    }
  }
  // Keeps a failed snapshot from looking passed: if it crashed after two complete phases that
  // match the baseline, both cases pass and this third one carries the failure.
  if (result.verdict != Verdict::kPassed && !failure_shown) {
    cases.push_back({.name = "snapshot", .seconds = result.elapsed_ms / 1000, .failure = result.reason});
  }
  return cases;
}

}  // namespace

std::string xml_escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would lose them.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') escaped += c;
    }
  }
  return escaped;
}

std::string junit_report(const std::vector<SnapshotResult>& results) {
  std::string suites;
  std::size_t total_tests = 0;
  std::size_t total_failures = 0;
  double total_seconds = 0;
  for (const SnapshotResult& result : results) {
    const std::vector<TestCase> cases = test_cases(result);
    std::size_t failures = 0;
    std::string body;
    const std::string classname = xml_escape(result.item.path);
    for (const TestCase& c : cases) {
      body += fmt::format("    <testcase classname=\"{}\" name=\"{}\" time=\"{:.6f}\"", classname, xml_escape(c.name),
                          c.seconds);
      if (c.failure) {
        ++failures;
        // The message appears as attribute and as element text; xml_escape covers quotes as well,
        // so one escaped string fits both.
        body += fmt::format(">\n      <failure message=\"{0}\">{0}</failure>\n    </testcase>\n", xml_escape(*c.failure));
      } else {
        body += "/>\n";
      }
    }
    // The suite's time is the child's whole elapsed time, so it need not equal the sum of its
    // cases. With several jobs the total can exceed the real duration of the run.
    suites += fmt::format("  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" time=\"{:.6f}\">\n{}  </testsuite>\n",
                          classname, cases.size(), failures, result.elapsed_ms / 1000, body);
    total_tests += cases.size();
    total_failures += failures;
    total_seconds += result.elapsed_ms / 1000;
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"orvex-corpus\" tests=\"{}\" failures=\"{}\" errors=\"0\" time=\"{:.6f}\">\n{}</testsuites>\n",
      total_tests, total_failures, total_seconds, suites);
}

}  // namespace orvex::corpus
