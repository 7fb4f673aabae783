#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace orvex::compare {

// How a p-value was computed.
enum class PValueMethod {
  kExact,   // from the exact distribution of U (no ties, both samples under 50 values)
  kNormal,  // normal approximation with tie and continuity correction
};

// The outcome of a two-sided Mann-Whitney U test of samples A and B.
struct MannWhitneyResult {
  // U of sample A: the number of pairs (a, b) with a > b, ties counting one
  // half. It runs from 0 (every a below every b) to |A| * |B|.
  double u = 0;
  // Probability, were A and B drawn from one distribution, of a U at least
  // this far from |A| * |B| / 2 in either direction.
  double p_value = 1;
  PValueMethod method = PValueMethod::kExact;
};

// The Mann-Whitney U test (Wilcoxon rank-sum test), two-sided.
//
// Without ties and with fewer than 50 values in each sample, the p-value is
// exact: P(U <= u) is counted over all C(n + m, n) equally likely rank
// assignments (the distribution is symmetric, so the two-sided value is twice
// the smaller tail, at most 1). Otherwise it comes from the normal
// approximation: mean n*m/2, variance n*m/12 * ((N + 1) - sum(t^3 - t) /
// (N * (N - 1))) over the tie groups of sizes t (N = n + m), and a continuity
// correction of 0.5 towards the mean that never crosses it; a zero variance
// (every value equal) gives p = 1.
//
// The exact distributions are kept per pair of sample sizes, so comparing
// many phases with the same run counts computes each only once.
class MannWhitneyTest {
 public:
  // Requires: both samples are non-empty and hold no NaN.
  MannWhitneyResult test(std::span<const double> a, std::span<const double> b);

 private:
  // P(U <= u) for u = 0..n*m under the null hypothesis, for samples of n and m values.
  const std::vector<double>& exact_cdf(std::size_t n, std::size_t m);

  std::map<std::pair<std::size_t, std::size_t>, std::vector<double>> cdfs_;
};

// Sample sizes below which (each) the exact distribution is used when there are no ties.
inline constexpr std::size_t kExactSampleLimit = 50;

}  // namespace orvex::compare
