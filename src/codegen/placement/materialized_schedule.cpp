#include "codegen/placement/materialized_schedule.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <type_traits>

#include "exchange/earliest_offset.h"

namespace orvex::codegen {
namespace {

constexpr uint64_t kMinValidationBudget = uint64_t{1} << 29;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// How many transfers each tile sends, receives and idles for as a partner.
struct TileDegrees {
  std::vector<uint64_t> sends;
  std::vector<uint64_t> receives;
  std::vector<uint64_t> partners;
};

TileDegrees tile_degrees(uint16_t tile_count, std::span<const PendingTransfer> pending) {
  TileDegrees d{std::vector<uint64_t>(tile_count), std::vector<uint64_t>(tile_count),
                std::vector<uint64_t>(tile_count)};
  for (const PendingTransfer& p : pending) {
    if (p.source < tile_count) ++d.sends[p.source];
    if (p.paired_tile && *p.paired_tile < tile_count) ++d.partners[*p.paired_tile];
    for (const snapshot::ExchangeScheduleDestination& dest : p.destinations) {
      if (dest.tile < tile_count) ++d.receives[dest.tile];
    }
  }
  return d;
}

uint64_t validation_budget(const TileDegrees& degrees) {
  uint64_t sum = 0;
  for (size_t tile = 0; tile < degrees.sends.size(); ++tile) {
    const uint64_t s = degrees.sends[tile];
    const uint64_t r = degrees.receives[tile];
    const uint64_t degree = saturating_add(s, r);
    const uint64_t weight = saturating_add(saturating_add(s, 1), saturating_mul(3, r));
    sum = saturating_add(sum, saturating_mul(degree, weight));
  }
  return std::max(kMinValidationBudget, saturating_mul(4, sum));
}

// The guarantees of `pending_from_problem` (and of the paired forms made
// from its transfers) that placement relies on: a non-empty payload with
// source elements, an even word count for `Paired64`, every tile inside the
// phase, a position that fits 32 bits, and a destination on the source tile
// only as one receiver of a `Word32` multicast whose span shares no element
// with any source span.
void assert_placeable([[maybe_unused]] const PendingTransfer& p, [[maybe_unused]] size_t transfer,
                      [[maybe_unused]] uint16_t tile_count) {
#ifndef NDEBUG
  const bool paired = p.width == snapshot::ExchangeItemWidth::Paired64;
  assert(transfer <= std::numeric_limits<uint32_t>::max());
  assert(p.words != 0 && !p.source_elements.empty() && !p.source_addresses.empty());
  assert(!paired || (p.words % 2 == 0 && p.paired_tile && *p.paired_tile < tile_count));
  assert(p.source < tile_count);
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) {
    assert(d.tile < tile_count);
    if (d.tile != p.source) continue;
    assert(!paired && p.destinations.size() > 1 && "loopback only into a Word32 multicast");
    for (const ExchangeMemoryElement& e : span_memory_elements(d.address, p.words)) {
      assert(!std::binary_search(p.source_elements.begin(), p.source_elements.end(), e) &&
             "multicast loopback requires separate source and destination memory elements");
    }
  }
#endif
}

// `route` carrying `p`, as the fabric places it; a view of `route`'s lists.
exchange::TransferRoute transfer_route(const PendingTransfer& p, const ChosenRoute& route) {
  return exchange::TransferRoute{.sender = p.source,
                                 .partners = route.partner_tiles(),
                                 .receivers = route.receivers,
                                 .sender_row = route.sender_row,
                                 .receiver_rows = route.receiver_rows,
                                 .items = p.item_count(),
                                 .receiver_timings = route.receiver_timings,
                                 .sender_timing = nullptr};
}

}  // namespace

MaterializedSchedule MaterializedSchedule::create(uint16_t tile_count, std::span<const PendingTransfer> pending) {
  const TileDegrees degrees = tile_degrees(tile_count, pending);
  MaterializedSchedule s{
      .builder = exchange::PhaseProgramBuilder::create(tile_count).with_validation_budget(validation_budget(degrees)),
      .tile_free = std::vector<TileFree>(tile_count),
      .memory = std::vector<TileMemorySchedule>(tile_count),
      .activities = std::vector<std::vector<ExchangeActivity>>(tile_count),
      .order = {},
      .placements = std::vector<std::optional<TransferPlacement>>(pending.size()),
      .horizon = 0,
      .finished = std::nullopt,
      .buffers = {},
  };
  s.order.reserve(pending.size());
  // Every list grows to a size known now: reserve it once.
  for (uint16_t tile = 0; tile < tile_count; ++tile) {
    s.activities[tile].reserve(degrees.sends[tile] + degrees.receives[tile] + degrees.partners[tile]);
    s.memory[tile].sends.reserve(degrees.sends[tile]);
    s.memory[tile].receives.reserve(degrees.receives[tile]);
  }
  return s;
}

