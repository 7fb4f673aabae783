/*
 * Builds the shared context of a scheduling run in two fallible steps, receive configuration then
 * dependency graph, and passes on the first error.
 */
#include "codegen/problem/phase_context.h"

#include <cassert>
#include <utility>

namespace orvex::codegen {

LoweringResult<PhaseContext> PhaseContext::create(const exchange::Topology& topology,
                                                  std::span<const PendingTransfer> pending, uint16_t tile_count) {
  assert(topology.tile_count() >= tile_count);
  LoweringResult<ReceiveConfiguration> receive = receive_configuration(pending, tile_count);
  if (!receive) return tl::unexpected(std::move(receive.error()));
  // Must come after `receive_configuration`, which returns an error for a destination tile not
  // below `tile_count`; this step only asserts that before indexing by tile.
  LoweringResult<SchedulingProblem> problem = SchedulingProblem::create(pending, tile_count);
  if (!problem) return tl::unexpected(std::move(problem.error()));
  // Placement keeps the routes to several receivers.
  size_t receivers = 0;
  // Transfers with 1, 3 and 2 destinations give 5.
  for (const PendingTransfer& p : pending) {
    if (p.destinations.size() >= 2) receivers += p.destinations.size();
  }
  return PhaseContext{topology, std::move(*receive), std::move(*problem), RouteCache(pending.size(), receivers)};
}

}  // namespace orvex::codegen
