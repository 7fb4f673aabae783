// Sharded runs: the selected phases kept by a shard, and the real
// executable's runs of every shard.
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "driver/phase_selection.h"
#include "program_runner.h"
#include "runtime/exit_status.h"
#include "runtime/sharding.h"

namespace orvex::driver {
namespace {

using runtime::Shard;
using testing_support::read_file;
using testing_support::run_orvex_tests;
using testing_support::temp_path;
using testing_support::write_file;

// Covers empty lists and lists shorter than the shard count, where some shards keep nothing.
TEST(ShardingTest, EveryPositionBelongsToExactlyOneShard) {
  for (std::size_t count = 1; count <= 5; ++count) {
    for (std::size_t items = 0; items <= 11; ++items) {
      std::vector<std::size_t> seen;
      for (std::size_t index = 0; index < count; ++index) {
        std::vector<std::size_t> selected;
        // Values start at 100 so that they differ from their positions; sharding has to go by
        // position. With 7 items, shard 1 of 3 keeps positions 1 and 4, that is 101 and 104.
        for (std::size_t i = 0; i < items; ++i) selected.push_back(100 + i);
        keep_shard(Shard{index, count}, selected);
        for (std::size_t kept : selected) EXPECT_EQ((kept - 100) % count, index);
        EXPECT_TRUE(std::is_sorted(selected.begin(), selected.end()));
        seen.insert(seen.end(), selected.begin(), selected.end());
      }
      // Shards interleave, so their joined output is out of order until sorted. Comparing it with
      // the full list then catches both a lost item and one kept by two shards.
      std::sort(seen.begin(), seen.end());
      std::vector<std::size_t> all;
      for (std::size_t i = 0; i < items; ++i) all.push_back(100 + i);
      EXPECT_EQ(seen, all) << "count " << count << ", items " << items;
    }
  }
}


// Seven phases with identifiers 10..16, one small transfer each.
std::string seven_phase_snapshot() {
  std::string phases;
  for (int id = 10; id <= 16; ++id) {
    if (!phases.empty()) phases += ",";
    // The word count equals the ID, so every phase has a different amount of data. Source and
    // destination tiles are neighbours modulo 4 and so never the same tile. Doubled braces are
    // literal braces to fmt.
    phases += fmt::format(
        R"({{"phase": {}, "transfers": [{{"source": {}, "source_addresses": [16384], "destinations": [{{"tile": {}, "address": 32768}}], "words": {}, "width": "Word32"}}]}})",
        id, id % 4, (id + 1) % 4, id);
  }
  // The path is the same for every call in one process, so a later test rewrites the file with
  // identical text.
  const std::string path = temp_path(fmt::format("seven_phases_{}.json", ::getpid()));
  write_file(path, fmt::format(R"({{"schema_version": 3, "tile_count": 4, "phases": [{}]}})", phases));
  return path;
}

// The report of a run with every duration masked.
std::string masked(const std::string& out) {
  // Matches any key ending in Ms that has a decimal value, so totalMs=12.345 becomes totalMs=<ms>.
  // Keys such as phase= and transfers= are left alone and still take part in comparisons.
  static const std::regex kMilliseconds(R"(([A-Za-z0-9]+Ms)=[0-9]+\.[0-9]+)");
  return std::regex_replace(out, kMilliseconds, "$1=<ms>");
}

// Masks durations first, because they differ from run to run and would keep equal phases from
// comparing equal. The snapshot= header and the totalMs= line are left out.
std::vector<std::string> phase_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(masked(out));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("phase=")) lines.push_back(line);
  }
  return lines;
}

