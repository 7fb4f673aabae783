#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "codegen/problem/scheduling_problem.h"

namespace orvex::codegen {

// The transfers of a phase grouped by endpoint signature (source tile, paired
// tile, sorted destination tiles), with every group's destinations: what the
// repair ordering derives from the transfers alone. Made once per phase and
// shared by all repair orderings of it; the grouping is built on first use,
// so a phase that never needs it does not pay for it.
//
// Borrows `pending`, which must outlive it.
class RepairGroups {
 public:
  explicit RepairGroups(std::span<const PendingTransfer> pending) : pending_(pending) {}

  struct Data;
  const Data& data() const;

 private:
  std::span<const PendingTransfer> pending_;
  mutable std::shared_ptr<const Data> data_;
};

// Builds a new order of the problem's transfers by simulating the phase and
// committing, one at a time, the best-rated ready transfer.
//
// The simulation: each tile sends one transfer at a time and receives one at a
// time, and may do both at once. A transfer occupies its source (and paired)
// tile as sender and every destination tile as receiver for its item count in
// cycles, starting when all of them are free; it becomes ready when all its
// predecessors are committed. Latencies, instruction timing and memory
// conflicts are left to materialisation.
//
// The rating of a ready transfer, compared field by field, the first
// difference deciding: in `local` mode an earlier bucket (a run of
// floor(sqrt(n)) consecutive positions of `current_order`); an earlier start;
// an earlier bucket; more destinations continuing their tile's receive stream
// (writing exactly where the last receive committed on that tile ended); being
// marked in `neighborhood`; more remaining (uncommitted) load on its tiles; an
// earlier position in `current_order`. Transfers sharing source, paired tile
// and destination tiles compete through one candidate at a time: the group's
// best static rating (bucket, neighbourhood, position), unless a transfer of
// the same bucket continuing a receive stream of that candidate's tiles rates
// at least as well. So `local` keeps transfers within or near their bucket,
// while the broader mode lets the earliest start lead and has a work budget of
// max(8 n, 65536) queue removals.
//
// Requires: `current_order` is a permutation of the problem's transfers,
// `neighborhood` has one flag per transfer and `groups` was built from
// `problem.pending`. Never fails: when the broader
// mode's budget runs out, a cycle or a transfer's byte count leaves 32 bits, or
// some transfer never becomes ready, returns `current_order` unchanged. Logs
// "finished exchange repair ordering" or "broader exchange repair reached its
// queue-work budget" at debug level.
std::vector<size_t> repair_order(const SchedulingProblem& problem, const RepairGroups& groups,
                                 std::span<const size_t> current_order, const std::vector<bool>& neighborhood,
                                 bool local);

// The same, grouping the problem's transfers first.
std::vector<size_t> repair_order(const SchedulingProblem& problem, std::span<const size_t> current_order,
                                 const std::vector<bool>& neighborhood, bool local);

}  // namespace orvex::codegen
