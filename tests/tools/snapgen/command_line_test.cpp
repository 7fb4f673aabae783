#include "snapgen/command_line.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "snapgen/generator.h"
#include "snapshot/snapshot_reader.h"
#include "snapshot/snapshot_writer.h"

namespace orvex::snapgen {
namespace {

struct Parsed {
  tl::expected<SnapgenCommand, int> result;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-snapgen");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  tl::expected<SnapgenCommand, int> result =
      parse_snapgen_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(result), out.str(), err.str()};
}

TEST(SnapgenCommandLineTest, ReadsEveryOption) {
  const Parsed p = parse({"--family", "broadcast", "--tiles", "64", "--phases", "3", "--transfers", "500", "--words",
                          "128:256", "--repeat", "2", "--pairs", "--seed", "18446744073709551615", "--output",
                          "out.json"});
  ASSERT_TRUE(p.result) << p.err;
  const SnapgenOptions& o = p.result->options;
  EXPECT_EQ(o.family, WorkloadFamily::Broadcast);
  EXPECT_EQ(o.tiles, 64);
  EXPECT_EQ(o.phases, 3u);
  EXPECT_EQ(o.transfers, 500u);
  EXPECT_EQ(o.words, (WordRange{128, 256}));
  EXPECT_EQ(o.repeat, 2u);
  EXPECT_TRUE(o.pairs);
  EXPECT_EQ(o.seed, UINT64_MAX);
  EXPECT_EQ(p.result->output, "out.json");

  const Parsed defaults = parse({"--family", "halo"});
  ASSERT_TRUE(defaults.result);
  EXPECT_EQ(defaults.result->options.tiles, 1472);
  EXPECT_EQ(defaults.result->options.words, WordRange{});
  EXPECT_EQ(defaults.result->output, "");
}

TEST(SnapgenCommandLineTest, UsageErrorsNameTheOptionAndExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"--family", "ring"},
       "--family: unknown family \"ring\" (expected all-to-all, broadcast, reduce, halo or mixed)"},
      {{"--tiles", "4"}, "--family is required"},
      {{"--family", "halo", "--tiles", "0"}, "--tiles: Value 0 not in range 1 to 1472"},
      {{"--family", "halo", "--tiles", "1473"}, "--tiles: Value 1473 not in range 1 to 1472"},
      {{"--family", "halo", "--words", "0:4"}, "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"0:4\""},
      {{"--family", "halo", "--words", "9:8"}, "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"9:8\""},
      {{"--family", "halo", "--words", "1:4149"},
       "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"1:4149\""},
      {{"--family", "halo", "--words", "a:b"}, "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"a:b\""},
      {{"--family", "halo", "--repeat", "0"}, "--repeat: Value 0 not in range 1 to 64"},
      {{"--family", "broadcast", "--pairs", "--words", "1:100"},
       "--pairs needs an even word count of at least 128 within --words 1:100"},
      {{"--family", "halo", "--phases", "4096", "--transfers", "4096"},
       "--phases times --transfers must not exceed 4194304, got 4096 x 4096"},
      {{"--family", "halo", "--tiles", "5", "--tiles", "6"}, "--tiles"},
      {{"--family", "halo", "--unknown"}, "--unknown"},
  };
  for (const Case& c : kCases) {
    const Parsed p = parse(c.args);
    ASSERT_FALSE(p.result) << c.message;
    EXPECT_EQ(p.result.error(), kExitUsage) << c.message;
    EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
    EXPECT_EQ(p.out, "");
  }
}

TEST(SnapgenCommandLineTest, HelpAndVersionExitWithStatusZero) {
  const Parsed help = parse({"--help"});
  ASSERT_FALSE(help.result);
  EXPECT_EQ(help.result.error(), kExitSuccess);
  EXPECT_NE(help.out.find("--family"), std::string::npos);
  const Parsed version = parse({"--version"});
  ASSERT_FALSE(version.result);
  EXPECT_EQ(version.result.error(), kExitSuccess);
  EXPECT_EQ(version.out, "0.1.0\n");
}

// Runs the real executable through the shell and returns its exit status.
int run_binary(const std::string& args) {
  const int raw = std::system(fmt::format("'{}' {}", ORVEX_SNAPGEN_BINARY, args).c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string temp_path(const char* name) { return (::testing::TempDir() + "snapgen_") + name; }

TEST(SnapgenExecutableTest, WritesTheSameBytesForTheSameSeed) {
  const std::string a = temp_path("a.json"), b = temp_path("b.json"), c = temp_path("c.json");
  const std::string args = "--family mixed --tiles 40 --phases 2 --transfers 100 --seed 9";
  ASSERT_EQ(run_binary(args + " --output " + a), 0);
  ASSERT_EQ(run_binary(args + " > " + b), 0);  // standard output
  ASSERT_EQ(run_binary("--family mixed --tiles 40 --phases 2 --transfers 100 --seed 10 --output " + c), 0);
  const std::string text = read_file(a);
  EXPECT_EQ(text, read_file(b));
  EXPECT_NE(text, read_file(c));
  SnapgenOptions o;
  o.family = WorkloadFamily::Mixed;
  o.tiles = 40;
  o.phases = 2;
  o.transfers = 100;
  o.seed = 9;
  const snapshot::ExchangeScheduleSnapshot expected = generate_snapshot(o);
  EXPECT_EQ(text, snapshot::snapshot_to_json(expected));
  const auto read = snapshot::read_snapshot_from_string(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, expected);
}

TEST(SnapgenExecutableTest, ExitStatuses) {
  struct Case {
    const char* args;
    int status;
  };
  const Case kCases[] = {
      {"--family bad", 2},
      {"--family halo --tiles 0", 2},
      {"--family halo --tiles 1473", 2},
      {"--family halo --words 5", 0},
      {"--family halo --words 5:x", 2},
      {"--help", 0},
      {"--family halo --tiles 4 --output /nonexistent-dir/out.json", 1},
      {"--family halo --tiles 4 --output /dev/full", 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(run_binary(std::string(c.args) + " >/dev/null 2>&1"), c.status) << c.args;
  }
}

}  // namespace
}  // namespace orvex::snapgen
