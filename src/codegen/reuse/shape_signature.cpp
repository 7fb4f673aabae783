/*
 * Hashes the tile count and the transfers' sizes and endpoints into one key, with source addresses
 * entering through their number alone.
 */
#include "codegen/reuse/shape_signature.h"

#include "runtime/siphash.h"

namespace orvex::codegen {

uint64_t shape_signature(std::span<const PendingTransfer> pending, uint16_t tile_count) {
  runtime::SipHasher13 hasher;
  hasher.write_u16(tile_count);
  hasher.write_u64(pending.size());
  for (const PendingTransfer& transfer : pending) {
    hasher.write_u16(transfer.source);
    hasher.write_u32(transfer.words);
    hasher.write_u64(transfer.source_addresses.size());
    // The count ahead of the tiles marks where the list ends.
    hasher.write_u64(transfer.destinations.size());
    for (const snapshot::ExchangeScheduleDestination& destination : transfer.destinations) hasher.write_u16(destination.tile);
  }
  return hasher.finish();
}

}  // namespace orvex::codegen
