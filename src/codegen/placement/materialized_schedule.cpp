#include "codegen/placement/materialized_schedule.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "exchange/earliest_offset.h"
#include "exchange/receive_address_patch.h"
#include "exchange/routes.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeRow;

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

tl::unexpected<ExchangeLoweringError> loopback_error() {
  return invariant_error("multicast loopback requires separate source and destination memory elements");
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

LoweringResult<uint32_t> MaterializedSchedule::append(const exchange::Topology& topology,
                                                      std::span<const PendingTransfer> pending,
                                                      std::span<const uint32_t> incoming_bases,
                                                      std::span<const uint64_t> receive_counts, size_t transfer,
                                                      uint32_t ready_cycle, bool incremental,
                                                      EndpointFrontier& frontier, uint16_t tile_count) {
  assert(transfer < pending.size());
  const PendingTransfer& p = pending[transfer];
  const uint32_t items = p.item_count();
  assert(p.source < tile_count && frontier.size() == tile_count && tile_free.size() == tile_count);
  (void)tile_count;

  // 1. The binding tile: the endpoint whose side frees last (the lowest tile
  // on a tie), or the source when the dependencies bind later still.
  uint16_t binding = p.source;
  uint32_t binding_cycle = tile_free[p.source].send_free;
  const auto consider = [&](uint16_t tile, uint32_t cycle) {
    if (cycle > binding_cycle || (cycle == binding_cycle && tile <= binding)) {
      binding = tile;
      binding_cycle = cycle;
    }
  };
  if (p.paired_tile) consider(*p.paired_tile, tile_free[*p.paired_tile].send_free);
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) consider(d.tile, tile_free[d.tile].receive_free);
  if (ready_cycle > binding_cycle) binding = p.source;
  const bool binds_send_side = binding == p.source || (p.paired_tile && binding == *p.paired_tile);
  const std::optional<size_t> predecessor = binds_send_side ? frontier[binding].send : frontier[binding].receive;

  // 2.-4. Payload and loopback checks.
  if (p.source_elements.empty() || p.words == 0) return tl::unexpected(ExchangeLoweringError::unaligned_payload());
  const bool paired = p.width == snapshot::ExchangeItemWidth::Paired64;
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) {
    if (d.tile != p.source) continue;
    if (p.destinations.size() == 1 || paired) return loopback_error();
    std::vector<ExchangeMemoryElement> elements = span_memory_elements(d.address, p.words);
    for (const ExchangeMemoryElement& e : elements) {
      if (std::binary_search(p.source_elements.begin(), p.source_elements.end(), e)) return loopback_error();
    }
  }
  if (paired && p.words % 2 != 0) return tl::unexpected(ExchangeLoweringError::unaligned_payload());

  // 5. The route: its sender row, one receiver row per destination, and the
  // partner tile of a paired sender.
  std::vector<uint16_t>& receivers = buffers.receivers;
  receivers.clear();
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) receivers.push_back(d.tile);
  ExchangeRow sender_row{};
  std::vector<ExchangeRow>& receiver_rows = buffers.receiver_rows;
  receiver_rows.clear();
  uint16_t partner_tile = 0;
  std::span<const uint16_t> partner_tiles;
  bool point_to_point = false;
  if (paired) {
    auto partner = topology.paired_logical(p.source);
    if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
    partner_tile = *partner;
    partner_tiles = std::span<const uint16_t>(&partner_tile, 1);
    auto exchange = exchange::paired_multicast(topology, p.source, receivers, items);
    if (!exchange) return tl::unexpected(ExchangeLoweringError(exchange.error()));
    sender_row = exchange->sender_row;
    receiver_rows.assign(exchange->receiver_rows.begin(), exchange->receiver_rows.end());
  } else if (p.destinations.size() == 1 && receive_counts[p.destinations[0].tile] == 1 &&
             incoming_bases[p.destinations[0].tile] == p.destinations[0].address) {
    point_to_point = true;
    auto exchange = exchange::point_to_point(topology, p.source, receivers[0], p.words);
    if (!exchange) return tl::unexpected(ExchangeLoweringError(exchange.error()));
    auto physical = topology.checked_physical(p.source);
    if (!physical) return tl::unexpected(ExchangeLoweringError(physical.error()));
    auto row = exchange::finalize_point_receiver(exchange->receiver_patch_index, exchange->receiver_row, *physical);
    if (!row) return tl::unexpected(ExchangeLoweringError(row.error()));
    sender_row = exchange->sender_row;
    receiver_rows.push_back(*row);
  } else {
    auto exchange = exchange::multicast(topology, p.source, receivers, p.words, 0);
    if (!exchange) return tl::unexpected(ExchangeLoweringError(exchange.error()));
    sender_row = exchange->sender_row;
    receiver_rows.assign(exchange->receiver_rows.begin(), exchange->receiver_rows.end());
  }

  // 6. Addresses: the sender reads from the first source address; multicast
  // receivers are told where to write (a point-to-point receiver uses its
  // preconfigured incoming base).
  if (auto patched = exchange::patch_sender_address(sender_row, p.source_addresses.front()); !patched) {
    return tl::unexpected(ExchangeLoweringError(patched.error()));
  }
  if (!point_to_point) {
    const size_t n = std::min(p.destinations.size(), receiver_rows.size());
    for (size_t i = 0; i < n; ++i) {
      if (auto patched = exchange::patch_receive_address(receiver_rows[i], p.destinations[i].address); !patched) {
        return tl::unexpected(ExchangeLoweringError(patched.error()));
      }
    }
  }

  // 7. The earliest offset at which the builder accepts the route and no
  // memory element is read and written at once. A conflict moves the
  // candidate past it and the builder is asked again; without a conflict the
  // builder's offset is final (asking again from it would return it).
  std::vector<MemoryElementRange>& destination_spans = buffers.destination_spans;
  destination_spans.clear();
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) {
    const std::optional<MemoryElementRange> range = span_element_range(d.address, p.words);
    // Destination spans are never empty for a valid payload; an empty one
    // touches no element and is skipped below.
    destination_spans.push_back(range.value_or(MemoryElementRange{{1, 1}, {0, 0}}));
  }
  // Sends and receives start no earlier than the offset they are placed at,
  // so accesses that share an element with this transfer can delay it only
  // when they end after the offset; the timing is needed only then.
  uint32_t latest_conflict_end = latest_receive_end_touching(memory[p.source], p.source_elements);
  for (size_t i = 0; i < receivers.size(); ++i) {
    latest_conflict_end =
        std::max(latest_conflict_end, latest_send_end_touching(memory[receivers[i]], destination_spans[i]));
  }
  uint32_t candidate = ready_cycle;
  for (;;) {
    auto offset = incremental ? exchange::earliest_transfer_offset(builder, p.source, partner_tiles, receivers,
                                                                   sender_row, receiver_rows, items,
                                                                   candidate)
                              : exchange::earliest_transfer_offset_deferred(builder, p.source, partner_tiles,
                                                                            receivers, sender_row,
                                                                            receiver_rows, items, candidate);
    if (!offset) return tl::unexpected(ExchangeLoweringError(offset.error()));
    if (latest_conflict_end <= *offset) {
      candidate = *offset;
      break;
    }
    auto timing =
        builder.transfer_timing_at(p.source, receivers, sender_row, receiver_rows, *offset, items);
    if (!timing) return tl::unexpected(ExchangeLoweringError(timing.error()));
    uint32_t delay = send_memory_delay(memory[p.source], p.source_elements, timing->sender_start,
                                       timing->sender_row_end);
    const size_t windows =
        std::min({receivers.size(), timing->window_starts.size(), timing->window_memory_ends.size()});
    for (size_t i = 0; i < windows; ++i) {
      delay = std::max(delay, receive_memory_delay(memory[receivers[i]], destination_spans[i],
                                                   timing->window_starts[i], timing->window_memory_ends[i]));
    }
    if (delay > std::numeric_limits<uint32_t>::max() - *offset) return tl::unexpected(ExchangeLoweringError::overflow());
    candidate = *offset + delay;
    // Without a delay the builder's offset is final: searching again from it
    // would return it unchanged.
    if (delay == 0) break;
  }

  // 8.-9. Commit.
  auto committed = builder.append_transfer_at(p.source, partner_tiles, receivers, sender_row,
                                              receiver_rows, candidate, items);
  if (!committed) return tl::unexpected(ExchangeLoweringError(committed.error()));
  const exchange::PhaseTransferTiming& timing = *committed;
  uint32_t end = timing.sender_end;
  for (uint32_t e : timing.window_ends) end = std::max(end, e);

  // 10. Memory use.
  memory[p.source].add_send(
      MemoryAccess{.elements = p.source_elements, .start = timing.sender_start, .end = timing.sender_row_end});
  const size_t memory_windows =
      std::min({receivers.size(), timing.window_starts.size(), timing.window_memory_ends.size()});
  for (size_t i = 0; i < memory_windows; ++i) {
    memory[receivers[i]].add_receive(MemoryAccess{.elements = span_memory_elements(p.destinations[i].address,
                                                                                           p.words),
                                                         .start = timing.window_starts[i],
                                                         .end = timing.window_memory_ends[i]});
  }

  // 11.-12. Activities.
  if (transfer > std::numeric_limits<uint32_t>::max()) return tl::unexpected(ExchangeLoweringError::overflow());
  ExchangeActivity activity{
      .transfer = static_cast<uint32_t>(transfer),
      .start = timing.sender_start,
      .end = timing.sender_end,
      .memory_end = timing.sender_row_end,
      .address = p.source_addresses.front(),
      .words = p.words,
      .destination_count = static_cast<uint16_t>(p.destinations.size()),
      .kind = ExchangeActivityKind::Send,
      .width = p.width,
  };
  activities[p.source].push_back(activity);
  if (p.paired_tile) {
    activity.kind = ExchangeActivityKind::PartnerBusy;
    activity.end = timing.sender_row_end;
    activities[*p.paired_tile].push_back(activity);
  }
  const size_t activity_windows = std::min({receivers.size(), timing.window_starts.size(), timing.window_ends.size(),
                                            timing.window_memory_ends.size()});
  activity.kind = ExchangeActivityKind::Receive;
  for (size_t i = 0; i < activity_windows; ++i) {
    activity.start = timing.window_starts[i];
    activity.end = timing.window_ends[i];
    activity.memory_end = timing.window_memory_ends[i];
    activity.address = p.destinations[i].address;
    activities[receivers[i]].push_back(activity);
  }

  // 13.-14. Tile and endpoint frontiers.
  tile_free[p.source].send_free = timing.sender_end;
  if (p.paired_tile) tile_free[*p.paired_tile].send_free = timing.sender_row_end;
  const size_t ended = std::min(receivers.size(), timing.window_ends.size());
  for (size_t i = 0; i < ended; ++i) tile_free[receivers[i]].receive_free = timing.window_ends[i];
  if (p.paired_tile) frontier[*p.paired_tile].send = transfer;
  frontier[p.source].send = transfer;
  for (uint16_t r : receivers) frontier[r].receive = transfer;

  // 15.-16. Placement record.
  order.push_back(transfer);
  placements[transfer] =
      TransferPlacement{.predecessor = predecessor, .start = timing.sender_start, .end = end, .binding_tile = binding};
  return end;
}

}  // namespace orvex::codegen
