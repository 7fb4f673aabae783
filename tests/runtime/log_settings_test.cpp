/*
 * Checks how three environment-style strings, each possibly null, become the logger's filter,
 * format and colour settings. The filter is judged by whether it passes Debug and Info events for
 * one target.
 */
#include "runtime/log_settings.h"

#include <gtest/gtest.h>

namespace orvex::log {
namespace {

TEST(LogSettingsTest, EnvironmentValues) {
  struct Case {
    const char* filter;
    const char* format;
    // Null and the empty string both leave colour on, while "1" and "yes" both turn it off. The
    // JSON row shows that colour is decided independently of the format.
    const char* no_color;
    LogFormat expected_format;
    bool expected_color;
    bool debug_passes;
    bool info_passes;
  };
  // "off" is a valid filter and does not trigger the fallback: Info is rejected there, while the
  // unusable "loud" lets Info pass.
  const Case kCases[] = {
      {"debug", nullptr, nullptr, LogFormat::Text, true, true, true},
      {"debug", "json", "", LogFormat::Json, true, true, true},
      // Only the exact lower-case word selects JSON.
      {"info", "JSON", "1", LogFormat::Text, false, false, true},
      {"info", "json ", "yes", LogFormat::Text, false, false, true},
      // Unusable filters fall back to "info".
      {"loud", nullptr, nullptr, LogFormat::Text, true, false, true},
      {"", nullptr, nullptr, LogFormat::Text, true, false, true},
      {"orvex_exchange=debug", "text", nullptr, LogFormat::Text, true, true, true},
      {"off", nullptr, nullptr, LogFormat::Text, true, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.filter);
    const LogSettings s = log_settings_from(c.filter, c.format, c.no_color);
    EXPECT_EQ(s.format, c.expected_format);
    EXPECT_EQ(s.color, c.expected_color);
    EXPECT_EQ(s.filter.enabled(Level::Debug, "orvex_exchange"), c.debug_passes);
    EXPECT_EQ(s.filter.enabled(Level::Info, "orvex_exchange"), c.info_passes);
  }
}

}  // namespace
}  // namespace orvex::log
