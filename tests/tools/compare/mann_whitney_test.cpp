#include "compare/mann_whitney.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::compare {
namespace {

// Samples of n and m values without ties whose U is exactly `u`: B holds
// 2, 4, ..., 2m and every value of A lies strictly between two of them (or
// beyond), above as many of B's values as it takes, the first ones above as
// many as possible; values in one gap differ by fractions.
std::pair<std::vector<double>, std::vector<double>> samples_with_u(std::size_t u, std::size_t n, std::size_t m) {
  std::vector<double> a;
  std::vector<double> b;
  for (std::size_t j = 1; j <= m; ++j) b.push_back(2.0 * static_cast<double>(j));
  std::size_t left = u;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t above = std::min(m, left);
    a.push_back(2.0 * static_cast<double>(above) + 1 + static_cast<double>(i) / static_cast<double>(n + 1));
    left -= above;
  }
  return {a, b};
}

// Worked by hand: with no ties every one of the C(n + m, n) rank assignments
// is equally likely.
TEST(MannWhitneyTest, ExactSmallSamplesAgainstHandCounts) {
  struct Case {
    std::vector<double> a, b;
    double u;
    double p;
  };
  const Case kCases[] = {
      // Complete separation: one assignment of 20 (or 35) has U = 0, one has U = n*m.
      {{1, 2, 3}, {4, 5, 6}, 0, 2.0 / 20},
      {{4, 5, 6}, {1, 2, 3}, 9, 2.0 / 20},
      {{1, 2, 3}, {4, 5, 6, 7}, 0, 2.0 / 35},
      // U = 7 of 12: P(U >= 7) = P(U <= 5) = 15 of 35 assignments.
      {{2, 4, 9}, {1, 3, 5, 6}, 7, 30.0 / 35},
      // One value each: U is 0 or 1 with probability 1/2, so p = 1.
      {{1}, {2}, 0, 1},
      // Perfect overlap: U at its mean n*m/2 = 8.
      {{1, 4, 5, 8}, {2, 3, 6, 7}, 8, 1},
  };
  MannWhitneyTest test;
  for (const Case& c : kCases) {
    const MannWhitneyResult r = test.test(c.a, c.b);
    EXPECT_EQ(r.method, PValueMethod::kExact);
    EXPECT_EQ(r.u, c.u);
    EXPECT_NEAR(r.p_value, c.p, 1e-12) << "U = " << c.u;
  }
}

// The two-tailed critical values of U at alpha = 0.05 of the published
// tables: the largest U that is still significant, so p(U) <= 0.05 < p(U + 1).
TEST(MannWhitneyTest, ExactPValuesMatchPublishedCriticalValues) {
  struct Case {
    std::size_t n, m, critical;
    double p_at_critical;  // the exact two-sided p-values, to more digits than the tables give
    double p_above;
  };
  const Case kCases[] = {
      {5, 5, 2, 0.031746031746031744, 0.05555555555555555},
      {8, 8, 13, 0.04988344988344988, 0.06495726495726495},
      {10, 10, 23, 0.04325705254497823, 0.0524259022711035},
      {5, 10, 8, 0.03996003996003995, 0.05527805527805527},
      {20, 20, 127, 0.04909032518937244, 0.05239952187284972},
  };
  MannWhitneyTest test;
  for (const Case& c : kCases) {
    const auto [a, b] = samples_with_u(c.critical, c.n, c.m);
    const MannWhitneyResult at = test.test(a, b);
    ASSERT_EQ(at.u, static_cast<double>(c.critical));
    EXPECT_EQ(at.method, PValueMethod::kExact);
    EXPECT_LE(at.p_value, 0.05);
    EXPECT_NEAR(at.p_value, c.p_at_critical, 1e-12) << c.n << "x" << c.m;
    const auto [a2, b2] = samples_with_u(c.critical + 1, c.n, c.m);
    const MannWhitneyResult above = test.test(a2, b2);
    EXPECT_GT(above.p_value, 0.05);
    EXPECT_NEAR(above.p_value, c.p_above, 1e-12) << c.n << "x" << c.m;
    // Swapping the samples mirrors U and keeps p.
    const MannWhitneyResult swapped = test.test(b, a);
    EXPECT_EQ(swapped.u, static_cast<double>(c.n * c.m - c.critical));
    EXPECT_NEAR(swapped.p_value, at.p_value, 1e-15);
  }
}

