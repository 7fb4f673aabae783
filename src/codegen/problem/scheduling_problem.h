#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codegen/error.h"
#include "codegen/problem/pending_transfer.h"

namespace orvex::codegen {

// The working model of one phase: its pending transfers, the order that
// memory hazards on each tile impose between them, and each tile's endpoint
// load. Built once per scheduling run and read-only afterwards.
//
// Dependencies are byte-exact: a read waits for the last earlier write of any
// byte it reads, a write waits for the last earlier write of any byte it
// overwrites and for every read of those bytes since that write. Disjoint byte
// ranges never depend on each other, even inside one SRAM element (element
// sharing is a placement-time rule). Accesses of one transfer never depend on
// each other.
//
// Invariants:
//  - every edge goes from a smaller to a larger transfer index, so snapshot
//    order is a topological order and the graph is acyclic;
//  - `predecessors[t]` and `successors[t]` are ascending without duplicates,
//    and t is in `successors[p]` exactly when p is in `predecessors[t]`.
// The problem borrows the pending transfers: they must outlive it.
struct SchedulingProblem {
  // Per transfer: the transfers that must finish before it may start.
  std::vector<std::vector<size_t>> predecessors;
  // Per transfer: the transfers that wait for it.
  std::vector<std::vector<size_t>> successors;
  // Per tile: the item counts of all transfers whose tile sequence
  // (`PendingTransfer::for_each_tile`) names the tile, once per occurrence.
  std::vector<uint64_t> endpoint_load;
  // The phase's transfers in snapshot order (borrowed).
  std::span<const PendingTransfer> pending;
  // Number of logical tiles of the phase.
  uint16_t tile_count = 0;

  // Builds the problem for `pending` on `tile_count` tiles with one sweep over
  // the elementary byte segments of each tile, never comparing transfers
  // pairwise. Requires: every tile named by a transfer is below `tile_count`
  // (true for transfers made by `pending_from_problem`; asserted). Never fails
  // for such transfers; the error result exists for the caller's uniformity.
  static LoweringResult<SchedulingProblem> create(std::span<const PendingTransfer> pending, uint16_t tile_count);
};

}  // namespace orvex::codegen
