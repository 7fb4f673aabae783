#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/scheduling_problem.h"

namespace orvex::codegen {

// Orders a phase made only of point-to-point transfers as a sequence of waves.
// In each wave no tile sends twice and no tile receives twice, and the wave is
// as large as the transfers that are ready (all predecessors already ordered)
// allow: it is a maximum matching between sender and receiver tiles. Among
// equally large choices the wave keeps to the current schedule's placement
// order, the only part of the current schedule the ordering reads.
//
// Returns the new order (every transfer index once), or nothing when the
// phase is not suited: fewer than two transfers, a transfer with other than
// one destination, traffic so skewed that one tile sends or receives more than
// twice its fair share, a transfer of zero words or a paired transfer with an
// odd word count, or predecessor lists that leave some transfer never ready.
// Declining is not an error.
// Requires: every index in `placement_order` is below the transfer count,
// none twice (asserted).
std::optional<std::vector<size_t>> point_to_point_matching_wave_order(const SchedulingProblem& problem,
                                                                      std::span<const size_t> placement_order);

// Working state of one wave's maximum matching between sender and receiver
// tiles. All per-tile tables have one entry per tile.
struct WaveMatching {
  // The layer value of a tile the layered search has not reached.
  static constexpr size_t kUnreached = static_cast<size_t>(-1);

  // Per sender tile: the transfers it may send in this wave, at most one per
  // receiver tile, earliest in the current schedule first.
  std::vector<std::vector<size_t>> candidates;
  // Per sender tile: the transfer matched to it.
  std::vector<std::optional<size_t>> transfer_of_sender;
  // Per receiver tile: the sender tile matched to it.
  std::vector<std::optional<uint16_t>> sender_of_receiver;
  // Per sender tile: its layer in the current breadth-first layering.
  std::vector<size_t> layer;
};

// One depth-first augmenting step of the layered matching search: tries to
// match `sender` through its candidate list, in list order. A candidate whose
// receiver is free is taken at once; one whose receiver is held by sender `v`
// is taken when `v` lies exactly one layer deeper and can itself be matched
// anew, recursively. Taking a candidate matches it to `sender` and `sender` to
// its receiver. When nothing can be taken, `sender` is marked unreached so
// that no later step of the same phase tries it again.
//
// Requires: `sender` has a layer; every candidate has exactly one destination,
// whose tile is the receiver. Returns whether the matching grew through
// `sender`.
bool augment_ready_matching(uint16_t sender, std::span<const PendingTransfer> transfers, WaveMatching& matching);

}  // namespace orvex::codegen
