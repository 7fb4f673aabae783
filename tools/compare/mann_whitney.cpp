#include "compare/mann_whitney.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace orvex::compare {
namespace {

// The rank statistics of the pooled samples.
struct Ranks {
  double u = 0;           // U of the first sample
  double tie_term = 0;    // sum over tie groups of t^3 - t
  bool has_ties = false;
};

Ranks rank_samples(std::span<const double> a, std::span<const double> b) {
  struct Value {
    double x;
    bool first;
  };
  std::vector<Value> pooled;
  pooled.reserve(a.size() + b.size());
  for (double x : a) pooled.push_back({x, true});
  for (double x : b) pooled.push_back({x, false});
  std::sort(pooled.begin(), pooled.end(), [](const Value& l, const Value& r) { return l.x < r.x; });

  Ranks ranks;
  double first_rank_sum = 0;
  for (std::size_t start = 0; start < pooled.size();) {
    std::size_t end = start + 1;
    while (end < pooled.size() && pooled[end].x == pooled[start].x) ++end;
    // Ranks start + 1 .. end share their mean.
    const double mid_rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2;
    for (std::size_t i = start; i < end; ++i) {
      if (pooled[i].first) first_rank_sum += mid_rank;
    }
    const double t = static_cast<double>(end - start);
    if (end - start > 1) {
      ranks.has_ties = true;
      ranks.tie_term += t * t * t - t;
    }
    start = end;
  }
  const double n = static_cast<double>(a.size());
  ranks.u = first_rank_sum - n * (n + 1) / 2;
  return ranks;
}

double normal_p_value(const Ranks& ranks, std::size_t n_size, std::size_t m_size) {
  const double n = static_cast<double>(n_size);
  const double m = static_cast<double>(m_size);
  const double total = n + m;
  const double mean = n * m / 2;
  const double variance = n * m / 12 * ((total + 1) - ranks.tie_term / (total * (total - 1)));
  if (variance <= 0) return 1;
  const double distance = std::max(0.0, std::abs(ranks.u - mean) - 0.5);
  const double z = distance / std::sqrt(variance);
  return std::min(1.0, std::erfc(z / std::sqrt(2.0)));
}

}  // namespace

const std::vector<double>& MannWhitneyTest::exact_cdf(std::size_t n, std::size_t m) {
  const auto key = std::make_pair(n, m);
  if (auto found = cdfs_.find(key); found != cdfs_.end()) return found->second;

  // counts(i, j)[u]: assignments of i first-sample and j second-sample values
  // to ranks 1..i+j with U = u. The largest rank belongs either to the first
  // sample (it beats all j others: u - j from counts(i - 1, j)) or to the
  // second (counts(i, j - 1)). Only sums of positive terms: no cancellation.
  std::vector<std::vector<double>> previous(m + 1, std::vector<double>{1.0});  // i = 0
  for (std::size_t i = 1; i <= n; ++i) {
    std::vector<std::vector<double>> row(m + 1);
    row[0] = {1.0};
    for (std::size_t j = 1; j <= m; ++j) {
      std::vector<double>& counts = row[j];
      counts.assign(i * j + 1, 0.0);
      const std::vector<double>& first_last = previous[j];  // size (i - 1) * j + 1
      for (std::size_t u = 0; u < first_last.size(); ++u) counts[u + j] += first_last[u];
      const std::vector<double>& second_last = row[j - 1];  // size i * (j - 1) + 1
      for (std::size_t u = 0; u < second_last.size(); ++u) counts[u] += second_last[u];
    }
    previous = std::move(row);
  }
  std::vector<double> cdf = std::move(previous[m]);
  double total = 0;
  for (double& c : cdf) {
    total += c;
    c = total;
  }
  for (double& c : cdf) c /= total;
  return cdfs_.emplace(key, std::move(cdf)).first->second;
}

MannWhitneyResult MannWhitneyTest::test(std::span<const double> a, std::span<const double> b) {
  assert(!a.empty() && !b.empty());
  const Ranks ranks = rank_samples(a, b);
  MannWhitneyResult result;
  result.u = ranks.u;
  if (ranks.has_ties || a.size() >= kExactSampleLimit || b.size() >= kExactSampleLimit) {
    result.method = PValueMethod::kNormal;
    result.p_value = normal_p_value(ranks, a.size(), b.size());
    return result;
  }
  result.method = PValueMethod::kExact;
  const std::vector<double>& cdf = exact_cdf(a.size(), b.size());
  const auto u = static_cast<std::size_t>(ranks.u);
  const std::size_t u_max = a.size() * b.size();
  // By symmetry P(U >= u) = P(U <= u_max - u).
  const double lower = cdf[u];
  const double upper = cdf[u_max - u];
  result.p_value = std::min(1.0, 2 * std::min(lower, upper));
  return result;
}

}  // namespace orvex::compare
