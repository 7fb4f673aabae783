#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "runtime/log.h"
#include "runtime/log_filter.h"
#include "runtime/log_settings.h"

namespace orvex::testing_support {

// A logger is installed once per process, so event tests run in a child
// process started afresh: `body()` runs there with a JSON-line logger for
// `filter` capturing standard output, and the test passes when `body` returns
// true and `check(output)` holds. The child's output is echoed on standard
// error so that a failure shows it.
template <typename Body, typename Check>
void expect_logged(const char* filter, Body body, Check check) {
  // Other tests of the same executable may have installed a logger of their
  // own; a child that starts the executable afresh has none.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log::LogSettings settings;
        settings.filter = *log::LogFilter::parse(filter);
        settings.format = log::LogFormat::Json;
        testing::internal::CaptureStdout();
        if (!log::install_logger(settings)) std::exit(2);
        const bool body_ok = body();
        const std::string out = testing::internal::GetCapturedStdout();
        std::fputs(out.c_str(), stderr);
        std::exit(body_ok && check(out) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Number of times `needle` occurs in `text`.
inline int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace orvex::testing_support
