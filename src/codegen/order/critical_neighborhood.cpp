#include "codegen/order/critical_neighborhood.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "codegen/order/repair.h"
#include "codegen/placement/materialized_schedule.h"

namespace orvex::codegen {

namespace {

size_t floor_sqrt(size_t n) {
  size_t r = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
  while (r > 0 && r > n / r) --r;
  while (r + 1 <= n / (r + 1)) ++r;
  return r;
}

}  // namespace

std::vector<bool> critical_neighborhood_flags(const SchedulingProblem& problem, std::span<const size_t> order,
                                              const std::vector<bool>& critical) {
  const size_t tiles = problem.tile_count;
  assert(critical.size() == problem.pending.size());
  std::vector<bool> flags = critical;
  if (std::find(critical.begin(), critical.end(), true) == critical.end()) return flags;

  // Tile lists in one flat array: list k occupies [first[k], first[k + 1]).
  std::vector<size_t> first(tiles + 1, 0);
  for (size_t t : order) problem.pending[t].for_each_tile([&](uint16_t tile) { ++first[tile + 1]; });
  for (size_t k = 0; k < tiles; ++k) first[k + 1] += first[k];
  std::vector<size_t> entries(first[tiles]);
  std::vector<size_t> fill(first.begin(), first.end() - 1);
  for (size_t t : order) problem.pending[t].for_each_tile([&](uint16_t tile) { entries[fill[tile]++] = t; });

  for (size_t k = 0; k < tiles; ++k) {
    const size_t m = first[k + 1] - first[k];
    if (m == 0) continue;
    const std::span<const size_t> list(entries.data() + first[k], m);
    const size_t r = floor_sqrt(m);
    // Every centre flags the same width on both sides, so the windows of
    // ascending centres end in ascending order: each position is flagged
    // once, from where the previous window ended, and a tile costs one pass
    // over its list however many of its transfers are critical.
    size_t unflagged = 0;
    for (size_t j = 0; j < m; ++j) {
      if (!critical[list[j]]) continue;
      const size_t hi = std::min(m - 1, j + r);
      for (size_t i = std::max(unflagged, j > r ? j - r : 0); i <= hi; ++i) flags[list[i]] = true;
      unflagged = hi + 1;
    }
  }
  return flags;
}

std::vector<size_t> critical_neighborhood_order(const SchedulingProblem& problem, const RepairGroups& groups,
                                                std::span<const size_t> order, const std::vector<bool>& critical,
                                                bool local) {
  if (problem.pending.size() < 2) return {order.begin(), order.end()};
  const std::vector<bool> neighborhood = critical_neighborhood_flags(problem, order, critical);
  if (std::count(neighborhood.begin(), neighborhood.end(), true) < 2) return {order.begin(), order.end()};
  return repair_order(problem, groups, order, neighborhood, local);
}

std::vector<size_t> critical_neighborhood_order(const SchedulingProblem& problem, const RepairGroups& groups,
                                                const MaterializedSchedule& current, bool local) {
  if (problem.pending.size() < 2) return current.order;
  return critical_neighborhood_order(problem, groups, current.order, critical_chain_flags(current.placements),
                                     local);
}

}  // namespace orvex::codegen
