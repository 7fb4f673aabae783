#include "codegen/reuse/width_selection.h"

#include <algorithm>
#include <utility>

#include "codegen/order/improve.h"
#include "exchange/routes.h"
#include "runtime/log.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using exchange::Topology;

constexpr const char* kTarget = "orvex_codegen::exchange";

// Two destinations belong to one partner pair when their physical identifiers
// agree in every bit but the pair bit; the key is the identifier without it.
constexpr uint16_t pair_key(uint16_t physical) { return physical & static_cast<uint16_t>(~exchange::kPairBit); }

bool aligned_to_item_pair(uint32_t address) { return (address & 7) == 0; }

// The size and source-alignment test that decides whether a transfer is
// worth looking at at all.
bool may_pair(const PendingTransfer& p) {
  return p.width == snapshot::ExchangeItemWidth::Word32 && p.words >= kMinPairedWords && p.words % 2 == 0 &&
         std::all_of(p.source_addresses.begin(), p.source_addresses.end(), aligned_to_item_pair);
}

// Scratch buffers reused across the transfers of one call.
struct Scratch {
  std::vector<std::pair<uint16_t, uint32_t>> keyed;  // (pair key, position in the destination list)
  std::vector<snapshot::ExchangeScheduleDestination> regrouped;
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
    const snapshot::ExchangeScheduleDestination& e0 = p.destinations[scratch.keyed[g].second];
    const snapshot::ExchangeScheduleDestination& e1 = p.destinations[scratch.keyed[g + 1].second];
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
  for (const snapshot::ExchangeScheduleDestination& d : scratch.regrouped) scratch.receivers.push_back(d.tile);
  if (!exchange::paired_multicast(topology, p.source, scratch.receivers, p.words / 2)) return std::nullopt;

  PendingTransfer paired = p;
  paired.width = snapshot::ExchangeItemWidth::Paired64;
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

LoweringResult<ScheduledPending> choose_transfer_widths(uint32_t phase, std::size_t candidates,
                                                        LoweringResult<ScheduledPending>&& ordinary,
                                                        LoweringResult<ScheduledPending>&& paired) {
  if (!paired) {
    ORVEX_EVENT(log::Level::Debug, kTarget, "paired exchange candidate is not encodable", {"phase", phase},
                {"error", paired.error().message()});
    return std::move(ordinary);
  }
  if (!ordinary) {
    ORVEX_EVENT(log::Level::Debug, kTarget, "ordinary exchange candidate is not encodable", {"phase", phase},
                {"error", ordinary.error().message()});
    return std::move(paired);
  }
  const uint32_t ordinary_horizon = ordinary->improved.schedule.horizon;
  const uint32_t paired_horizon = paired->improved.schedule.horizon;
  const bool use_paired = paired_horizon < ordinary_horizon;
  ORVEX_EVENT(log::Level::Info, kTarget, "compared ordinary and paired exchange schedules", {"phase", phase},
              {"candidates", uint64_t{candidates}}, {"ordinary_horizon", ordinary_horizon},
              {"paired_horizon", paired_horizon}, {"use_paired", use_paired});
  // The run's diagnostics cover both searches, the kept one and the other.
  ScheduledPending& kept = use_paired ? *paired : *ordinary;
  kept.improved.add_work_of((use_paired ? *ordinary : *paired).improved);
  return use_paired ? std::move(paired) : std::move(ordinary);
}

LoweringResult<ScheduledPending> select_transfer_widths(uint32_t phase, const Topology& topology,
                                                        std::vector<PendingTransfer>&& pending,
                                                        uint16_t tile_count) {
  LoweringResult<PairedAlternatives> alternatives = paired_transfer_alternatives(pending, topology, tile_count);
  if (!alternatives) return tl::unexpected(std::move(alternatives.error()));
  const std::size_t candidates = static_cast<std::size_t>(
      std::count_if(alternatives->begin(), alternatives->end(), [](const auto& a) { return a.has_value(); }));
  if (candidates == 0) return optimize_owned_pending(topology, std::move(pending), tile_count);

  std::vector<PendingTransfer> paired_set;
  paired_set.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    std::optional<PendingTransfer>& alternative = (*alternatives)[i];
    paired_set.push_back(alternative ? std::move(*alternative) : pending[i]);
  }
  alternatives->clear();

  LoweringResult<ScheduledPending> ordinary = optimize_owned_pending(topology, std::move(pending), tile_count);
  LoweringResult<ScheduledPending> paired = optimize_owned_pending(topology, std::move(paired_set), tile_count);
  return choose_transfer_widths(phase, candidates, std::move(ordinary), std::move(paired));
}

}  // namespace orvex::codegen
