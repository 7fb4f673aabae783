#include "runtime/shown_text.h"

#include <string>

#include <gtest/gtest.h>

namespace orvex::runtime {
namespace {

TEST(ShownTextTest, OrdinaryTextComesOutUnchangedBetweenItsQuotes) {
  EXPECT_EQ(shown_text("Word64", Quotes::Backticks), "`Word64`");
  EXPECT_EQ(shown_text("-1", Quotes::None), "-1");
  EXPECT_EQ(shown_text("", Quotes::Double), "\"\"");
  EXPECT_EQ(shown_text("x\"y\\z", Quotes::Double), "\"x\\\"y\\\\z\"");
  EXPECT_EQ(shown_text("x\"y", Quotes::Backticks), "`x\"y`");
  EXPECT_EQ(shown_text("tuile à ± 4 µs", Quotes::None), "tuile à ± 4 µs");
}

TEST(ShownTextTest, ControlCharactersAndBrokenBytesAreEscaped) {
  struct Case {
    std::string text;
    const char* shown;
  };
  const Case kCases[] = {
      {std::string("Word32\0x", 8), "Word32\\u0000x"},
      {"\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
      {"a\tb\nc\rd\x7f", "a\\u0009b\\u000ac\\u000dd\\u007f"},
      {"\xc2\x9b" "31m", "\\u009b31m"},  // the C1 control sequence introducer
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\xaf", "\\xc0\\xaf"},          // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xe2\x82", "\\xe2\\x82"},           // cut short
  };
  for (const Case& c : kCases) EXPECT_EQ(shown_text(c.text, Quotes::None), c.shown) << c.shown;
}

TEST(ShownTextTest, LongTextIsCutAfterSixtyFourCharactersAndGivesItsLength) {
  const std::string exact(kShownCharacters, 'x');
  EXPECT_EQ(shown_text(exact, Quotes::Backticks), "`" + exact + "`");

  const std::string long_text(100'000'000, '7');
  EXPECT_EQ(shown_text(long_text, Quotes::Backticks), "`" + std::string(64, '7') + "…` (100000000 bytes)");

  // Characters, not bytes, are counted, and a character is never split.
  std::string accents;
  // Each é takes two bytes, so 70 of them make the 140 bytes reported.
  for (int i = 0; i < 70; ++i) accents += "é";
  std::string expected = "\"";
  for (int i = 0; i < 64; ++i) expected += "é";
  EXPECT_EQ(shown_text(accents, Quotes::Double), expected + "…\" (140 bytes)");

  // An escaped character counts as one.
  const std::string nuls(65, '\0');
  std::string escaped;
  for (int i = 0; i < 64; ++i) escaped += "\\u0000";
  EXPECT_EQ(shown_text(nuls, Quotes::None), escaped + "… (65 bytes)");
}

}  // namespace
}  // namespace orvex::runtime
