#include "codegen/width_selection.h"

#include <algorithm>
#include <utility>

#include "exchange/routes.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using exchange::Topology;

// Smallest paired payload in words: 64 items of two words.
constexpr uint32_t kMinPairedWords = 128;

// Two destinations belong to one partner pair when their physical identifiers
// agree in every bit but the pair bit; the key is the identifier without it.
constexpr uint16_t pair_key(uint16_t physical) { return physical & static_cast<uint16_t>(~exchange::kPairBit); }

bool aligned_to_item_pair(uint32_t address) { return (address & 7) == 0; }

// The size and source-alignment test that decides whether a transfer is
// worth looking at at all.
bool may_pair(const PendingTransfer& p) {
  return p.width == ExchangeItemWidth::Word32 && p.words >= kMinPairedWords && p.words % 2 == 0 &&
         std::all_of(p.source_addresses.begin(), p.source_addresses.end(), aligned_to_item_pair);
}

// Scratch buffers reused across the transfers of one call.
struct Scratch {
  std::vector<std::pair<uint16_t, uint32_t>> keyed;  // (pair key, position in the destination list)
  std::vector<ExchangeScheduleDestination> regrouped;
  std::vector<uint16_t> receivers;
};

// The paired form of `p` (which passed `may_pair`) on `topology`, nothing
// when it has none, or the fabric error that ends the whole computation.
exchange::ExchangeResult<std::optional<PendingTransfer>> paired_form(const PendingTransfer& p,
                                                                     const Topology& topology,
                                                                     uint16_t tile_count, Scratch& scratch) {
  // A source outside the topology is an error; one that merely lacks a
  // partner (the last tile of an odd prefix) simply cannot pair.
  if (!topology.contains(p.source)) return tl::unexpected(ExchangeError::tile(p.source));
  const exchange::ExchangeResult<uint16_t> partner = topology.paired_logical(p.source);
  if (!partner) return std::nullopt;
  const uint16_t s = *partner;
  if (s >= tile_count) return std::nullopt;

  scratch.keyed.clear();
  for (uint32_t i = 0; i < p.destinations.size(); ++i) {
    const uint16_t tile = p.destinations[i].tile;
    if (!topology.contains(tile)) return tl::unexpected(ExchangeError::tile(tile));
    scratch.keyed.emplace_back(pair_key(topology.physical(tile)), i);
  }
  // Ascending pair key; within a pair the destinations keep their order.
  std::sort(scratch.keyed.begin(), scratch.keyed.end());

  scratch.regrouped.clear();
  for (size_t g = 0; g < scratch.keyed.size();) {
    size_t end = g;
    while (end < scratch.keyed.size() && scratch.keyed[end].first == scratch.keyed[g].first) ++end;
    if (end - g != 2) return std::nullopt;
    const ExchangeScheduleDestination& e0 = p.destinations[scratch.keyed[g].second];
    const ExchangeScheduleDestination& e1 = p.destinations[scratch.keyed[g + 1].second];
    // Physical identifiers are unique within a topology, and two tiles with
    // one pair key differ only in the pair bit: e1 is e0's partner exactly
    // when the two entries name different tiles.
    if (e0.tile == e1.tile) return std::nullopt;
    if (e0.tile == s || e1.tile == s) return std::nullopt;
    if (!aligned_to_item_pair(e0.address) || e0.address != e1.address) return std::nullopt;
    scratch.regrouped.push_back(e0);
    scratch.regrouped.push_back(e1);
    g = end;
  }

  // The topology has the last word on whether the pairs can be served; the
  // route is rebuilt at placement.
  scratch.receivers.clear();
  for (const ExchangeScheduleDestination& d : scratch.regrouped) scratch.receivers.push_back(d.tile);
  if (!exchange::paired_multicast(topology, p.source, scratch.receivers, p.words / 2)) return std::nullopt;

  PendingTransfer paired = p;
  paired.width = ExchangeItemWidth::Paired64;
  paired.paired_tile = s;
  paired.destinations.assign(scratch.regrouped.begin(), scratch.regrouped.end());
  return std::optional<PendingTransfer>(std::move(paired));
}

}  // namespace

LoweringResult<PairedAlternatives> paired_transfer_alternatives(std::span<const PendingTransfer> pending,
                                                                const Topology& topology, uint16_t tile_count) {
  PairedAlternatives alternatives;
  alternatives.reserve(pending.size());
  Scratch scratch;
  for (const PendingTransfer& p : pending) {
    if (!may_pair(p)) {
      alternatives.emplace_back();
      continue;
    }
    exchange::ExchangeResult<std::optional<PendingTransfer>> form = paired_form(p, topology, tile_count, scratch);
    if (!form) return tl::unexpected(ExchangeLoweringError(form.error()));
    alternatives.push_back(std::move(*form));
  }
  return alternatives;
}

}  // namespace orvex::codegen
