/*
 * Checks orvex-snapgen at two levels. The parser tests call parse_snapgen_command_line in process,
 * with string streams in place of the terminal, and look at the parsed options, the message and
 * the exit status. The executable tests run the built binary, mostly through a shell, and look at
 * its exit status and the files it leaves. Output files go to paths that carry the process id, and
 * the expected bytes come from calling generate_snapshot and snapshot_to_json directly with the
 * same options.
 */
#include "snapgen/command_line.h"

#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/child_process.h"
#include "runtime/exit_status.h"
#include "snapgen/generator.h"
#include "snapshot/snapshot_reader.h"
#include "snapshot/snapshot_writer.h"

namespace orvex::snapgen {
namespace {

// Either the parsed command or the exit status the program should end with, next to what was
// written to each stream. Help and version also arrive as the error side, with status 0.
struct Parsed {
  tl::expected<SnapgenCommand, int> result;
  std::string out;
  std::string err;
};

// Puts the program name in front, as argv[0] would be. The argv pointers refer to the strings in
// args, so args must not change once they are collected; it is taken by value and outlives the
// parser call.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-snapgen");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  tl::expected<SnapgenCommand, int> result =
      parse_snapgen_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(result), out.str(), err.str()};
}

// The seed is 2^64 - 1, the largest value a uint64_t holds, so a parser that went through a signed
// or floating-point type would not return it intact. The second command line gives only the
// required family and pins the defaults, among them 1472 tiles and no output name.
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
  EXPECT_EQ(p.result->output, std::optional<std::string>("out.json"));

  const Parsed defaults = parse({"--family", "halo"});
  ASSERT_TRUE(defaults.result);
  EXPECT_EQ(defaults.result->options.tiles, 1472);
  EXPECT_EQ(defaults.result->options.words, WordRange{});
  EXPECT_FALSE(defaults.result->output.has_value());
}

TEST(SnapgenCommandLineTest, UsageErrorsNameTheOptionAndExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    // Looked for as a substring of the error text, so a shorter entry pins only the start of a
    // message, or just the option name as in the repeated --tiles case.
    const char* message;
  };
  // Limits are tried from just outside: 0 and 1473 for 1..1472 tiles, 4149 for 4148 words, 2^64
  // for the seed and 2^32 for the transfers. The --pairs case fails because 1:100 holds no even
  // count of 128 or more. In the product case 4096 x 4096 = 16777216 is over 4194304, although the
  // message complains about neither number alone.
  const Case kCases[] = {
      {{"--family", "ring"},
       "--family: unknown family \"ring\" (expected all-to-all, broadcast, reduce, halo or mixed)"},
      {{"--tiles", "4"}, "--family is required"},
      {{"--family", "halo", "--tiles", "0"}, "--tiles: value 0 is not an unsigned decimal number in 1..1472"},
      {{"--family", "halo", "--tiles", "1473"}, "--tiles: value 1473 is not an unsigned decimal number in 1..1472"},
      {{"--family", "halo", "--words", "0:4"}, "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"0:4\""},
      {{"--family", "halo", "--words", "9:8"}, "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"9:8\""},
      {{"--family", "halo", "--words", "1:4149"},
       "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"1:4149\""},
      {{"--family", "halo", "--words", "a:b"}, "--words: expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"a:b\""},
      {{"--family", "halo", "--repeat", "0"}, "--repeat: value 0 is not an unsigned decimal number in 1..64"},
      // Numbers are plain unsigned decimals within range, as in orvex-tests.
      {{"--family", "halo", "--seed", "-1"}, "--seed: value -1 is not an unsigned decimal number in 0..18446744073709551615"},
      {{"--family", "halo", "--seed", "18446744073709551616"},
       "--seed: value 18446744073709551616 is not an unsigned decimal number in 0..18446744073709551615"},
      {{"--family", "halo", "--seed", "100000000000000000000000"}, "--seed: value 100000000000000000000000 is not"},
      {{"--family", "halo", "--seed", "1e23"}, "--seed: value 1e23 is not"},
      {{"--family", "halo", "--seed", "0x10"}, "--seed: value 0x10 is not"},
      {{"--family", "halo", "--phases", " 5"}, "--phases: value  5 is not"},
      {{"--family", "halo", "--transfers", "+5"}, "--transfers: value +5 is not"},
      {{"--family", "halo", "--transfers", "4294967296"}, "--transfers: value 4294967296 is not"},
      {{"--family", "halo", "--tiles", "8.0"}, "--tiles: value 8.0 is not"},
      {{"--family", "halo", "--seed", ""}, "--seed: value  is not"},
      {{"--family", "halo", "--output", ""}, "--output: empty file name"},
      {{"--family", "broadcast", "--pairs", "--words", "1:100"},
       "--pairs needs an even word count of at least 128 within --words 1:100"},
      {{"--family", "halo", "--phases", "4096", "--transfers", "4096"},
       "--phases times --transfers must not exceed 4194304, got 4096 x 4096"},
      {{"--family", "halo", "--tiles", "5", "--tiles", "6"}, "--tiles"},
      {{"--family", "halo", "--unknown"}, "--unknown"},
  };
  // A wrong command line must leave standard output empty, since that is where the snapshot goes
  // when no --output is given.
  for (const Case& c : kCases) {
    const Parsed p = parse(c.args);
    ASSERT_FALSE(p.result) << c.message;
    EXPECT_EQ(p.result.error(), runtime::kExitUsage) << c.message;
    EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
    EXPECT_EQ(p.out, "");
  }
}

