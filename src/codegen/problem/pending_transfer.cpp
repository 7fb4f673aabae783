#include "codegen/problem/pending_transfer.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "exchange/error.h"
#include "exchange/topology.h"

namespace orvex::codegen {

std::vector<uint16_t> PendingTransfer::tiles() const {
  std::vector<uint16_t> out;
  out.reserve(1 + (paired_tile ? 1 : 0) + destinations.size());
  for_each_tile([&](uint16_t tile) { out.push_back(tile); });
  return out;
}

void PendingTransfer::refresh_source_elements() {
  source_elements.clear();
  for (uint32_t address : source_addresses) append_span_memory_elements(address, words, source_elements);
  std::sort(source_elements.begin(), source_elements.end());
  source_elements.erase(std::unique(source_elements.begin(), source_elements.end()), source_elements.end());
}

namespace {

constexpr uint32_t kMaxTransferWords = exchange::ExchangeError::kMaxExchangeCount;
constexpr uint32_t kMinPairedWords = 128;

// Looks up paired partners on the fixed device topology, building the table
// only when the phase has a paired transfer and remembering each answer, since
// one source tile usually sends many paired transfers.
class PartnerLookup {
 public:
  LoweringResult<uint16_t> partner_of(uint16_t tile) {
    if (!topology_) {
      topology_.emplace(exchange::Topology::q940());
      partners_.assign(topology_->tile_count(), std::nullopt);
    }
    if (tile < partners_.size() && partners_[tile]) return *partners_[tile];
    exchange::ExchangeResult<uint16_t> partner = topology_->paired_logical(tile);
    if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
    if (tile < partners_.size()) partners_[tile] = *partner;
    return *partner;
  }

 private:
  std::optional<exchange::Topology> topology_;
  std::vector<std::optional<uint16_t>> partners_;
};

// Checks transfer `i` of `problem` and builds its pending form.
LoweringResult<PendingTransfer> pending_from_transfer(const snapshot::ExchangeScheduleProblem& problem, size_t i,
                                                      uint16_t tile_count, PartnerLookup& partners) {
  const snapshot::ExchangeScheduleTransfer& t = problem.transfers[i];
  const uint32_t phase = problem.phase;
  const bool paired = t.width == snapshot::ExchangeItemWidth::Paired64;

  if (t.source >= tile_count) {
    return invalid_snapshot(
        fmt::format("phase {} transfer {} has source tile {} outside 0..{}", phase, i, t.source, tile_count));
  }
  if (t.words == 0 || t.words > kMaxTransferWords) {
    return invalid_snapshot(fmt::format("phase {} transfer {} has invalid word count {}", phase, i, t.words));
  }
  if (paired && (t.words < kMinPairedWords || t.words % 2 != 0)) {
    return invalid_snapshot(fmt::format("phase {} transfer {} has invalid {}-word paired payload", phase, i, t.words));
  }
  if (t.source_addresses.empty()) {
    return invalid_snapshot(fmt::format("phase {} transfer {} has no source addresses", phase, i));
  }

  // Paired items are 8 bytes and must be 8-byte aligned; words 4-byte aligned.
  const uint32_t alignment_mask = paired ? 7 : 3;
  const uint64_t bytes = uint64_t{t.words} * 4;
  const auto span_overflows = [&](uint32_t address) {
    return uint64_t{address} + bytes > std::numeric_limits<uint32_t>::max();
  };

  for (uint32_t address : t.source_addresses) {
    if ((address & alignment_mask) != 0) {
      return invalid_snapshot(
          fmt::format("phase {} transfer {} has unaligned source address {:#x}", phase, i, address));
    }
    if (span_overflows(address)) return tl::unexpected(ExchangeLoweringError::overflow());
  }

  if (t.destinations.empty()) {
    return invalid_snapshot(fmt::format("phase {} transfer {} has no destinations", phase, i));
  }
  // Destination lists are short; a linear scan of the tiles already seen is
  // cheaper than any set.
  for (size_t k = 0; k < t.destinations.size(); ++k) {
    const snapshot::ExchangeScheduleDestination& d = t.destinations[k];
    const auto invalid_destination = [&] {
      return invalid_snapshot(
          fmt::format("phase {} transfer {} has invalid destination tile {}", phase, i, d.tile));
    };
    if (d.tile >= tile_count) return invalid_destination();
    if (d.tile == t.source) {
      // A tile may send to itself only as one receiver of a plain multicast,
      // and only into other SRAM elements than every source span reads: the
      // element cannot be read and written by the same transfer at once.
      if (paired || t.destinations.size() < 2) return invalid_destination();
      for (uint32_t source_address : t.source_addresses) {
        if (spans_share_effective_memory_element(source_address, t.words, d.address, t.words)) {
          return invalid_destination();
        }
      }
    }
    for (size_t j = 0; j < k; ++j) {
      if (t.destinations[j].tile == d.tile) return invalid_destination();
    }
    if ((d.address & alignment_mask) != 0) {
      return invalid_snapshot(
          fmt::format("phase {} transfer {} has unaligned destination address {:#x}", phase, i, d.address));
    }
    if (span_overflows(d.address)) return tl::unexpected(ExchangeLoweringError::overflow());
  }

  if (i > std::numeric_limits<uint32_t>::max()) return tl::unexpected(ExchangeLoweringError::overflow());

  PendingTransfer pending;
  if (paired) {
    LoweringResult<uint16_t> partner = partners.partner_of(t.source);
    if (!partner) return tl::unexpected(partner.error());
    // The partner is looked up on the whole device; the last tile of an odd
    // tile count has its partner outside the phase and cannot send paired.
    if (*partner >= tile_count) {
      return invalid_snapshot(fmt::format("phase {} transfer {} has paired source tile {} without a partner in 0..{}",
                                          phase, i, t.source, tile_count));
    }
    pending.paired_tile = *partner;
  }
  pending.index = static_cast<uint32_t>(i);
  pending.source = t.source;
  pending.width = t.width;
  pending.words = t.words;
  pending.source_addresses = t.source_addresses;
  pending.destinations = t.destinations;
  pending.refresh_source_elements();
  return pending;
}

}  // namespace

LoweringResult<std::vector<PendingTransfer>> pending_from_problem(const snapshot::ExchangeScheduleProblem& problem,
                                                                  uint16_t tile_count) {
  std::vector<PendingTransfer> pending;
  pending.reserve(problem.transfers.size());
  PartnerLookup partners;
  for (size_t i = 0; i < problem.transfers.size(); ++i) {
    LoweringResult<PendingTransfer> transfer = pending_from_transfer(problem, i, tile_count, partners);
    if (!transfer) return tl::unexpected(std::move(transfer.error()));
    pending.push_back(std::move(*transfer));
  }
  return pending;
}

}  // namespace orvex::codegen
