/*
 * Checks how the words of an orvex-corpus command line become a CorpusCommand, or an exit status
 * when nothing is to be run. The parse helper stands in for main, supplying the program name and
 * catching both output streams, so the tests need no child process.
 */
#include "corpus/command_line.h"

#include <sstream>

#include <gtest/gtest.h>

#include "runtime/exit_status.h"

namespace orvex::corpus {
namespace {

// The program name goes in first, as parsing expects it in argv[0]. The pointers in argv refer
// into words, which must therefore not change after the loop. Standard output is dropped, and
// error text is handed back on request.
tl::expected<CorpusCommand, int> parse(std::vector<std::string> words, std::string* err_text = nullptr) {
  words.insert(words.begin(), "orvex-corpus");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  std::ostringstream out;
  std::ostringstream err;
  tl::expected<CorpusCommand, int> parsed =
      parse_corpus_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  if (err_text != nullptr) *err_text = err.str();
  return parsed;
}

TEST(CorpusCommandLineTest, DefaultsAndEveryOption) {
  const tl::expected<CorpusCommand, int> plain = parse({"corpus"});
  ASSERT_TRUE(plain.has_value());
  // Comparing whole commands checks the unset options too: apart from the path, the parsed result
  // must equal a default-constructed command.
  CorpusCommand expected;
  expected.paths = {"corpus"};
  EXPECT_EQ(*plain, expected);

  // The options meant for the child are deliberately given in another order than the one expected
  // below, where --warmup comes first although it is typed last.
  const tl::expected<CorpusCommand, int> full =
      parse({"a", "b.json", "-j", "2", "--timeout", "30", "--out", "o", "--expect", "base", "--junit", "j.xml",
             "--shard", "1/3", "--orvex-tests", "t", "--relocate-by", "64", "--replay-cache", "--select-widths",
             "--iterations", "5", "--first-iteration-only", "--warmup", "2"});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->paths, (std::vector<std::string>{"a", "b.json"}));
  EXPECT_EQ(full->jobs, 2u);
  EXPECT_EQ(full->timeout_seconds, std::optional<std::size_t>(30));
  EXPECT_EQ(full->out, "o");
  EXPECT_EQ(full->expect, "base");
  EXPECT_EQ(full->junit, "j.xml");
  EXPECT_EQ(full->shard, (runtime::Shard{1, 3}));
  EXPECT_EQ(full->orvex_tests, "t");
  // Passed through in one fixed order, whatever the order given.
  EXPECT_EQ(full->child_options,
            (std::vector<std::string>{"--warmup", "2", "--iterations", "5", "--first-iteration-only", "--select-widths",
                                      "--replay-cache", "--relocate-by", "64"}));
}

TEST(CorpusCommandLineTest, UsageErrorsExitWithTwo) {
  // Apart from the empty line, the cases include a path, so the rejection comes from the options:
  // values out of range, a repeated --out, --replay-cache and --relocate-by without each other,
  // and an option that is not accepted.
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"c", "-j", "0"},
      {"c", "--timeout", "0"},
      {"c", "--iterations", "0"},
      {"c", "--shard", "3/3"},
      {"c", "--replay-cache"},
      {"c", "--relocate-by", "4", "--select-widths"},
      {"c", "--warmup", "-1"},
      {"c", "--out", "a", "--out", "b"},
      {"c", "--phase", "1"},
  };
  for (const std::vector<std::string>& words : kCases) {
    std::string err;
    const tl::expected<CorpusCommand, int> parsed = parse(words, &err);
    ASSERT_FALSE(parsed.has_value()) << testing::PrintToString(words);
    EXPECT_EQ(parsed.error(), runtime::kExitUsage);
    EXPECT_TRUE(err.ends_with("Run with --help for more information.\n")) << err;
  }
  // Help also arrives through the error side of the result, because there is no command to run,
  // but it carries the success status.
  const tl::expected<CorpusCommand, int> help = parse({"--help"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error(), runtime::kExitSuccess);
}

}  // namespace
}  // namespace orvex::corpus
