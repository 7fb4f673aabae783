// The progress line through the real executable: drawn on a terminal only,
// never mixed into the report lines, and never when standard error is a pipe
// or --no-progress is given.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "spawned_program.h"
#include "two_phase_snapshot.h"

namespace orvex::driver {
namespace {

using testing_support::SpawnedProgram;
using testing_support::Terminal;

// Enough runs of the ring phase to last about three seconds on this build,
// well over the one-second delay: timed from a short run of it.
std::size_t long_run_iterations(const std::string& snapshot) {
  static const std::size_t iterations = [&snapshot] {
    constexpr int kWarmup = 2;
    constexpr int kProbe = 5;
    SpawnedProgram probe({snapshot, "--phase", "8", "--warmup", std::to_string(kWarmup), "--iterations",
                          std::to_string(kProbe)},
                         Terminal::kNone);
    EXPECT_EQ(probe.wait(), 0) << probe.err();
    std::smatch total;
    EXPECT_TRUE(std::regex_search(probe.out(), total, std::regex("totalMs=([0-9.]+)"))) << probe.out();
    const double per_run_ms = total.empty() ? 10 : std::stod(total[1].str()) / (kWarmup + kProbe);
    return static_cast<std::size_t>(std::max(3000 / std::max(per_run_ms, 0.1), 20.0));
  }();
  return iterations;
}

std::vector<std::string> args(const std::string& snapshot, std::vector<std::string> extra = {}) {
  std::vector<std::string> words = {snapshot, "--iterations", std::to_string(long_run_iterations(snapshot))};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

TEST(ProgressTerminalTest, DrawnOnATerminalAndErasedBeforeEveryReportLine) {
  const std::string snapshot = testing_support::two_phase_snapshot();
  SpawnedProgram program(args(snapshot), Terminal::kBoth);
  ASSERT_EQ(program.wait(), 0) << program.err();
  std::string screen = std::regex_replace(program.err(), std::regex("\r\n"), "\n");
  EXPECT_TRUE(std::regex_search(screen, std::regex(fmt::format("\r\033\\[Kphase 2/2 \\(id 8\\), run [0-9]+/{}, [0-9.]+ s elapsed",
                                                                long_run_iterations(snapshot)))))
      << screen;
  // What stays on each line after the last erase is a report line alone.
  std::size_t start = 0;
  std::vector<std::string> kept;
  while (start < screen.size()) {
    const std::size_t end = screen.find('\n', start);
    std::string line = screen.substr(start, end - start);
    const std::size_t erased = line.rfind("\033[K");
    if (erased != std::string::npos) line = line.substr(erased + 3);
    kept.push_back(line);
    start = end == std::string::npos ? screen.size() : end + 1;
  }
  ASSERT_EQ(kept.size(), 4u) << screen;
  EXPECT_TRUE(kept[0].starts_with("snapshot=")) << kept[0];
  EXPECT_TRUE(kept[1].starts_with("phase=2 transfers=0 ")) << kept[1];
  EXPECT_TRUE(kept[2].starts_with("phase=8 transfers=384 ")) << kept[2];
  EXPECT_TRUE(kept[3].starts_with("totalMs=")) << kept[3];
  EXPECT_EQ(screen.find("phase 2/2", screen.find("totalMs=")), std::string::npos) << "nothing is drawn after the end";
}

TEST(ProgressTerminalTest, NeverOnAPipeNorWithNoProgress) {
  const std::string snapshot = testing_support::two_phase_snapshot();
  struct Case {
    Terminal terminal;
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{Terminal::kNone, {}}, Case{Terminal::kStderr, {"--no-progress"}}}) {
    SpawnedProgram program(args(snapshot, c.extra), c.terminal);
    ASSERT_EQ(program.wait(), 0) << program.err();
    EXPECT_EQ(program.err(), "");
    EXPECT_NE(program.out().find("\nphase=8 transfers=384 "), std::string::npos);
    EXPECT_EQ(program.out().find('\033'), std::string::npos);
  }
}

}  // namespace
}  // namespace orvex::driver