TEST(ShardingTest, ShardsOfTheRealProgramTogetherRunEveryPhaseOnce) {
  const std::string snapshot = seven_phase_snapshot();
  const auto whole = run_orvex_tests({snapshot});
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::vector<std::string> all = phase_lines(whole.out);
  ASSERT_EQ(all.size(), 7u);
  // This order is by text and serves only to match the equally sorted lines gathered from the
  // shards below.
  std::sort(all.begin(), all.end());
  for (std::size_t count = 1; count <= 5; ++count) {
    std::vector<std::string> gathered;
    for (std::size_t index = 0; index < count; ++index) {
      const std::string shard = fmt::format("{}/{}", index, count);
      const auto by_option = run_orvex_tests({snapshot, "--shard", shard});
      ASSERT_EQ(by_option.status, 0) << by_option.err;
      const std::vector<std::string> lines = phase_lines(by_option.out);
      // The header counts the phases this shard kept, not the seven in the file.
      EXPECT_TRUE(by_option.out.starts_with(fmt::format("snapshot={} tiles=4 phases={} ", snapshot, lines.size())))
          << by_option.out;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // Shard 1 of 3 must print phases 11 and 14, in that order: 10 + 1 + 0 * 3 and 10 + 1 + 1 *
        // 3.
        EXPECT_TRUE(lines[i].starts_with(fmt::format("phase={} ", 10 + index + i * count))) << lines[i];
      }
      gathered.insert(gathered.end(), lines.begin(), lines.end());
      // The test runners' variables give the same split.
      const std::vector<std::vector<std::string>> environments = {
          {fmt::format("TEST_TOTAL_SHARDS={}", count), fmt::format("TEST_SHARD_INDEX={}", index)},
          {fmt::format("GTEST_TOTAL_SHARDS={}", count), fmt::format("GTEST_SHARD_INDEX={}", index)},
      };
      for (const std::vector<std::string>& environment : environments) {
        const auto by_variables = run_orvex_tests({snapshot}, environment);
        ASSERT_EQ(by_variables.status, 0) << by_variables.err;
        // The whole report is compared here, header and total line included, not just the phase
        // lines.
        EXPECT_EQ(masked(by_variables.out), masked(by_option.out)) << environment[0];
      }
    }
    std::sort(gathered.begin(), gathered.end());
    EXPECT_EQ(gathered, all) << "count " << count;
  }
}

TEST(ShardingTest, TheSelectedPhasesAreSharded) {
  const std::string snapshot = seven_phase_snapshot();
  // Selection comes first and gives 11, 12, 15 in snapshot order; shard 1/2 then keeps position 1,
  // which is 12. Sharding the snapshot before selecting would leave 11 and 15 instead, and
  // counting in command-line order would leave 11.
  const auto r = run_orvex_tests({snapshot, "--phase", "15", "--phase", "11", "--phase", "12", "--shard", "1/2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phase_lines(r.out).size(), 1u);
  EXPECT_TRUE(phase_lines(r.out)[0].starts_with("phase=12 ")) << r.out;
}

TEST(ShardingTest, BadValuesAreUsageErrorsOfTheRealProgram) {
  const std::string snapshot = seven_phase_snapshot();
  const std::string status = temp_path(fmt::format("shard_status_real_{}", ::getpid()));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    const char* message;
  };
  const Case kCases[] = {
      {{"--shard", "3/3"}, {}, "--shard: value 3/3 is not INDEX/COUNT with INDEX below COUNT"},
      {{"--shard", "1/0"}, {}, "--shard: value 1/0 is not INDEX/COUNT with INDEX below COUNT"},
      {{}, {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=2"}, "TEST_SHARD_INDEX=2 is not below TEST_TOTAL_SHARDS=2"},
      {{}, {"GTEST_TOTAL_SHARDS=two", "GTEST_SHARD_INDEX=0"},
       "GTEST_TOTAL_SHARDS=two is not an unsigned decimal number of at least 1"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {snapshot};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_orvex_tests(args, c.environment);
    // Usage errors exit with status 2 and leave standard output empty, so a bad shard value has to
    // be found before the report's first line is printed.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("{}\nRun with --help for more information.\n", c.message));
  }
  // The status file is touched only when the variables decide.
  std::remove(status.c_str());
  const auto ran = run_orvex_tests(
      {snapshot}, {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=1", fmt::format("TEST_SHARD_STATUS_FILE={}", status)});
  EXPECT_EQ(ran.status, 0) << ran.err;
  // read_file also returns an empty string when the file is missing, so the stat call is what
  // proves that the program created it.
  EXPECT_EQ(read_file(status), "");
  struct stat info {};
  EXPECT_EQ(::stat(status.c_str(), &info), 0);
  std::remove(status.c_str());
  // Here the option picks the shard, so the status file, removed just above, must still be absent
  // after the run even though its variable is set.
  const auto explicit_shard =
      run_orvex_tests({snapshot, "--shard", "0/2"}, {fmt::format("TEST_SHARD_STATUS_FILE={}", status)});
  EXPECT_EQ(explicit_shard.status, 0) << explicit_shard.err;
  EXPECT_NE(::stat(status.c_str(), &info), 0);
}

}  // namespace
}  // namespace orvex::driver
