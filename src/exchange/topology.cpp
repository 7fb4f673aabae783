#include "exchange/topology.h"

#include <bitset>
#include <memory>

namespace orvex::exchange {

ExchangeResult<Topology> Topology::create(std::vector<uint16_t> physical) {
  if (physical.empty()) return tl::unexpected(ExchangeError::receiver_set());
  // One bit per possible identifier; 8 KiB, so kept off the stack.
  auto seen = std::make_unique<std::bitset<65536>>();
  for (uint16_t id : physical) {
    if (seen->test(id)) return tl::unexpected(ExchangeError::receiver_set());
    seen->set(id);
  }
  return Topology(std::move(physical));
}

Topology Topology::q940() {
  std::vector<uint16_t> physical(kQ940TileCount);
  for (uint16_t e = 0; e < kQ940TileCount; ++e) physical[e] = q940_physical(e);
  return Topology(std::move(physical));
}

ExchangeResult<Topology> Topology::q940_prefix(std::size_t tile_count) {
  if (tile_count > kQ940TileCount) return tl::unexpected(ExchangeError::tile(kQ940TileCount));
  std::vector<uint16_t> physical(tile_count);
  for (std::size_t e = 0; e < tile_count; ++e) physical[e] = q940_physical(static_cast<uint16_t>(e));
  return create(std::move(physical));
}

ExchangeResult<uint16_t> Topology::checked_physical(uint16_t logical) const {
  if (!contains(logical)) return tl::unexpected(ExchangeError::tile(logical));
  return physical_[logical];
}

ExchangeResult<uint16_t> Topology::paired_logical(uint16_t logical) const {
  if (!contains(logical)) return tl::unexpected(ExchangeError::tile(logical));
  const uint16_t partner = physical_[logical] ^ kPairBit;
  for (std::size_t i = 0; i < physical_.size(); ++i) {
    if (physical_[i] == partner) return static_cast<uint16_t>(i);
  }
  return tl::unexpected(ExchangeError::tile(logical));
}

}  // namespace orvex::exchange
