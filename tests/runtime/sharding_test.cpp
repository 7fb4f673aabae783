// Sharding: the INDEX/COUNT rule and the test runners' variables.
#include "runtime/sharding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/exit_status.h"

namespace orvex::runtime {
namespace {

// The process id in the name keeps test processes that run at the same time from using each
// other's files.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "orvex_tests_" + std::to_string(::getpid()) + "_" + name; }

TEST(ShardingTest, ParsesIndexAndCount) {
  struct Case {
    const char* text;
    std::optional<Shard> shard;
  };
  // "04/5" shows that a leading zero is accepted and gives 4. "2/2" fails because the index must
  // be below the count, and "0/0" because no index is below zero. 99999999999999999999 does not
  // fit in 64 bits and has to be an error, not wrap around to some smaller count.
  const Case kCases[] = {
      {"0/1", Shard{0, 1}},   {"1/2", Shard{1, 2}},  {"04/5", Shard{4, 5}}, {"2/2", std::nullopt},
      {"0/0", std::nullopt},  {"1", std::nullopt},   {"/2", std::nullopt},  {"1/", std::nullopt},
      {"-1/2", std::nullopt}, {"1/+2", std::nullopt}, {"1/2/3", std::nullopt}, {" 1/2", std::nullopt},
      {"0/99999999999999999999", std::nullopt},
  };
  for (const Case& c : kCases) {
    const tl::expected<Shard, std::string> got = parse_shard(c.text);
    if (c.shard) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.shard) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), fmt::format("value {} is not INDEX/COUNT with INDEX below COUNT", c.text));
    }
  }
}

// Stands in for the process environment, so that these tests need not change real variables. The
// map is captured by copy because some callers pass a temporary; the returned pointers point into
// that copy and are valid only while the function object holding it lives.
Environment environment_of(const std::map<std::string, std::string>& variables) {
  return [variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    // An unset variable gives nullptr, as getenv does, while one set to nothing gives an empty
    // string. The malformed cases below need that difference: an empty TEST_TOTAL_SHARDS is a bad
    // number, not an absent variable.
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

TEST(ShardingTest, OptionThenBazelThenGoogleTestVariables) {
  struct Case {
    std::optional<Shard> option;
    std::map<std::string, std::string> environment;
    std::optional<Shard> shard;
    std::optional<std::string> status_file;
  };
  // An explicit option 1/3 wins over a complete Bazel pair, and Bazel's 1/2 wins over Google
  // Test's 0/5. With none of them set the result is no shard, which is not an error.
  const Case kCases[] = {
      {std::nullopt, {}, std::nullopt, std::nullopt},
      {Shard{1, 3}, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}}, Shard{1, 3}, std::nullopt},
      {std::nullopt, {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "3"}}, Shard{3, 4}, std::nullopt},
      {std::nullopt,
       {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "3"}, {"TEST_SHARD_STATUS_FILE", "/tmp/s"}},
       Shard{3, 4},
       "/tmp/s"},
      {std::nullopt,
       {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}, {"GTEST_TOTAL_SHARDS", "5"}, {"GTEST_SHARD_INDEX", "0"}},
       Shard{1, 2},
       std::nullopt},
      {std::nullopt, {{"GTEST_TOTAL_SHARDS", "5"}, {"GTEST_SHARD_INDEX", "4"}}, Shard{4, 5}, std::nullopt},
      // Google Test has no status file; the variable only counts with Bazel's pair.
      {std::nullopt,
       {{"GTEST_TOTAL_SHARDS", "1"}, {"GTEST_SHARD_INDEX", "0"}, {"TEST_SHARD_STATUS_FILE", "/tmp/s"}},
       Shard{0, 1},
       std::nullopt},
  };
  for (const Case& c : kCases) {
    const tl::expected<ShardChoice, std::string> got = choose_shard(c.option, environment_of(c.environment));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->shard, c.shard);
    EXPECT_EQ(got->status_file, c.status_file);
  }
}

TEST(ShardingTest, MalformedVariablesAreRejectedWithTheirNames) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* message;
  };
  // Half a pair is an error that names both the variable found and the one missing. With a total
  // of 3 the index may be 0 to 2, so 3 is refused.
  const Case kCases[] = {
      {{{"TEST_TOTAL_SHARDS", "2"}}, "TEST_TOTAL_SHARDS is set without TEST_SHARD_INDEX"},
      {{{"GTEST_SHARD_INDEX", "0"}}, "GTEST_SHARD_INDEX is set without GTEST_TOTAL_SHARDS"},
      {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS=0 is not an unsigned decimal number of at least 1"},
      {{{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS= is not an unsigned decimal number of at least 1"},
      {{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "x"}}, "GTEST_SHARD_INDEX=x is not an unsigned decimal number"},
      {{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "3"}}, "GTEST_SHARD_INDEX=3 is not below GTEST_TOTAL_SHARDS=3"},
      // A broken Bazel pair is not hidden by a valid Google Test pair.
      {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "-1"}, {"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "0"}},
       "TEST_SHARD_INDEX=-1 is not an unsigned decimal number"},
  };
  for (const Case& c : kCases) {
    const tl::expected<ShardChoice, std::string> got = choose_shard(std::nullopt, environment_of(c.environment));
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST(ShardingTest, StartingTouchesTheStatusFileAndReportsProblems) {
  const std::string status = temp_path(fmt::format("shard_status_{}", ::getpid()));
  // A file left by an earlier run would let the stat check below pass without start_sharding
  // creating anything.
  std::remove(status.c_str());
  // All three calls write to this one stream, so the final comparison also shows that the
  // successful first call printed nothing.
  std::ostringstream err;
  const tl::expected<std::optional<Shard>, int> started = start_sharding(
      std::nullopt,
      environment_of({{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "2"}, {"TEST_SHARD_STATUS_FILE", status}}),
      err);
  ASSERT_TRUE(started.has_value()) << err.str();
  EXPECT_EQ(*started, (Shard{2, 3}));
  struct stat info {};
  EXPECT_EQ(::stat(status.c_str(), &info), 0);
  std::remove(status.c_str());

  const tl::expected<std::optional<Shard>, int> bad =
      start_sharding(std::nullopt, environment_of({{"GTEST_TOTAL_SHARDS", "2"}}), err);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), kExitUsage);
  // The parent directory does not exist, so touching the file fails with error 2. That gives
  // kExitFailure, whereas the half-set pair above is a usage error and gives kExitUsage with the
  // hint about --help.
  const tl::expected<std::optional<Shard>, int> untouchable = start_sharding(
      std::nullopt,
      environment_of({{"TEST_TOTAL_SHARDS", "1"}, {"TEST_SHARD_INDEX", "0"}, {"TEST_SHARD_STATUS_FILE", "/nonexistent/s"}}),
      err);
  ASSERT_FALSE(untouchable.has_value());
  EXPECT_EQ(untouchable.error(), kExitFailure);
  EXPECT_EQ(err.str(),
            "GTEST_TOTAL_SHARDS is set without GTEST_SHARD_INDEX\nRun with --help for more information.\n"
            "Error: touch /nonexistent/s\n\nCaused by:\n    No such file or directory (os error 2)\n");
}
}  // namespace
}  // namespace orvex::runtime
