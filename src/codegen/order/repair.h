#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "codegen/problem/scheduling_problem.h"

namespace orvex::codegen {

// The rating of one ready transfer in the repair ordering. Fields are compared
// in declaration order, the first difference deciding; a value is greater
// (better) when its bucket is earlier, it can start earlier, it continues more
// receive streams, it lies in the neighbourhood, it touches more remaining
// load, and finally when it comes earlier in the current order.
struct RepairReady {
  size_t lead_bucket = 0;         // the bucket in local mode, 0 in broader mode; smaller is better
  uint32_t start = 0;             // earliest cycle at which all endpoints are free; smaller is better
  size_t bucket = 0;              // position / bucket width; smaller is better
  size_t continued_receives = 0;  // destinations continuing their tile's receive stream; larger is better
  bool in_neighborhood = false;   // the neighbourhood flag; true is better
  uint64_t remaining_load = 0;    // remaining load over the transfer's tiles; larger is better
  size_t position = 0;            // position in the current order; smaller is better
  size_t transfer = 0;            // transfer index; smaller is better

  friend std::strong_ordering operator<=>(const RepairReady& a, const RepairReady& b);
  friend bool operator==(const RepairReady&, const RepairReady&) = default;
};

// The simulated phase of one repair ordering: each tile sends one transfer at
// a time and receives one at a time, and may do both at once. A transfer
// occupies its source (and paired) tile as sender and every destination tile
// as receiver for its item count in cycles. Latencies, instruction timing and
// memory conflicts are left to materialisation.
//
// Requires: `order` is a permutation of the problem's transfers and
// `neighborhood` has one flag per transfer. The problem must outlive the state.
struct RepairState {
  RepairState(const SchedulingProblem& problem, std::span<const size_t> order, const std::vector<bool>& neighborhood,
              bool local);

  const SchedulingProblem* problem;
  std::vector<bool> neighborhood;      // per transfer: favoured among equals
  bool local;                          // buckets lead the rating, so transfers stay near their bucket
  size_t bucket_width;                 // floor(sqrt(n)), at least 1
  std::vector<size_t> position;        // per transfer: its index in the current order
  std::vector<uint32_t> send_free;     // per tile: cycle from which it can send
  std::vector<uint32_t> receive_free;  // per tile: cycle from which it can receive
  // Per tile: the byte address just past the last receive committed on it,
  // absent before the first and when that address would leave 32 bits.
  std::vector<std::optional<uint32_t>> next_receive_address;
  std::vector<uint64_t> remaining_load;  // per tile: endpoint load not yet committed

  size_t bucket(size_t transfer) const { return position[transfer] / bucket_width; }

  // The rating of `transfer` that does not depend on the simulation: its own
  // bucket (as `lead_bucket` too), neighbourhood flag, position and index,
  // with `start`, `continued_receives` and `remaining_load` 0. Orders the
  // ready transfers of a group.
  RepairReady static_key(size_t transfer) const;

  // Occupies the endpoints of `transfer` from `start` for its item count and
  // moves the receive streams and remaining load on. Returns false, leaving
  // the state partly advanced, when a cycle or an address leaves 32 bits.
  bool commit(size_t transfer, uint32_t start);
};

// Rates ready `transfer` against the current simulation, with `lead_bucket`
// equal to its bucket (the caller clears it in broader mode).
RepairReady repair_ready(size_t transfer, const RepairState& state);

// The transfers sharing one endpoint signature (source tile, paired tile,
// sorted destination tiles). They compete through one candidate at a time.
struct RepairGroup {
  // Static keys of the group's transfers that are ready and not committed.
  std::set<RepairReady> ready;
  // Per destination (tile, byte address) used by the group: its transfers
  // with that destination, ascending. Fixed after set-up.
  std::map<std::pair<uint16_t, uint32_t>, std::vector<size_t>> by_destination;
  // Changes whenever `ready` changes through a commit or release, which makes
  // every queued candidate of the group made before stale.
  size_t stamp = 0;

  // The group's candidate: its head (the greatest static key), unless a ready
  // transfer of the same bucket that resumes a destination tile's receive
  // stream exactly where its last receive ended rates at least as well.
  // Nothing when no transfer of the group is ready.
  std::optional<RepairReady> best(const RepairState& state) const;
};

// Queue removals the broader mode may spend on `transfers` transfers before
// it gives up: max(8 n, 65536).
size_t broader_repair_budget(size_t transfers);

// Builds a new order of the problem's transfers by simulating the phase and
// committing, one at a time, the best-rated ready candidate (see
// `RepairReady`). `neighborhood` marks the transfers to favour among equals;
// `local` keeps transfers within or near their bucket of about sqrt(n)
// positions of `current_order`, while the broader mode lets the earliest start
// lead and has a work budget.
//
// Requires: `current_order` is a permutation of the problem's transfers and
// `neighborhood` has one flag per transfer. Never fails: when the queue work
// budget runs out, arithmetic leaves 32 bits, or some transfer never becomes
// ready, returns `current_order` unchanged.
std::vector<size_t> repair_order(const SchedulingProblem& problem, std::span<const size_t> current_order,
                                 const std::vector<bool>& neighborhood, bool local);

}  // namespace orvex::codegen
