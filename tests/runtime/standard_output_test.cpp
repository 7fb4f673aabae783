// Every executable checks that what it printed on standard output arrived:
// run for real with standard output on a full device, closed, or a pipe
// nobody reads.
#include "runtime/standard_output.h"

#include <unistd.h>
#include <signal.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/child_process.h"

namespace orvex::runtime {
namespace {

using testing_support::ChildOutput;
using testing_support::ChildResult;
using testing_support::ChildSetup;
using testing_support::run_child;

std::string example(const char* name) { return fmt::format("{}/examples/{}", ORVEX_SOURCE_DIR, name); }

// The first of args is the program to run; name only labels failures.
struct Command {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> environment;
};

// Something each executable prints on standard output: results, log lines,
// a dump, help and version.
std::vector<Command> commands() {
  // The trace goes to this file, which leaves standard output to the summary line. The process id
  // keeps parallel test runs apart.
  const std::string trace_output = ::testing::TempDir() + "standard_output_trace_" + std::to_string(::getpid()) + ".json";
  return {
      {"results", {ORVEX_TESTS_BINARY, example("small.json")}, {}},
      {"log lines", {ORVEX_TESTS_BINARY, example("small.json")}, {"ORVEX_LOG=debug"}},
      {"dump", {ORVEX_TESTS_BINARY, example("small.json"), "--phase", "0", "--dump-tile", "1"}, {}},
      {"help", {ORVEX_TESTS_BINARY, "--help"}, {}},
      {"version", {ORVEX_TESTS_BINARY, "--version"}, {}},
      {"snapshot", {ORVEX_SNAPGEN_BINARY, "--family", "halo", "--tiles", "4", "--transfers", "3"}, {}},
      {"snapgen help", {ORVEX_SNAPGEN_BINARY, "--help"}, {}},
      {"snapgen version", {ORVEX_SNAPGEN_BINARY, "--version"}, {}},
      {"summary line", {ORVEX_TRACE_BINARY, example("small.json"), "--phase", "0", "--output", trace_output}, {}},
      {"trace help", {ORVEX_TRACE_BINARY, "--help"}, {}},
      {"trace version", {ORVEX_TRACE_BINARY, "--version"}, {}},
  };
}

// ignore_sigpipe decides how a pipe without a reader shows up: when ignored, the write fails with
// an error the program can report; otherwise the signal ends the process.
ChildResult run(const Command& command, ChildOutput output, bool ignore_sigpipe) {
  ChildSetup setup;
  setup.args = command.args;
  setup.environment = command.environment;
  setup.output = output;
  setup.ignore_sigpipe = ignore_sigpipe;
  return run_child(setup);
}

// Baseline for the tests below: a command that printed nothing would have no write to fail, so
// they could not show anything about it.
TEST(StandardOutputTest, EveryExecutablePrintsSomethingWhenAllIsWell) {
  for (const Command& c : commands()) {
    const ChildResult r = run(c, ChildOutput::File, false);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_FALSE(r.out.empty()) << c.name;
  }
}

TEST(StandardOutputTest, AFailedWriteEndsWithTheOperatingSystemsReasonAndStatusOne) {
  struct Case {
    ChildOutput output;
    const char* reason;
  };
  const Case kCases[] = {
      {ChildOutput::DeviceFull, "No space left on device (os error 28)"},
      {ChildOutput::Closed, "Bad file descriptor (os error 9)"},
      {ChildOutput::PipeWithoutReader, "Broken pipe (os error 32)"},  // with SIGPIPE ignored
  };
  for (const Case& k : kCases) {
    for (const Command& c : commands()) {
      // SIGPIPE is ignored for all three outputs but matters only for the pipe, where its default
      // action would kill the child before the write could return error 32.
      const ChildResult r = run(c, k.output, true);
      EXPECT_EQ(r.status, 1) << c.name << ": " << k.reason;
      // The whole text is compared, so standard error must hold this report and nothing else, even
      // for the run with debug logging.
      EXPECT_EQ(r.err, fmt::format("Error: write standard output\n\nCaused by:\n    {}\n", k.reason))
          << c.name << ": " << k.reason;
    }
  }
}

// By default SIGPIPE ends the child at the failing write. Its own error report is never reached,
// which is why standard error has to be empty here.
TEST(StandardOutputTest, SigpipeKeepsItsMeaningWhenNotIgnored) {
  for (const Command& c : commands()) {
    const ChildResult r = run(c, ChildOutput::PipeWithoutReader, false);
    EXPECT_EQ(r.signal, SIGPIPE) << c.name << ": status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(StandardOutputTest, NoOpenedFileTakesTheNumberOfAClosedStandardStream) {
  // With descriptor 1 closed, the trace file would otherwise be opened as
  // descriptor 1 and receive the summary line.
  const std::string trace_output = ::testing::TempDir() + "standard_output_closed_" + std::to_string(::getpid()) + ".json";
  ChildSetup setup;
  setup.args = {ORVEX_TRACE_BINARY, example("small.json"), "--phase", "0", "--output", trace_output};
  setup.output = ChildOutput::Closed;
  const ChildResult r = run_child(setup);
  // Status 1 comes from the summary line, which has nowhere to go; the trace file is still written
  // and is checked next.
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string trace = testing_support::slurp(trace_output);
  // Finding phase= here would mean that the summary line had landed in the trace file. A first
  // byte of { shows that nothing was put in front of the JSON.
  EXPECT_EQ(trace.find("phase="), std::string::npos);
  EXPECT_EQ(trace.front(), '{');
}

}  // namespace
}  // namespace orvex::runtime
