#include "exchange/topology.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <utility>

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
  if (!contains(logical) || partner_[logical] < 0) return tl::unexpected(ExchangeError::tile(logical));
  return static_cast<uint16_t>(partner_[logical]);
}

Topology::Topology(std::vector<uint16_t> physical) : physical_(std::move(physical)), partner_(physical_.size(), -1) {
  // Identifiers are unique, so the partner of a tile is the one tile whose
  // identifier differs from its own in the pair bit only; found by binary
  // search over the identifiers in ascending order.
  std::vector<std::pair<uint16_t, uint32_t>> by_id(physical_.size());
  for (std::size_t i = 0; i < physical_.size(); ++i) by_id[i] = {physical_[i], static_cast<uint32_t>(i)};
  std::sort(by_id.begin(), by_id.end());
  for (std::size_t i = 0; i < physical_.size(); ++i) {
    const uint16_t wanted = physical_[i] ^ kPairBit;
    const auto found = std::lower_bound(by_id.begin(), by_id.end(), std::pair<uint16_t, uint32_t>(wanted, 0));
    if (found != by_id.end() && found->first == wanted) partner_[i] = static_cast<int32_t>(found->second);
  }
}

}  // namespace orvex::exchange
