#include "exchange/earliest_offset.h"

#include <algorithm>
#include <limits>
#include <span>

#include "exchange/row_timing.h"
#include "exchange/small_vector.h"

namespace orvex::exchange {
namespace {

constexpr uint32_t kMaxCycle = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMaxCost = std::numeric_limits<uint64_t>::max();

uint32_t clamp_difference(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// The first candidate from `k` on at which the new message of `tile` (sending
// over [k + send_start, k + send_end)) overlaps none of its messages and does
// not start on or just before one of its incoming controls.
ExchangeResult<uint32_t> sender_offset(const TileProgramSchedule& tile, const SenderRowTiming& timing, uint32_t k) {
  for (;;) {
    if (uint64_t{k} + timing.send_start > kMaxCycle || uint64_t{k} + timing.send_end > kMaxCycle) {
      return schedule_error(ScheduleRule::SendOffsetOverflow);
    }
    const uint32_t start = k + timing.send_start;
    const uint32_t end = k + timing.send_end;
    const std::size_t i = tile.first_sender_ending_after(start);
    if (i < tile.senders.size() && tile.senders[i].start < end) {
      // Move just past the message in the way, and past every message that
      // follows it too closely to leave room in between.
      const ScheduledSenderRow& last = tile.senders[tile.last_of_packed_run(i, end - start)];
      if (last.end < timing.send_start) return schedule_error(ScheduleRule::SendOffsetOrder);
      k = last.end - timing.send_start;
      continue;
    }
    const std::size_t j = tile.first_receive_from(start);
    if (j < tile.receives.size() && uint64_t{tile.receives[j].cycle} <= uint64_t{start} + 1) {
      // The initial send word cannot carry an incoming control.
      if (k == kMaxCycle) return schedule_error(ScheduleRule::SendOffsetOverflow);
      ++k;
      continue;
    }
    return k;
  }
}

// The earliest offset from which a receiver's stream may start on a tile whose
// last receive left `state`: its source (or format start) not before the
// previous stream's end, and its pointer not before the previous pointer end.
ExchangeResult<uint32_t> receive_offset_floor(const ReceiveRowTiming& timing, const TileReceiveState& state,
                                              uint32_t k) {
  if (!timing.source && !timing.format_start) return schedule_error(ScheduleRule::ReceiveSourceTiming);
  const uint32_t reference = timing.source ? *timing.source : *timing.format_start;
  k = std::max(k, clamp_difference(state.stream_end, reference));
  if (!state.paired && timing.format_start) k = std::max(k, clamp_difference(state.pointer_end, *timing.format_start));
  if (!timing.pointer) return schedule_error(ScheduleRule::ReceivePointerEvent);
  return std::max(k, clamp_difference(state.pointer_end, *timing.pointer));
}

// True when the window's controls fit the tile: each is compatible with every
// control the tile already has at its cycle (except those the new receive
// makes redundant), and none falls on the first two cycles of a message.
//
// The window's events come in cycle order, so the positions searched for them
// only move forward: each search starts where the previous one ended and
// steps ahead a few elements before it searches the rest.
bool window_fits(const TileProgramSchedule& tile, const ScheduledReceiverWindow& window, bool row_paired) {
  constexpr std::size_t kSteps = 4;
  const std::size_t receive_count = tile.receives.size();
  const std::size_t sender_count = tile.senders.size();
  std::size_t j = 0;  // the first receive not before the last event's cycle
  std::size_t i = 0;  // the first sender starting no earlier than a cycle before it
  bool searched = false;
  uint32_t last_cycle = 0;
  for (const ReceiveEvent& event : window.events) {
    const uint32_t before = event.cycle == 0 ? 0 : event.cycle - 1;
    if (!searched || event.cycle < last_cycle) {
      j = tile.first_receive_from(event.cycle);
      i = tile.first_sender_starting_from(before);
      searched = true;
    } else {
      std::size_t steps = 0;
      while (j < receive_count && tile.receives[j].cycle < event.cycle) {
        if (++steps > kSteps) {
          j = tile.first_receive_from(event.cycle);
          break;
        }
        ++j;
      }
      steps = 0;
      while (i < sender_count && tile.senders[i].start < before) {
        if (++steps > kSteps) {
          i = tile.first_sender_starting_from(before);
          break;
        }
        ++i;
      }
    }
    for (std::size_t k = j; k < receive_count && tile.receives[k].cycle == event.cycle; ++k) {
      const ReceiveEvent& existing = tile.receives[k];
      if (tile.receive_state && made_redundant_by_receive(existing, *tile.receive_state, window, row_paired)) {
        continue;
      }
      if (!compatible_simultaneous_controls(event.kind, existing.kind)) return false;
    }
    if (i < sender_count && tile.senders[i].start <= event.cycle) return false;
    last_cycle = event.cycle;
  }
  return true;
}

// The validation work of one placement: the rows and events of the sender
// and of every receiver (a receiver that is the sender counts again), plus one
// per tile, saturating. Requires: every tile of the route is in the builder.
uint64_t validation_cost(const PhaseProgramBuilder& builder, const TransferRoute& route) {
  auto tile_cost = [&](uint16_t t) {
    const TileProgramSchedule& tile = builder.tile(t);
    return uint64_t{tile.senders.size()} + uint64_t{tile.receives.size()} + 1;
  };
  uint64_t cost = tile_cost(route.sender);
  for (const uint16_t receiver : route.receivers) {
    const uint64_t more = tile_cost(receiver);
    cost = more > kMaxCost - cost ? kMaxCost : cost + more;
  }
  return cost;
}

// The earliest offset from `earliest` on that one pass over the sender, the
// partners and the receivers accepts unchanged; the search behind both
// variants, before validation. Leaves in `timed` every receiver's row timing
// and its window at that offset: the accepting pass placed each window there.
ExchangeResult<uint32_t> converged_offset(const PhaseProgramBuilder& builder, const TransferRoute& route,
                                          uint32_t earliest, TimedReceivers& timed) {
  const std::span<const uint16_t> receivers = route.receivers;
  if (receivers.size() != route.receiver_rows.size()) return schedule_error(ScheduleRule::ReceiverRowCount);
  const std::size_t tile_count = builder.tile_count();
  if (route.sender >= tile_count) return tl::unexpected(ExchangeError::tile(route.sender));

  auto sender_timing = route_sender_timing(route, 0);
  if (!sender_timing) return tl::unexpected(sender_timing.error());
  // Receiver rows are timed from base 0 once, on first use, in receiver order
  // (or taken from the route's timings when it carries them).
  timed.clear();
  timed.reserve(receivers.size());
  // Per receiver, the offset at which its window in `timed` was placed and
  // fitted. A later pass that reaches the receiver at that same offset finds
  // the same window fitting the same tile, so it takes it as it is.
  SmallVector<uint64_t, 4> fitted_at;
  constexpr uint64_t kNotFitted = uint64_t{kMaxCycle} + 1;
  fitted_at.reserve(receivers.size());

  uint32_t candidate = earliest;
  for (;;) {
    // Sender.
    const TileProgramSchedule& source = builder.tile(route.sender);
    uint32_t k = std::max(candidate, clamp_difference(source.busy_until, sender_timing->send_start));
    auto moved = sender_offset(source, *sender_timing, k);
    if (!moved) return tl::unexpected(moved.error());
    k = *moved;

    // Partner tiles must be idle.
    for (const uint16_t partner : route.partners) {
      if (partner >= tile_count) return tl::unexpected(ExchangeError::tile(partner));
      const TileProgramSchedule& tile = builder.tile(partner);
      k = std::max(k, tile.busy_until);
      if (!tile.senders.empty()) k = std::max(k, tile.senders[tile.senders.size() - 1].end);
    }

    // Receivers, each from the offset the previous one left.
    for (std::size_t r = 0; r < receivers.size(); ++r) {
      const uint16_t receiver = receivers[r];
      if (receiver >= tile_count) return tl::unexpected(ExchangeError::tile(receiver));
      if (timed.size() == r) {
        if (route.receiver_timings.size() == receivers.size()) {
          timed.push_back(TimedReceiver{route.receiver_timings[r], {}});
        } else {
          auto timing = receive_row_timing(route.receiver_rows[r], 0);
          if (!timing) return tl::unexpected(timing.error());
          timed.push_back(TimedReceiver{*timing, {}});
        }
        fitted_at.push_back(kNotFitted);
      }
      const ReceiveRowTiming& timing = timed[r].row;
      const TileProgramSchedule& tile = builder.tile(receiver);
      if (tile.receive_state) {
        auto floor = receive_offset_floor(timing, *tile.receive_state, k);
        if (!floor) return tl::unexpected(floor.error());
        k = *floor;
      }
      if (fitted_at[r] == k) continue;
      for (;;) {
        ScheduledReceiverWindow& window = timed[r].window;
        auto placed = place_receive_window(timing, k, route.items, tile.receive_state, window);
        if (!placed) return tl::unexpected(placed.error());
        if (window_fits(tile, window, timing.paired)) {
          fitted_at[r] = k;
          break;
        }
        if (k == kMaxCycle) return schedule_error(ScheduleRule::ReceiveOffsetOverflow);
        ++k;
      }
    }

    if (k == candidate) return candidate;
    candidate = k;
  }
}

}  // namespace

ExchangeResult<FoundPlacement> earliest_transfer_offset(PhaseProgramBuilder& builder, const TransferRoute& route,
                                                        uint32_t earliest) {
  uint32_t candidate = earliest;
  TimedReceivers timed;
  for (;;) {
    auto offset = converged_offset(builder, route, candidate, timed);
    if (!offset) return tl::unexpected(offset.error());
    auto charged = builder.charge_validation(validation_cost(builder, route));
    if (!charged) return tl::unexpected(charged.error());
    auto prepared = prepare_transfer_at(builder.tiles(), route, *offset, true, timed);
    if (prepared) return FoundPlacement{*offset, std::move(timed), std::move(*prepared)};
    if (!prepared.error().is_schedule(ScheduleRule::SendpicpInstructionAlignment)) {
      return tl::unexpected(prepared.error());
    }
    if (*offset == kMaxCycle) return schedule_error(ScheduleRule::ReceiveOffsetOverflow);
    candidate = *offset + 1;
  }
}

ExchangeResult<FoundPlacement> earliest_transfer_offset_deferred(const PhaseProgramBuilder& builder,
                                                                 const TransferRoute& route, uint32_t earliest) {
  TimedReceivers timed;
  auto offset = converged_offset(builder, route, earliest, timed);
  if (!offset) return tl::unexpected(offset.error());
  return FoundPlacement{*offset, std::move(timed), std::nullopt};
}

}  // namespace orvex::exchange
