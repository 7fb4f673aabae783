/*
 * Runs parse_command_line on argument lists held in memory and checks the parsed Arguments, the
 * exit status and the text on each output stream. A successful parse yields Arguments; help,
 * version and usage errors all come back through the error side as an exit status, so the status
 * tells a normal early exit from a mistake. The parse helper supplies the program name and
 * collects both streams, which lets the tests list only the words a user would type.
 */
#include "driver/command_line.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/exit_status.h"

namespace orvex::driver {
namespace {

struct Parsed {
  // The error value is the exit status for the process, which is success for help and version.
  tl::expected<Arguments, int> result;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> words) {
  // The program name has to go in before the pointers are taken, because inserting moves the
  // strings. The words then stay unchanged until the parser returns.
  words.insert(words.begin(), "orvex-tests");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Parsed p{parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CommandLineTest, DefaultsWithOnlyTheSnapshot) {
  const Parsed p = parse({"snap.json"});
  ASSERT_TRUE(p.result.has_value()) << p.err;
  Arguments expected;
  expected.snapshot = "snap.json";
  EXPECT_EQ(*p.result, expected);
  // Comparing with a default-constructed Arguments would not notice a changed default, so the
  // values themselves are pinned here.
  EXPECT_EQ(p.result->warmup, 0u);
  EXPECT_EQ(p.result->iterations, 1u);
  EXPECT_FALSE(p.result->dump_tile.has_value());
}

TEST(CommandLineTest, EveryOptionIsRead) {
  // Mixes the separate and the "=" form of a value and puts the snapshot between options, so
  // "--phase 9" must not take "snap.json" as a second value. The large numbers are the upper
  // limits, 2^64 - 1 for iterations and 2^32 - 1 for the relocation.
  const Parsed p = parse({"--phase", "9", "snap.json", "--phase=3", "--warmup", "2", "--iterations", "18446744073709551615",
                          "--first-iteration-only", "--select-widths", "--replay-cache", "--relocate-by",
                          "4294967295", "--dump-tile", "0", "--shard", "2/3"});
  ASSERT_TRUE(p.result.has_value()) << p.err;
  const Arguments& a = *p.result;
  EXPECT_EQ(a.snapshot, "snap.json");
  EXPECT_EQ(a.phases, (std::vector<uint32_t>{9, 3}));
  EXPECT_EQ(a.warmup, 2u);
  EXPECT_EQ(a.iterations, 18446744073709551615u);
  EXPECT_TRUE(a.first_iteration_only);
  EXPECT_TRUE(a.select_widths);
  EXPECT_TRUE(a.replay_cache);
  EXPECT_EQ(a.relocate_by, 4294967295u);
  // Tile 0 is a real choice and must stay distinct from an option that was not given.
  EXPECT_EQ(a.dump_tile, std::optional<std::size_t>(0));
  EXPECT_EQ(a.shard, (runtime::Shard{2, 3}));
}

TEST(CommandLineTest, RepeatedPhaseValuesAreKeptForTheDuplicateCheck) {
  const Parsed p = parse({"s", "--phase", "7", "--phase", "7"});
  ASSERT_TRUE(p.result.has_value()) << p.err;
  // The parser keeps both values, in order, and does not reject or merge them.
  EXPECT_EQ(p.result->phases, (std::vector<uint32_t>{7, 7}));
}

TEST(CommandLineTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
  for (const char* flag : {"-h", "--help"}) {
    // No snapshot is given, so these flags must take effect before the missing positional counts
    // as an error.
    const Parsed p = parse({flag});
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error(), runtime::kExitSuccess);
    EXPECT_TRUE(p.err.empty());
    EXPECT_NE(p.out.find("Replay and validate production exchange scheduling without ORVEX hardware"),
              std::string::npos);
    for (const char* text : {"SNAPSHOT", "PHASES", "WARMUP", "ITERATIONS", "RELOCATE_BY", "DUMP_TILE",
                             "JSON snapshot written by orvex-capture --export-exchange-schedule",
                             "Relocate every source/destination by this many bytes after cache warmup"}) {
      EXPECT_NE(p.out.find(text), std::string::npos) << text;
    }
  }
  for (const char* flag : {"-V", "--version"}) {
    const Parsed p = parse({flag});
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error(), runtime::kExitSuccess);
    // The whole output is compared, so any additional line would fail.
    EXPECT_EQ(p.out, "orvex-tests 0.1.0\n");
  }
}

TEST(CommandLineTest, UsageErrorsGiveStatusTwoOnStandardError) {
  // Rows with out-of-range numbers sit one past the limit: 4294967296 is 2^32 and
  // 18446744073709551616 is 2^64. In the "--phase 1 2" row the 2 becomes a second positional. The
  // last row spells the snapshot "s" as "./s", so comparing the two names as plain text would not
  // catch it.
  const std::vector<std::vector<std::string>> kCases = {
      {},                                            // no SNAPSHOT
      {"s", "t"},                                    // two positionals
      {"s", "--unknown"},
      {"s", "--phase", "1", "2"},                    // one value per --phase
      {"s", "--phase"},
      {"s", "--phase", "4294967296"},                // beyond 32 bits
      {"s", "--phase", "-1"},
      {"s", "--warmup", "1", "--warmup", "1"},       // only --phase repeats
      {"s", "--iterations", "2", "--iterations", "3"},
      {"s", "--dump-tile", "1", "--dump-tile", "1"},
      {"s", "--select-widths", "--select-widths"},
      {"s", "--first-iteration-only", "--first-iteration-only"},
      {"s", "--select-widths", "--replay-cache", "--replay-cache"},
      {"s", "--select-widths", "--replay-cache", "--relocate-by", "8", "--relocate-by", "8"},
      {"s", "--select-widths=false"},                // flags take no value
      {"s", "--replay-cache"},                       // needs --select-widths
      {"s", "--relocate-by", "0"},                   // needs --replay-cache, even with 0
      {"s", "--select-widths", "--relocate-by", "8"},
      {"s", "--relocate-by", "4294967296", "--select-widths", "--replay-cache"},
      {"s", "--warmup", "0x10"},                     // plain decimal only
      {"s", "--warmup", "+1"},
      {"s", "--warmup", " 1"},
      {"s", "--warmup", "1e3"},
      {"s", "--warmup", "1.0"},
      {"s", "--warmup", ""},
      {"s", "--iterations", "18446744073709551616"},
      {"s", "--dump-tile", "x"},
      {"s", "--export-json", ""},                    // an output needs a name
      {"s", "--export-json", "./s"},                 // and must not be the snapshot
  };
  for (const std::vector<std::string>& words : kCases) {
    const Parsed p = parse(words);
    std::string shown;
    // Joins the words into one line so that a failure names its row.
    for (const std::string& w : words) shown += w + " ";
    ASSERT_FALSE(p.result.has_value()) << shown;
    EXPECT_EQ(p.result.error(), runtime::kExitUsage) << shown;
    // Only the presence of a message is required, not its wording, while standard output must stay
    // empty.
    EXPECT_FALSE(p.err.empty()) << shown;
    EXPECT_TRUE(p.out.empty()) << shown;
  }
}

TEST(CommandLineTest, RequiresRelationsHoldOnlyForWrittenOptions) {
  // The dependent option comes first, so the requirements must be judged on the complete line and
  // not word by word. A written 0 is accepted once both required flags are present.
  const Parsed all = parse({"s", "--relocate-by", "0", "--replay-cache", "--select-widths"});
  ASSERT_TRUE(all.result.has_value()) << all.err;
  EXPECT_EQ(all.result->relocate_by, 0u);
  // The requirement runs one way: --replay-cache needs --select-widths, but not the reverse.
  const Parsed only_select = parse({"s", "--select-widths"});
  ASSERT_TRUE(only_select.result.has_value()) << only_select.err;
  EXPECT_FALSE(only_select.result->replay_cache);
}

TEST(CommandLineTest, LeadingZerosAreStillDecimal) {
  // Read as octal, 010 would give 8 and 0008 would be invalid; the expected values are 10 and 8.
  const Parsed p = parse({"s", "--warmup", "010", "--phase", "0008"});
  ASSERT_TRUE(p.result.has_value()) << p.err;
  EXPECT_EQ(p.result->warmup, 10u);
  EXPECT_EQ(p.result->phases, (std::vector<uint32_t>{8}));
}

}  // namespace
}  // namespace orvex::driver
