/*
 * Exercises argument parsing and the text and status it yields, with the two output streams
 * replaced by string buffers. A helper builds a small CLI11 application, runs the parser over a
 * given argument list and returns the result with both captured texts. A successful parse yields a
 * value, while anything that should end the program yields an unexpected exit status, even when
 * that status means success.
 */
#include "runtime/command_line_parse.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/exit_status.h"
#include "runtime/program_version.h"

namespace orvex::runtime {
namespace {

struct Parsed {
  tl::expected<void, int> result;
  std::string out;
  std::string err;
};

// Takes the arguments without the program name. It is inserted in front here, because the parser
// skips the first entry of argv; without it "--value" would be lost as the program's name.
Parsed parse(std::vector<const char*> args) {
  CLI::App app{"A test program", "orvex-example"};
  add_version_flag(app);
  std::string value;
  app.add_option("--value", value, "Some value");
  args.insert(args.begin(), "orvex-example");
  std::ostringstream out, err;
  tl::expected<void, int> result = parse_arguments(app, static_cast<int>(args.size()), args.data(), out, err);
  return {result, out.str(), err.str()};
}

TEST(CommandLineParseTest, StatusesAndWhereTheTextGoes) {
  EXPECT_TRUE(parse({"--value", "x"}).result.has_value());

  const Parsed version = parse({"--version"});
  // A version or help request is "unexpected" although it succeeds: the caller is meant to stop
  // with this status instead of carrying on.
  EXPECT_EQ(version.result, tl::unexpected(kExitSuccess));
  EXPECT_EQ(version.out, version_text("orvex-example") + "\n");
  EXPECT_EQ(version_text("orvex-example"), "orvex-example " + std::string(program_version()));

  const Parsed help = parse({"--help"});
  EXPECT_EQ(help.result, tl::unexpected(kExitSuccess));
  EXPECT_NE(help.out.find("A test program"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const Parsed usage = parse({"--bogus"});
  EXPECT_EQ(usage.result, tl::unexpected(kExitUsage));
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "The following argument was not expected: --bogus\nRun with --help for more information.\n");
}

TEST(CommandLineParseTest, LaterUsageErrorsLookLikeTheParsersOwn) {
  std::ostringstream err;
  EXPECT_EQ(usage_error("--output: empty file name", err), kExitUsage);
  EXPECT_EQ(err.str(), "--output: empty file name\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace orvex::runtime
