/*
 * Checks how build_with_alignment_retry orders its two callbacks, using lambdas that record their
 * calls and a schedule type that remembers only its build mode. A plain build comes first and is
 * checked once; a failed instruction-alignment check leads to one incremental build, whose
 * schedule or error is returned without a second check. The other check errors tried here, and an
 * error from the first build, come back without a rebuild. The INFO events around a retry are read
 * from captured standard output, so a suitable logger has to be active first.
 */
#include "codegen/schedule_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/log_settings.h"

namespace orvex::codegen {
namespace {

// Installs a JSON logger that lets the driver's INFO events through (and the
// orderings' debug events, so that their own tests in this process still see
// theirs). Returns false when another logger hides the driver's events.
bool driver_events_enabled() {
  log::LogSettings settings;
  settings.filter = *log::LogFilter::parse("orvex_codegen::exchange=info,orvex_codegen::exchange::order=debug");
  settings.format = log::LogFormat::Json;
  log::install_logger(settings);
  return log::enabled(log::Level::Info, "orvex_codegen::exchange");
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The 7 has to equal the transfer count that the table test passes to the driver. The closing
// brace pins transfers as the last field of the event.
constexpr const char* kRetryStart = "\"message\":\"retrying exchange schedule with incremental "
                                    "instruction-alignment validation\",\"transfers\":7}";
// Stops before the elapsed time, which varies from run to run; the outcome that follows it is
// matched separately through Case::success.
constexpr const char* kRetryEnd = "\"message\":\"finished incremental instruction-alignment validation\","
                                  "\"transfers\":7,\"elapsed_ms\":";

// A stand-in schedule: which mode built it.
struct Built {
  bool incremental = false;
};

TEST(AlignmentRetryTest, RebuildsOnceOnlyForTheAlignmentRule) {
  if (!driver_events_enabled()) GTEST_SKIP() << "another logger hides the driver's events";
  using exchange::ExchangeError;
  struct Case {
    const char* name;
    std::optional<ExchangeError> first_check;  // the finish check of the first schedule
    bool retry_fails;
    std::vector<bool> builds;  // the modes built, in order
    std::optional<std::string> error;
    // Retries logged, 0 or 1. Each one gives a start and an end event, so the INFO lines must
    // number twice this.
    size_t events;
    const char* success;
  };
  // "overlapping receive streams" is a schedule error just like the alignment failure, so that row
  // shows that the kind of error alone does not cause a retry.
  const Case kCases[] = {
      {"finish succeeds", std::nullopt, false, {false}, std::nullopt, 0, nullptr},
      {"alignment failure", ExchangeError::schedule("SENDPICP instruction alignment"), false, {false, true},
       std::nullopt, 1, "\"success\":true}"},
      {"alignment failure, retry fails", ExchangeError::schedule("SENDPICP instruction alignment"), true,
       {false, true}, "exchange-schedule invariant failed: retry", 1, "\"success\":false}"},
      {"other rule", ExchangeError::schedule("overlapping receive streams"), false, {false},
       ExchangeLoweringError(ExchangeError::schedule("overlapping receive streams")).message(), 0, nullptr},
      {"other error", ExchangeError::host_packet(), false, {false},
       ExchangeLoweringError(ExchangeError::host_packet()).message(), 0, nullptr},
  };
  for (const Case& c : kCases) {
    std::vector<bool> builds;
    size_t checks = 0;
    const auto build = [&](bool incremental) -> LoweringResult<Built> {
      builds.push_back(incremental);
      // Only the incremental build can fail, so the first schedule always reaches the check and
      // the retry's own error must replace the alignment error.
      if (incremental && c.retry_fails) return invariant_error("retry");
      return Built{incremental};
    };
    const auto check = [&](Built& built) -> exchange::ExchangeResult<void> {
      ++checks;
      EXPECT_FALSE(built.incremental) << c.name << ": only the first schedule is checked";
      if (c.first_check) return tl::unexpected(*c.first_check);
      return {};
    };
    // The capture spans just this call, so the counts below belong to one case.
    testing::internal::CaptureStdout();
    const LoweringResult<Built> result = build_with_alignment_retry(7, build, check);
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(builds, c.builds) << c.name;
    EXPECT_EQ(checks, 1u) << c.name;
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(result->incremental, c.builds.back()) << c.name;
    }
    EXPECT_EQ(count_of(log, kRetryStart), c.events) << c.name << "\n" << log;
    EXPECT_EQ(count_of(log, kRetryEnd), c.events) << c.name << "\n" << log;
    // Catches an extra INFO event whose text matches neither of the two needles.
    EXPECT_EQ(count_of(log, "\"level\":\"INFO\""), 2 * c.events) << c.name << "\n" << log;
    if (c.success) {
      EXPECT_EQ(count_of(log, c.success), 1u) << c.name << "\n" << log;
    }
  }
}

TEST(AlignmentRetryTest, FirstBuildErrorIsReturnedWithoutCheck) {
  size_t builds = 0;
  const auto build = [&](bool) -> LoweringResult<Built> {
    ++builds;
    return tl::unexpected(ExchangeLoweringError::overflow());
  };
  const auto check = [](Built&) -> exchange::ExchangeResult<void> {
    ADD_FAILURE() << "a failed build is not checked";
    return {};
  };
  const LoweringResult<Built> result = build_with_alignment_retry(3, build, check);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ExchangeLoweringError::Kind::Overflow);
  EXPECT_EQ(builds, 1u);
}

}  // namespace
}  // namespace orvex::codegen
