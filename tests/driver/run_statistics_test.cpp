#include "driver/run_statistics.h"

#include <gtest/gtest.h>

namespace orvex::driver {
namespace {

using std::chrono::nanoseconds;

std::vector<nanoseconds> ms_series(int n) {
  // n distinct durations 1 ms .. n ms, given in descending order.
  std::vector<nanoseconds> v;
  for (int i = n; i >= 1; --i) v.push_back(nanoseconds(int64_t{i} * 1'000'000));
  return v;
}

TEST(RunStatisticsTest, NearestRankMedianAndP95) {
  struct Case {
    int runs;
    double median_ms;
    double p95_ms;
  };
  // One run: everything is the single value. Two: median is the faster, p95
  // the slower. Twenty: p95 is the 19th smallest. A hundred: the 95th.
  const Case kCases[] = {{1, 1, 1}, {2, 1, 2}, {20, 10, 19}, {100, 50, 95}};
  for (const Case& c : kCases) {
    std::vector<nanoseconds> schedule = ms_series(c.runs);
    std::vector<nanoseconds> validation = ms_series(c.runs);
    RunStatistics s = summarize_runs(schedule, validation);
    EXPECT_EQ(duration_ms(s.schedule_min), 1.0) << c.runs;
    EXPECT_EQ(duration_ms(s.schedule_max), c.runs) << c.runs;
    EXPECT_EQ(duration_ms(s.schedule_median), c.median_ms) << c.runs;
    EXPECT_EQ(duration_ms(s.schedule_p95), c.p95_ms) << c.runs;
    EXPECT_EQ(duration_ms(s.validation_median), c.median_ms) << c.runs;
  }
}

TEST(RunStatisticsTest, NearestRankOfZeroPercentIsFirst) {
  std::vector<nanoseconds> v = {nanoseconds(5), nanoseconds(7)};
  EXPECT_EQ(nearest_rank(v, 0), nanoseconds(5));
  EXPECT_EQ(nearest_rank(v, 100), nanoseconds(7));
}

TEST(RunStatisticsTest, MillisecondsFormatting) {
  EXPECT_EQ(format_ms(duration_ms(nanoseconds(1'234'567))), "1.235");
  EXPECT_EQ(format_ms(duration_ms(nanoseconds(0))), "0.000");
  EXPECT_EQ(format_ms(duration_ms(std::chrono::seconds(3))), "3000.000");
}

}  // namespace
}  // namespace orvex::driver