// Pooled ranks of the next case: 1 | 2 2 2 | 3 3 | 4 | 5 5 get ranks 1, 3, 5.5,
// 7 and 8.5, so A's rank sum is 1 + 3 + 3 + 5.5 = 12.5 and U = 12.5 - 10 = 2.5.
// Mean 10; ties 3, 2, 2 give sum(t^3 - t) = 36; variance 20/12 * (10 - 36/72)
// = 15.8333; z = (7.5 - 0.5) / 3.9791 = 1.7592; p = erfc(z / sqrt 2) = 0.0785.
TEST(MannWhitneyTest, TiesUseTheNormalApproximationWithTieCorrection) {
  MannWhitneyTest test;
  const MannWhitneyResult r = test.test(std::vector<double>{1, 2, 2, 3}, std::vector<double>{2, 3, 4, 5, 5});
  EXPECT_EQ(r.method, PValueMethod::kNormal);
  EXPECT_EQ(r.u, 2.5);
  EXPECT_NEAR(r.p_value, 0.07854585095119067, 1e-12);
}

// 60 against 55 values on a half-unit grid, full of ties (reference values
// from an independent implementation of the same approximation).
TEST(MannWhitneyTest, LargerSamplesWithTiesAgainstTheNormalApproximation) {
  const std::vector<double> a = {
      7.5,  7.5, 11.5, 5.5,  9.5,  5.5,  12.0, 10.5, 12.5, 9.0,  11.0, 9.5,  8.5,  10.5, 7.5,
      9.5,  11.5, 10.0, 9.0,  14.5, 10.0, 9.0,  10.5, 9.0,  9.0,  9.5,  14.0, 10.0, 10.5, 11.5,
      14.0, 9.5,  9.0,  15.0, 7.0,  9.5,  11.5, 14.5, 8.0,  5.0,  11.5, 9.0,  9.0,  11.0, 10.5,
      10.5, 9.0,  12.5, 13.0, 10.0, 9.0,  11.5, 11.0, 8.0,  9.0,  12.0, 10.0, 9.5,  10.5, 10.0};
  const std::vector<double> b = {
      11.0, 7.0,  14.5, 11.0, 9.0,  13.0, 11.5, 11.0, 13.0, 15.5, 12.0, 14.0, 15.0, 9.0,
      10.0, 12.5, 7.5,  10.5, 13.5, 13.0, 12.0, 7.0,  15.5, 12.0, 12.5, 12.0, 7.5,  8.0,
      8.5,  14.5, 9.0,  10.5, 10.5, 12.0, 12.0, 11.5, 8.5,  4.5,  11.0, 11.5, 13.5, 10.5,
      9.5,  11.5, 7.5,  8.5,  9.0,  11.5, 15.0, 12.5, 13.0, 11.5, 11.5, 10.0, 10.0};
  MannWhitneyTest test;
  const MannWhitneyResult r = test.test(a, b);
  EXPECT_EQ(r.method, PValueMethod::kNormal);
  EXPECT_EQ(r.u, 1207.5);
  EXPECT_NEAR(r.p_value, 0.01304336966902581, 1e-12);
}

TEST(MannWhitneyTest, FiftyValuesWithoutTiesUseTheNormalApproximation) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 1; i <= 60; ++i) a.push_back(i);
  for (int i = 20; i < 80; ++i) b.push_back(i + 0.25);
  MannWhitneyTest test;
  const MannWhitneyResult r = test.test(a, b);
  EXPECT_EQ(r.method, PValueMethod::kNormal);
  EXPECT_EQ(r.u, 820);
  EXPECT_NEAR(r.p_value, 2.7321937853544005e-07, 1e-18);
}

TEST(MannWhitneyTest, IdenticalSamplesShowNoDifference) {
  MannWhitneyTest test;
  for (const std::vector<double>& sample :
       {std::vector<double>{1.5, 2, 3, 7.25}, std::vector<double>{4, 4, 4}, std::vector<double>{0.2}}) {
    const MannWhitneyResult r = test.test(sample, sample);
    EXPECT_EQ(r.u, static_cast<double>(sample.size() * sample.size()) / 2);
    EXPECT_EQ(r.p_value, 1);
  }
}

// U = 0 is one of C(n + m, n) equally likely assignments, and U = n*m its
// mirror: the counting holds up to the largest exact sizes.
TEST(MannWhitneyTest, ExactPValueOfTheExtremeIsTwoOverTheNumberOfAssignments) {
  MannWhitneyTest test;
  for (std::size_t n : {1u, 2u, 7u, 30u, 49u}) {
    for (std::size_t m : {2u, 13u, 49u}) {
      const auto [a, b] = samples_with_u(0, n, m);
      const MannWhitneyResult r = test.test(a, b);
      ASSERT_EQ(r.method, PValueMethod::kExact);
      // C(n + m, n) assignments, two of them as extreme as this one.
      const double assignments = std::exp(std::lgamma(n + m + 1.0) - std::lgamma(n + 1.0) - std::lgamma(m + 1.0));
      EXPECT_NEAR(r.p_value / (2 / assignments), 1, 1e-9) << n << "x" << m;
    }
  }
}

}  // namespace
}  // namespace orvex::compare
