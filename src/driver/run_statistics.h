#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvex::driver {

// Milliseconds of a duration: (whole seconds + nanoseconds / 1e9) * 1000 in
// double precision.
double duration_ms(std::chrono::nanoseconds d);

// A millisecond count in fixed-point form with exactly three decimals, rounded.
std::string format_ms(double ms);

// Nearest-rank percentile q (0..=100) of ascending `sorted` values: index
// ceil(n * q / 100) - 1, clamped to n - 1, and 0 when that rank is 0.
// Requires: `sorted` is non-empty and ascending.
std::chrono::nanoseconds nearest_rank(std::span<const std::chrono::nanoseconds> sorted, uint32_t q);

// Summary of one phase's timed runs.
struct RunStatistics {
  std::chrono::nanoseconds schedule_min{};
  std::chrono::nanoseconds schedule_median{};
  std::chrono::nanoseconds schedule_p95{};
  std::chrono::nanoseconds schedule_max{};
  std::chrono::nanoseconds validation_median{};
};

// Sorts both arrays in place and summarises them.
// Requires: both arrays are non-empty.
RunStatistics summarize_runs(std::vector<std::chrono::nanoseconds>& schedule,
                             std::vector<std::chrono::nanoseconds>& validation);

}  // namespace orvex::driver
