#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codegen/error.h"
#include "codegen/problem/pending_transfer.h"

namespace orvex::codegen {

// How the tiles of a phase receive. A tile that receives exactly one transfer,
// and that transfer has no other receiver, can be preconfigured with the
// address where the data arrives (its incoming base) and then takes the
// point-to-point form instead of being sent the address.
struct ReceiveConfiguration {
  // Per tile: the destination address of its only incoming transfer when the
  // tile receives exactly one transfer and that transfer has one destination;
  // 0 otherwise.
  std::vector<uint32_t> incoming_bases;
  // Per tile: how many destination entries, over all transfers, name the tile.
  std::vector<uint64_t> receive_counts;

  friend bool operator==(const ReceiveConfiguration&, const ReceiveConfiguration&) = default;
};

// Computes the receive configuration of `pending` for `tile_count` tiles.
// Fails with `InvalidDestination` when a destination tile is not below
// `tile_count`.
LoweringResult<ReceiveConfiguration> receive_configuration(std::span<const PendingTransfer> pending,
                                                           uint16_t tile_count);

}  // namespace orvex::codegen
