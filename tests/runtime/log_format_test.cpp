/*
 * Compares rendered log lines with exact expected strings, for both the text and the JSON layout.
 * An event combines a level, a target, a message and typed fields, and the time stamp is passed in
 * as ready text, so the results do not depend on the clock. String escaping and the making of the
 * stamp are tested on their own.
 */
#include "runtime/log_format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvex::log {
namespace {

constexpr std::string_view kStamp = "2026-12-11T14:58:16.000042Z";

TEST(LogFormatTest, TextLineHoldsStampLevelTargetMessageAndFields) {
  // The braced types fix which kind of value each field holds. Strings are printed in quotes with
  // inner quotes escaped, also inside a list, while numbers and booleans stand bare.
  const Field fields[] = {{"phase", uint32_t{7}}, {"use_paired", true}, {"error", "tile 3 is \"busy\""},
                          {"delta", int64_t{-2}}, {"ratio", 0.5},       {"list", FieldList{uint32_t{1}, "a"}}};
  const LogEvent event{Level::Info, "orvex_codegen::exchange", "compared schedules", fields};
  EXPECT_EQ(format_text_line(event, kStamp, /*color=*/false),
            "2026-12-11T14:58:16.000042Z  INFO orvex_codegen::exchange: compared schedules phase=7 use_paired=true "
            "error=\"tile 3 is \\\"busy\\\"\" delta=-2 ratio=0.5 list=[1, \"a\"]");
}

// Levels are padded on the left to five characters, so the targets of all lines start in the same
// column after stamps of equal length.
TEST(LogFormatTest, TextLevelsAreRightAlignedInFiveColumns) {
  struct Case {
    Level level;
    const char* shown;
  };
  const Case kCases[] = {{Level::Trace, "TRACE"},
                         {Level::Debug, "DEBUG"},
                         {Level::Info, " INFO"},
                         {Level::Warn, " WARN"},
                         {Level::Error, "ERROR"}};
  for (const Case& c : kCases) {
    const LogEvent event{c.level, "t", "m", {}};
    EXPECT_EQ(format_text_line(event, "S", false), fmt::format("S {} t: m", c.shown));
  }
}

TEST(LogFormatTest, ColourOnlyWhenAsked) {
  const Field fields[] = {{"count", uint32_t{3}}};
  const LogEvent event{Level::Debug, "orvex_exchange", "assembled", fields};
  const std::string colored = format_text_line(event, kStamp, true);
  EXPECT_NE(colored.find("\x1b["), std::string::npos);
  // The escape sequences enclose the level name alone, and the reset follows directly, so the
  // colour does not run into the target.
  EXPECT_NE(colored.find("\x1b[34mDEBUG\x1b[0m"), std::string::npos);
  EXPECT_EQ(format_text_line(event, kStamp, false).find('\x1b'), std::string::npos);
}

TEST(LogFormatTest, JsonLineHasTheFourKeys) {
  const Field fields[] = {{"transfers", uint64_t{12}}, {"success", false}, {"error", "bad\nline"}};
  const LogEvent event{Level::Info, "orvex_codegen::exchange", "finished validation", fields};
  EXPECT_EQ(format_json_line(event, kStamp),
            "{\"timestamp\":\"2026-12-11T14:58:16.000042Z\",\"level\":\"INFO\",\"fields\":{\"message\":"
            "\"finished validation\",\"transfers\":12,\"success\":false,\"error\":\"bad\\nline\"},"
            "\"target\":\"orvex_codegen::exchange\"}");
}

TEST(LogFormatTest, JsonValuesStayValid) {
  // 1.0 / 0.0 is infinity, which JSON cannot express as a number, so null is expected in its
  // place.
  const Field fields[] = {{"inf", 1.0 / 0.0}, {"list", FieldList{int64_t{-1}, true, FieldList{}}}};
  const LogEvent event{Level::Debug, "t", "m", fields};
  EXPECT_EQ(format_json_line(event, "S"),
            "{\"timestamp\":\"S\",\"level\":\"DEBUG\",\"fields\":{\"message\":\"m\",\"inf\":null,"
            "\"list\":[-1,true,[]]},\"target\":\"t\"}");
}

TEST(LogFormatTest, JsonStringEscaping) {
  struct Case {
    // A view with an explicit length lets one case hold a NUL byte; built from the pointer alone,
    // that text would be empty.
    std::string_view text;
    const char* json;
  };
  const Case kCases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Invalid UTF-8: stray continuation, overlong, surrogate, truncated, above U+10FFFF.
      {"a\x80z", "\"a\\ufffdz\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Case& c : kCases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(LogFormatTest, TimestampIsUtcWithMicroseconds) {
  using namespace std::chrono;
  // The extra 999 nanoseconds show that the fraction is cut and not rounded: 42.999 microseconds
  // print as 000042, where rounding would print 000043.
  const system_clock::time_point instant =
      sys_days{year{2026} / 12 / 11} + hours{14} + minutes{58} + seconds{16} + microseconds{42} + nanoseconds{999};
  EXPECT_EQ(format_timestamp(instant), "2026-12-11T14:58:16.000042Z");
  EXPECT_EQ(format_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

}  // namespace
}  // namespace orvex::log
