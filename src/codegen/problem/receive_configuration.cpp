#include "codegen/problem/receive_configuration.h"

namespace orvex::codegen {

LoweringResult<ReceiveConfiguration> receive_configuration(std::span<const PendingTransfer> pending,
                                                           uint16_t tile_count) {
  ReceiveConfiguration config;
  config.receive_counts.assign(tile_count, 0);
  config.incoming_bases.assign(tile_count, 0);
  for (const PendingTransfer& t : pending) {
    for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
      if (d.tile >= tile_count) return tl::unexpected(ExchangeLoweringError::invalid_destination());
      ++config.receive_counts[d.tile];
    }
  }
  // A tile counted once has exactly one incoming transfer, so at most one
  // transfer below sets its base; tiles without a base keep 0.
  for (const PendingTransfer& t : pending) {
    if (t.destinations.size() != 1) continue;
    const snapshot::ExchangeScheduleDestination& d = t.destinations.front();
    if (config.receive_counts[d.tile] == 1) config.incoming_bases[d.tile] = d.address;
  }
  return config;
}

}  // namespace orvex::codegen
