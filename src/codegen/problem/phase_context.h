#pragma once

#include <cstdint>
#include <span>

#include "codegen/error.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/receive_configuration.h"
#include "codegen/problem/route_cache.h"
#include "codegen/problem/scheduling_problem.h"
#include "exchange/topology.h"

namespace orvex::codegen {

// Everything the stages of one scheduling run of a phase read and nobody
// changes: the fabric, the phase's pending transfers with their dependency
// graph and endpoint loads, and the receive configuration. Built once per
// scheduling call and handed by const reference to the greedy scheduler,
// every placement, the ordered materialisation, the improvement search, the
// recipe replay and each candidate of the width selection.
//
// The one thing that fills in as the run goes is `routes`, the cache of the
// transfers' routes: placement keeps a multicast route there the first time
// it chooses it, and what it keeps is what choosing the route again would
// give, so the cache changes no result.
//
// Borrows the topology and the pending transfers (through `problem`): both
// must outlive the context. Copying copies the receive configuration, the
// dependency graph and the kept routes.
struct PhaseContext {
  const exchange::Topology& topology;
  ReceiveConfiguration receive;  // of `problem.pending`
  SchedulingProblem problem;     // the pending transfers, their dependencies and the tile count
  mutable RouteCache routes;     // of `problem.pending`, kept as placement chooses them

  // The context of `pending` on the first `tile_count` tiles of `topology`.
  // Fails with `InvalidDestination` when a destination tile is not below
  // `tile_count` (never for transfers made by `pending_from_problem`).
  // Requires: `topology` has at least `tile_count` tiles.
  static LoweringResult<PhaseContext> create(const exchange::Topology& topology,
                                             std::span<const PendingTransfer> pending, uint16_t tile_count);

  std::span<const PendingTransfer> pending() const { return problem.pending; }
  uint16_t tile_count() const { return problem.tile_count; }
};

}  // namespace orvex::codegen
