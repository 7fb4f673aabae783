/*
 * Follows the process-wide logger from its uninstalled state through installation to the lines it
 * writes. Standard output is captured around the logging calls, and the captured text is then
 * split into lines and compared. A counter used inside the event fields reveals whether they were
 * evaluated.
 */
#include "runtime/log.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "runtime/log_settings.h"

namespace orvex::log {
namespace {

// The only test in this binary that installs a logger: installation is once
// per process.
TEST(LogTest, InstalledLoggerWritesPassingEventsToStdout) {
  // Until a logger is installed even errors are rejected, so these checks must come before the
  // installation.
  EXPECT_FALSE(enabled(Level::Error, "orvex_exchange"));
  EXPECT_FALSE(level_may_pass(Level::Error));

  LogSettings settings;
  settings.filter = *LogFilter::parse("info,orvex_exchange=debug");
  settings.format = LogFormat::Json;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install_logger(settings));
  // This check knows no target: Debug may pass because of the orvex_exchange directive, although
  // other targets stop at Info.
  EXPECT_TRUE(level_may_pass(Level::Debug));
  EXPECT_FALSE(level_may_pass(Level::Trace));

  int built = 0;
  const auto count = [&] { return ++built; };
  // The first event fails on its level alone. The second has a level that may pass but a target
  // limited to Info, and only the third calls count(), hence "n":1 in the output.
  ORVEX_EVENT(Level::Trace, "orvex_exchange", "too detailed", {"n", count()});
  ORVEX_EVENT(Level::Debug, "orvex_codegen::exchange", "filtered by target", {"n", count()});
  ORVEX_EVENT(Level::Debug, "orvex_exchange::diagnostic", "passes", {"n", count()});
  // A second installation is ignored and the first logger stays.
  EXPECT_FALSE(install_logger(LogSettings{}));
  ORVEX_EVENT(Level::Info, "orvex_codegen::exchange", "also passes");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(built, 1) << "fields of a rejected event must not be built";
  const size_t first_end = out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = out.substr(0, first_end);
  const std::string second = out.substr(first_end + 1);
  EXPECT_NE(first.find("\"level\":\"DEBUG\",\"fields\":{\"message\":\"passes\",\"n\":1},"
                       "\"target\":\"orvex_exchange::diagnostic\"}"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("\"message\":\"also passes\"}"), std::string::npos) << second;
  EXPECT_EQ(second.back(), '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

}  // namespace
}  // namespace orvex::log