// A missing result is not a failure here: the parser has already answered on the output stream and
// hands back status 0 to stop the program before it generates anything.
TEST(SnapgenCommandLineTest, HelpAndVersionExitWithStatusZero) {
  const Parsed help = parse({"--help"});
  ASSERT_FALSE(help.result);
  EXPECT_EQ(help.result.error(), runtime::kExitSuccess);
  EXPECT_NE(help.out.find("--family"), std::string::npos);
  const Parsed version = parse({"--version"});
  ASSERT_FALSE(version.result);
  EXPECT_EQ(version.result.error(), runtime::kExitSuccess);
  EXPECT_EQ(version.out, "orvex-snapgen 0.1.0\n");
}

// Runs the real executable through the shell and returns its exit status.
int run_binary(const std::string& args) {
  // Only the binary's path is quoted. The arguments reach the shell as written, so callers can use
  // redirections and must quote values with spaces themselves.
  const int raw = std::system(fmt::format("'{}' {}", ORVEX_SNAPGEN_BINARY, args).c_str());
  // std::system returns a wait status, not an exit code, so it has to be unpacked. A run that did
  // not exit normally becomes -1, which matches none of the statuses the tests expect.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that can't be opened reads as
// an empty string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id keeps test processes that run at the same time from writing to each other's
// files. Within one process the name alone must be unique.
std::string temp_path(const char* name) { return ::testing::TempDir() + "snapgen_" + std::to_string(::getpid()) + "_" + name; }

// Runs seed 9 twice, once to a file and once to standard output, and seed 10 once. The two runs
// with seed 9 must agree byte for byte and the third must differ. The text must also equal the
// library's own output for the same options, and reading it back must give an equal snapshot.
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
  // Status 2 stands for a wrong command line and 1 for a failed write. Opening /dev/full works but
  // writing to it reports a full device, so that case covers an error that shows up only after the
  // open; /dev/null takes the same output and succeeds. A single number for --words is accepted.
  const Case kCases[] = {
      {"--family bad", 2},
      {"--family halo --tiles 0", 2},
      {"--family halo --tiles 1473", 2},
      {"--family halo --words 5", 0},
      {"--family halo --words 5:x", 2},
      {"--help", 0},
      {"--family halo --tiles 4 --output /nonexistent-dir/out.json", 1},
      {"--family halo --tiles 4 --output /dev/full", 1},
      {"--family halo --tiles 4 --output /dev/null", 0},
      {"--family halo --tiles 4 --output ''", 2},
      {"--family halo --tiles 4 --seed -1", 2},
      {"--family halo --tiles 4 --seed 0x10", 2},
      {"--family halo --tiles 4 --seed ' 5'", 2},
      {"--family halo --tiles 4 --seed 18446744073709551616", 2},
      {"--family halo --tiles 4 --seed 18446744073709551615", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(run_binary(std::string(c.args) + " >/dev/null 2>&1"), c.status) << c.args;
  }
}

// The file already holds known text, so a writer that truncated or overwrote it before failing
// would be noticed.
TEST(SnapgenExecutableTest, AFailedWriteLeavesTheOutputFileAsItWas) {
  const std::string dir = temp_path("atomic");
  // Clears what an earlier run with the same process id may have left, since the entry count below
  // needs a directory that starts empty.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string output = dir + "/snap.json";
  std::ofstream(output) << "the previous snapshot";
  testing_support::ChildSetup setup;
  setup.args = {ORVEX_SNAPGEN_BINARY, "--family", "mixed", "--tiles", "64", "--output", output};
  // Crossing this limit must come back as an ordinary write error, EFBIG or 27 on Linux, with a
  // message and status 1, not as death by a signal.
  setup.file_size_bytes = 4096;  // the snapshot is larger
  const testing_support::ChildResult r = testing_support::run_child(setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("Error: write {}\n\nCaused by:\n    File too large (os error 27)\n", output));
  EXPECT_EQ(read_file(output), "the previous snapshot");
  // The one entry allowed is snap.json itself, so a temporary file that stayed behind would raise
  // the count to 2.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
  std::filesystem::remove_all(dir);
}

TEST(SnapgenExecutableTest, NumbersAreReadAsOrvexTestsReadsThem) {
  // Before, --seed -1 wrapped around to 2^64 - 1 and 10^23 became 2^64 - 1.
  const std::string a = temp_path("seed_max.json");
  // The second run writes the same seed with a leading zero, 21 digits in place of 20. The outputs
  // must match, so a range check that went by the number of digits would break this.
  ASSERT_EQ(run_binary("--family halo --tiles 8 --transfers 5 --seed 18446744073709551615 --output " + a), 0);
  ASSERT_EQ(run_binary("--family halo --tiles 8 --transfers 5 --seed 018446744073709551615 > " + a + ".2"), 0);
  EXPECT_EQ(read_file(a), read_file(a + ".2"));
  // The inner quotes are for the shell: they keep the space before or after the 5 as part of the
  // argument, which must then be refused.
  for (const char* seed : {"-1", "100000000000000000000000", "0x10", "' 5'", "'5 '", "+5", "1e3"}) {
    EXPECT_EQ(run_binary(fmt::format("--family halo --seed {} >/dev/null 2>&1", seed)), 2) << seed;
  }
}

}  // namespace
}  // namespace orvex::snapgen
