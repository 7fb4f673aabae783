#include "codegen/problem/pending_transfer.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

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
  // Spans taken in address order touch their elements in element order, so
  // each span adds only the elements past the last one added: the list is
  // built sorted and without repetition, and costs nothing per address beyond
  // the elements themselves. Addresses are sorted on a copy only when the
  // Repeat iterations are not already in ascending order.
  std::vector<uint32_t> sorted;
  std::span<const uint32_t> starts = source_addresses;
  if (!std::is_sorted(starts.begin(), starts.end())) {
    sorted.assign(starts.begin(), starts.end());
    std::sort(sorted.begin(), sorted.end());
    starts = sorted;
  }
  for (uint32_t address : starts) {
    const std::optional<MemoryElementRange> span = span_element_range(address, words);
    if (!span) continue;
    ExchangeMemoryElement element = span->first;
    if (!source_elements.empty() && element <= source_elements.back()) {
      if (span->last <= source_elements.back()) continue;
      element = next_memory_element(source_elements.back());
    }
    for (;; element = next_memory_element(element)) {
      source_elements.push_back(element);
      if (element == span->last) break;
    }
  }
}

uint32_t address_alignment(snapshot::ExchangeItemWidth width) {
  // Paired items are 8 bytes and must be 8-byte aligned; words 4-byte aligned.
  return width == snapshot::ExchangeItemWidth::Paired64 ? 8 : 4;
}

bool span_fits_memory(uint32_t address, uint32_t words) {
  return uint64_t{address} + uint64_t{words} * 4 <= std::numeric_limits<uint32_t>::max();
}

namespace {

constexpr uint32_t kMaxTransferWords = exchange::ExchangeError::kMaxExchangeCount;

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

// Tiles already named by the destinations of the transfer being checked: a
// tile is named when its stamp is the transfer's, so the check of a transfer
// costs time linear in its destinations and nothing is cleared between
// transfers.
class DestinationTiles {
 public:
  explicit DestinationTiles(uint16_t tile_count) : stamps_(tile_count, 0) {}

  // Starts the destinations of transfer `i`.
  void start(size_t i) { stamp_ = uint64_t{i} + 1; }

  // Names `tile`; false when the transfer named it before. Requires:
  // tile < tile_count.
  bool name(uint16_t tile) {
    if (stamps_[tile] == stamp_) return false;
    stamps_[tile] = stamp_;
    return true;
  }

 private:
  std::vector<uint64_t> stamps_;
  uint64_t stamp_ = 0;
};

// What the checks of one phase's transfers share.
struct TransferChecks {
  PartnerLookup partners;
  DestinationTiles destinations;
};

// Checks transfer `i` of `problem` and builds its pending form.
LoweringResult<PendingTransfer> pending_from_transfer(const snapshot::ExchangeScheduleProblem& problem, size_t i,
                                                      uint16_t tile_count, TransferChecks& checks) {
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

  const uint32_t alignment_mask = address_alignment(t.width) - 1;
  const auto span_overflows = [&](uint32_t address) { return !span_fits_memory(address, t.words); };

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
  checks.destinations.start(i);
  for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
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
    if (!checks.destinations.name(d.tile)) return invalid_destination();
    if ((d.address & alignment_mask) != 0) {
      return invalid_snapshot(
          fmt::format("phase {} transfer {} has unaligned destination address {:#x}", phase, i, d.address));
    }
    if (span_overflows(d.address)) return tl::unexpected(ExchangeLoweringError::overflow());
  }

  if (i > std::numeric_limits<uint32_t>::max()) return tl::unexpected(ExchangeLoweringError::overflow());

  PendingTransfer pending;
  if (paired) {
    LoweringResult<uint16_t> partner = checks.partners.partner_of(t.source);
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
  TransferChecks checks{PartnerLookup(), DestinationTiles(tile_count)};
  for (size_t i = 0; i < problem.transfers.size(); ++i) {
    LoweringResult<PendingTransfer> transfer = pending_from_transfer(problem, i, tile_count, checks);
    if (!transfer) return tl::unexpected(std::move(transfer.error()));
    pending.push_back(std::move(*transfer));
  }
  return pending;
}

}  // namespace orvex::codegen