LoweringResult<uint32_t> MaterializedSchedule::append(const PhaseContext& context, size_t transfer,
                                                      uint32_t ready_cycle, bool incremental,
                                                      EndpointFrontier& frontier) {
  assert(transfer < context.pending().size());
  const PendingTransfer& p = context.pending()[transfer];
  assert_placeable(p, transfer, context.tile_count());
  assert(frontier.size() == tile_free.size() && tile_free.size() == context.tile_count());
  assert(!finished && "a finished schedule does not grow");

  const PlacementBinding binding = binding_tile(p, tile_free, frontier, ready_cycle);
  LoweringResult<ChosenRoute> route = route_of(context, transfer, buffers.route);
  if (!route) return tl::unexpected(std::move(route.error()));
  return place_conflict_free(transfer, p, *route, binding, ready_cycle, incremental, frontier);
}

LoweringResult<exchange::FoundPlacement> MaterializedSchedule::conflict_free_offset(
    const PendingTransfer& p, const ChosenRoute& route, const exchange::TransferRoute& transfer, uint32_t ready_cycle,
    bool incremental) {
  std::vector<MemoryElementRange>& destination_spans = buffers.destination_spans;
  destination_spans.clear();
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) {
    // Destination spans of a transfer that passed the conversion are never
    // empty.
    const std::optional<MemoryElementRange> range = span_element_range(d.address, p.words);
    assert(range.has_value());
    destination_spans.push_back(*range);
  }
  // Sends and receives start no earlier than the offset they are placed at,
  // so accesses that share an element with this transfer can delay it only
  // when they end after the offset; the timing is needed only then.
  uint32_t latest_conflict_end = latest_receive_end_touching(memory[p.source], p.source_elements);
  for (size_t i = 0; i < route.receivers.size(); ++i) {
    latest_conflict_end =
        std::max(latest_conflict_end, latest_send_end_touching(memory[route.receivers[i]], destination_spans[i]));
  }
  uint32_t candidate = ready_cycle;
  for (;;) {
    auto found = incremental ? exchange::earliest_transfer_offset(builder, transfer, candidate)
                             : exchange::earliest_transfer_offset_deferred(builder, transfer, candidate);
    if (!found) return tl::unexpected(ExchangeLoweringError(found.error()));
    const uint32_t offset = found->offset;
    if (latest_conflict_end <= offset) return std::move(*found);
    auto timing = builder.transfer_timing_at(transfer, *found);
    if (!timing) return tl::unexpected(ExchangeLoweringError(timing.error()));
    const uint32_t delay = memory_delay(p, route.receivers, destination_spans, *timing);
    if (delay > std::numeric_limits<uint32_t>::max() - offset) {
      return tl::unexpected(ExchangeLoweringError::overflow());
    }
    // Without a delay the builder's offset is final: searching again from it
    // would return it unchanged.
    if (delay == 0) return std::move(*found);
    candidate = offset + delay;
  }
}

LoweringResult<uint32_t> MaterializedSchedule::place_conflict_free(size_t transfer, const PendingTransfer& p,
                                                                   const ChosenRoute& route,
                                                                   const PlacementBinding& binding,
                                                                   uint32_t ready_cycle, bool incremental,
                                                                   EndpointFrontier& frontier) {
  // Every search, timing and commit of this placement moves the sender row
  // from the one timing taken here. When timing fails, each of them times
  // the row itself and meets the error where it always would.
  exchange::TransferRoute placed = transfer_route(p, route);
  const exchange::ExchangeResult<exchange::SenderRowTiming> sender_timing =
      exchange::sender_row_timing(placed.sender_row, 0);
  if (sender_timing) placed.sender_timing = &*sender_timing;
  LoweringResult<exchange::FoundPlacement> found = conflict_free_offset(p, route, placed, ready_cycle, incremental);
  if (!found) return tl::unexpected(std::move(found.error()));
  // A placement the search validated is committed from its preparation.
  auto committed = builder.append_transfer_at(placed, std::move(*found));
  if (!committed) return tl::unexpected(ExchangeLoweringError(committed.error()));
  return record_placement(transfer, p, binding, *committed, buffers.destination_spans, frontier);
}

