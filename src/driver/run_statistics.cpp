/*
 * Reduces the run times of a phase to order statistics and turns durations into printable
 * milliseconds. The summary sorts first because the minimum, maximum and percentiles are all read
 * by position.
 */
#include "driver/run_statistics.h"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

namespace orvex::driver {

double duration_ms(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return seconds * 1000.0;
}

std::string format_ms(double ms) { return fmt::format("{:.3f}", ms); }

std::chrono::nanoseconds nearest_rank(std::span<const std::chrono::nanoseconds> sorted, uint32_t q) {
  assert(!sorted.empty());
  const uint64_t n = sorted.size();
  // Integer form of the rounded-up rank: for n = 10, q = 95 gives 1049 / 100 = 10, hence index 9,
  // and q = 50 gives rank 5, index 4, the lower middle value rather than an average.
  const uint64_t k = (n * q + 99) / 100;
  const uint64_t index = k == 0 ? 0 : std::min(k - 1, n - 1);
  return sorted[index];
}

RunStatistics summarize_runs(std::vector<std::chrono::nanoseconds>& schedule,
                             std::vector<std::chrono::nanoseconds>& validation) {
  assert(!schedule.empty() && !validation.empty());
  std::sort(schedule.begin(), schedule.end());
  std::sort(validation.begin(), validation.end());
  RunStatistics s;
  s.schedule_min = schedule.front();
  s.schedule_max = schedule.back();
  s.schedule_median = nearest_rank(schedule, 50);
  s.schedule_p95 = nearest_rank(schedule, 95);
  s.validation_median = nearest_rank(validation, 50);
  return s;
}

}  // namespace orvex::driver
