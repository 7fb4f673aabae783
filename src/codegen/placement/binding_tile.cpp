/*
 * Picks the endpoint of a transfer that becomes free last and returns it with its send or receive
 * frontier.
 */
#include "codegen/placement/binding_tile.h"

namespace orvex::codegen {

PlacementBinding binding_tile(const PendingTransfer& p, std::span<const TileFree> tile_free,
                              const EndpointFrontier& frontier, uint32_t ready_cycle) {
  uint16_t binding = p.source;
  uint32_t binding_cycle = tile_free[p.source].send_free;
  const auto consider = [&](uint16_t tile, uint32_t cycle) {
    // Ties go to the lower tile: source 5 and destination 3, both free at 40, give 3.
    if (cycle > binding_cycle || (cycle == binding_cycle && tile <= binding)) {
      binding = tile;
      binding_cycle = cycle;
    }
  };
  if (p.paired_tile) consider(*p.paired_tile, tile_free[*p.paired_tile].send_free);
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) consider(d.tile, tile_free[d.tile].receive_free);
  // A `ready_cycle` beyond every free cycle means no endpoint is the limit, so the source stands
  // in.
  if (ready_cycle > binding_cycle) binding = p.source;
  const bool binds_send_side = binding == p.source || (p.paired_tile && binding == *p.paired_tile);
  return PlacementBinding{binding, binds_send_side ? frontier[binding].send : frontier[binding].receive};
}

}  // namespace orvex::codegen