uint32_t MaterializedSchedule::memory_delay(const PendingTransfer& p, std::span<const uint16_t> receivers,
                                            std::span<const MemoryElementRange> destination_spans,
                                            const exchange::PhaseTransferTiming& timing) const {
  uint32_t delay = send_memory_delay(memory[p.source], p.source_elements, timing.sender_start, timing.sender_row_end);
  const size_t windows = std::min({receivers.size(), timing.window_starts.size(), timing.window_memory_ends.size()});
  for (size_t i = 0; i < windows; ++i) {
    delay = std::max(delay, receive_memory_delay(memory[receivers[i]], destination_spans[i],
                                                 timing.window_starts[i], timing.window_memory_ends[i]));
  }
  return delay;
}

uint32_t MaterializedSchedule::record_placement(size_t transfer, const PendingTransfer& p,
                                                const PlacementBinding& binding,
                                                const exchange::PhaseTransferTiming& timing,
                                                std::span<const MemoryElementRange> destination_spans,
                                                EndpointFrontier& frontier) {
  uint32_t end = timing.sender_end;
  for (uint32_t e : timing.window_ends) end = std::max(end, e);
  const size_t destinations = p.destinations.size();

  // Memory use.
  memory[p.source].add_send(p.source_elements, timing.sender_start, timing.sender_row_end);
  const size_t memory_windows = std::min(
      {destinations, timing.window_starts.size(), timing.window_memory_ends.size(), destination_spans.size()});
  for (size_t i = 0; i < memory_windows; ++i) {
    memory[p.destinations[i].tile].add_receive(destination_spans[i], timing.window_starts[i],
                                               timing.window_memory_ends[i]);
  }

  // Activities: the send, the partner's idle time, and every receive.
  ExchangeActivity activity{
      .transfer = static_cast<uint32_t>(transfer),
      .start = timing.sender_start,
      .end = timing.sender_end,
      .memory_end = timing.sender_row_end,
      .address = p.source_addresses.front(),
      .words = p.words,
      .destination_count = static_cast<uint16_t>(destinations),
      .kind = ExchangeActivityKind::Send,
      .width = p.width,
  };
  activities[p.source].push_back(activity);
  if (p.paired_tile) {
    activity.kind = ExchangeActivityKind::PartnerBusy;
    activity.end = timing.sender_row_end;
    activities[*p.paired_tile].push_back(activity);
  }
  const size_t activity_windows = std::min({destinations, timing.window_starts.size(), timing.window_ends.size(),
                                            timing.window_memory_ends.size()});
  activity.kind = ExchangeActivityKind::Receive;
  for (size_t i = 0; i < activity_windows; ++i) {
    activity.start = timing.window_starts[i];
    activity.end = timing.window_ends[i];
    activity.memory_end = timing.window_memory_ends[i];
    activity.address = p.destinations[i].address;
    activities[p.destinations[i].tile].push_back(activity);
  }

  // Tile and endpoint frontiers.
  tile_free[p.source].send_free = timing.sender_end;
  if (p.paired_tile) tile_free[*p.paired_tile].send_free = timing.sender_row_end;
  const size_t ended = std::min(destinations, timing.window_ends.size());
  for (size_t i = 0; i < ended; ++i) tile_free[p.destinations[i].tile].receive_free = timing.window_ends[i];
  if (p.paired_tile) frontier[*p.paired_tile].send = transfer;
  frontier[p.source].send = transfer;
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) frontier[d.tile].receive = transfer;

  order.push_back(transfer);
  // A whole record is copied over the slot: assigning the placement alone
  // would first read whether the slot is taken, a cache miss per placement
  // where a plain store is not waited for.
  static_assert(std::is_trivially_copy_assignable_v<std::optional<TransferPlacement>>);
  placements[transfer] = std::optional<TransferPlacement>(TransferPlacement{
      .predecessor = binding.predecessor, .start = timing.sender_start, .end = end, .binding_tile = binding.tile});
  return end;
}

}  // namespace orvex::codegen
