#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codegen/order/repair.h"
#include "codegen/problem/scheduling_problem.h"

namespace orvex::codegen {

struct MaterializedSchedule;

// Marks the critical chain of a schedule given its placement records, one
// optional record per transfer with an `end` cycle and an optional
// `predecessor` (the transfer that last used the endpoint binding the
// placement). The chain starts at the placed transfer that ends last, the
// larger index winning ties, and follows `predecessor` links back until a
// transfer has none, has no record, or is already marked (so a loop of links
// cannot trap the walk). Nothing is marked when no transfer is placed.
template <typename Placements>
std::vector<bool> critical_chain_flags(const Placements& placements) {
  const size_t n = std::size(placements);
  std::vector<bool> critical(n, false);
  std::optional<size_t> last;
  uint32_t last_end = 0;
  for (size_t t = 0; t < n; ++t) {
    const auto& record = placements[t];
    if (record && (!last || record->end >= last_end)) {
      last = t;
      last_end = record->end;
    }
  }
  std::optional<size_t> at = last;
  while (at && !critical[*at]) {
    critical[*at] = true;
    const auto& record = placements[*at];
    if (!record || !record->predecessor) break;
    at = static_cast<size_t>(*record->predecessor);
  }
  return critical;
}

// Widens the `critical` transfers into a neighbourhood. Every tile lists the
// transfers that use it (source, paired tile, destinations, a tile named twice
// listing the transfer twice) in `order`; around each critical entry of a list
// of m entries, the floor(sqrt(m)) entries on either side join the
// neighbourhood. Only critical transfers act as centres. The result starts as
// a copy of `critical`.
//
// Requires: `order` holds transfer indices of `problem`, `critical` has one
// flag per transfer.
std::vector<bool> critical_neighborhood_flags(const SchedulingProblem& problem, std::span<const size_t> order,
                                              const std::vector<bool>& critical);

// A candidate order that reshuffles the transfers around a schedule's critical
// chain: the chain (`critical`) is widened with `critical_neighborhood_flags`
// over `order` and the repair ordering rebuilds the whole order favouring the
// neighbourhood, in local or broader mode. Returns `order` unchanged when the
// phase has fewer than two transfers, fewer than two transfers fall into the
// neighbourhood, or the repair gives up. `groups` are the problem's repair
// groups.
std::vector<size_t> critical_neighborhood_order(const SchedulingProblem& problem, const RepairGroups& groups,
                                                std::span<const size_t> order, const std::vector<bool>& critical,
                                                bool local);

// The candidate order around the critical chain of `current`, a schedule of
// `problem` (see above). Never fails; an unchanged result equals
// `current.order`.
std::vector<size_t> critical_neighborhood_order(const SchedulingProblem& problem, const RepairGroups& groups,
                                                const MaterializedSchedule& current, bool local);

}  // namespace orvex::codegen
