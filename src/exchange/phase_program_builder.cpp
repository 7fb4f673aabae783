#include "exchange/phase_program_builder.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "exchange/program_check.h"
#include "exchange/row_timing.h"

namespace orvex::exchange {
namespace {

constexpr uint64_t kMaxCycle = std::numeric_limits<uint32_t>::max();

// True when `tile` appears among `tiles[0..count)`.
bool listed_before(std::span<const uint16_t> tiles, std::size_t count, uint16_t tile) {
  return std::find(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(count), tile) !=
         tiles.begin() + static_cast<std::ptrdiff_t>(count);
}

// The format value (1 or 2) of the format start control of a row, taken from
// the format control at the row's format start cycle.
std::optional<uint32_t> format_start_value(const ReceiveRowTiming& timing) {
  if (!timing.format_start) return std::nullopt;
  std::optional<uint32_t> value;
  for (const ReceiveEvent& event : timing.events) {
    if (event.kind != receive_kind::kFormat || event.cycle != *timing.format_start) continue;
    const uint32_t v = event.word & 0x3ffffu;
    if (v != 0) return v;
    if (!value) value = v;
  }
  return value;
}

// One receiver's part of a transfer, checked against the receiving tile and
// ready to be applied to it.
struct ReceivePlan {
  ScheduledReceiverWindow window;
  TileReceiveState state;  // what the receive leaves behind
  bool paired = false;     // the row sets up a paired receive
};

// Checks one receiver's part of the transfer, its row timed from base 0 as
// `timing` and placed at `offset` as `window`, against `tile` (the
// receiving tile, or the sender's schedule when the sender receives too) and
// works out the state it leaves. Changes nothing.
ExchangeResult<ReceivePlan> plan_receive(const TileProgramSchedule& tile, const ReceiveRowTiming& timing,
                                         const ScheduledReceiverWindow& window, uint32_t offset,
                                         uint32_t items) {
  std::optional<uint32_t> end_address;
  if (timing.pointer_address) {
    const uint64_t bytes = uint64_t{items} * (timing.paired ? 8u : 4u);
    const uint64_t end = uint64_t{*timing.pointer_address} + bytes;
    if (end > kMaxCycle) return schedule_error(ScheduleRule::ReceiveAddressOverflow);
    end_address = static_cast<uint32_t>(end);
  }

  const std::optional<TileReceiveState>& previous = tile.receive_state;
  if (previous &&
      (window.source_cycle < previous->stream_end || window.pointer_cycle < previous->pointer_end)) {
    return schedule_error(ScheduleRule::OverlappingReceiveStreams);
  }

  ReceivePlan plan;
  plan.paired = timing.paired;
  TileReceiveState& state = plan.state;
  state.format_value = format_start_value(timing);
  if (timing.format_end) {
    const uint64_t format_end = uint64_t{*timing.format_end} + offset;
    if (format_end > kMaxCycle) return schedule_error(ScheduleRule::ReceiveOffsetOverflow);
    state.format_end = static_cast<uint32_t>(format_end);
  }
  state.end_address = end_address;
  state.stream_end = window.arrival;
  state.pointer_end = window.pointer_end;
  state.paired = timing.paired;
  plan.window = window;
  return plan;
}

// The same for a receiver row not yet timed: times it from base 0 and places
// its window at `offset` first.
ExchangeResult<ReceivePlan> plan_receive(const TileProgramSchedule& tile, const ExchangeRow& row, uint32_t offset,
                                         uint32_t items) {
  auto timing = receive_row_timing(row, 0);
  if (!timing) return tl::unexpected(timing.error());
  auto window = scheduled_receive_window(*timing, offset, items, tile.receive_state);
  if (!window) return tl::unexpected(window.error());
  return plan_receive(tile, *timing, *window, offset, items);
}

// Applies a receive planned against `tile` (unchanged since, except for the
// sender's own message when the sender receives too): removes the controls
// the new stream makes redundant, adds the window's controls and takes over
// the new receive state.
void apply_receive(TileProgramSchedule& tile, const ReceivePlan& plan) {
  const ScheduledReceiverWindow& window = plan.window;
  tile.invalidate_encoding();

  if (const std::optional<TileReceiveState>& previous = tile.receive_state) {
    // Controls that closed the previous stream and that the new stream makes
    // redundant lie at the previous format end or stream end.
    const uint32_t cut = previous->format_end && *previous->format_end < previous->stream_end
                             ? *previous->format_end
                             : previous->stream_end;
    const uint32_t last = std::max(previous->format_end.value_or(0), previous->stream_end);
    std::size_t j = tile.first_receive_from(cut);
    while (j < tile.receives.size() && tile.receives[j].cycle <= last) {
      if (made_redundant_by_receive(tile.receives[j], *previous, window, plan.paired)) {
        tile.receives.remove(j);
        tile.lower_base_receive_events(j);
      } else {
        ++j;
      }
    }
  }

  for (const ReceiveEvent& event : window.events) {
    const std::size_t j = tile.first_receive_after(event.cycle);
    tile.receives.insert(j, event);
    tile.lower_base_receive_events(j);
  }

  tile.horizon = std::max(tile.horizon, window.horizon);
  tile.receive_state = plan.state;
}

// The sender's new message, checked against its schedule.
struct SendPlan {
  SenderRowTiming timing;
  std::size_t position = 0;  // where the message goes among the sender's messages
};

// Checks the sender's message, timed as `timing`, against `tile`, the
// sender's schedule: it may
// not overlap one of its messages nor start on or just before one of its
// incoming controls. Changes nothing.
ExchangeResult<SendPlan> plan_send(const TileProgramSchedule& tile, const SenderRowTiming& timing) {
  const std::size_t i = tile.first_sender_starting_from(timing.send_start);
  if ((i > 0 && tile.senders[i - 1].end > timing.send_start) ||
      (i < tile.senders.size() && tile.senders[i].start < timing.send_end)) {
    return schedule_error(ScheduleRule::OverlappingOutgoingMessages);
  }
  // The initial send word of a message cannot carry an incoming control.
  const std::size_t k = tile.first_receive_from(timing.send_start);
  if (k < tile.receives.size() && uint64_t{tile.receives[k].cycle} <= uint64_t{timing.send_start} + 1) {
    return schedule_error(ScheduleRule::UnencodableInitialSendControl);
  }
  return SendPlan{timing, i};
}

// The same for a route's sender row not yet timed at `offset`.
ExchangeResult<SendPlan> plan_send(const TileProgramSchedule& tile, const TransferRoute& route, uint32_t offset) {
  auto timing = route_sender_timing(route, offset);
  if (!timing) return tl::unexpected(timing.error());
  return plan_send(tile, *timing);
}

// Adds the planned message to the sender's schedule `tile`.
void apply_send(TileProgramSchedule& tile, const ExchangeRow& sender_row, const SendPlan& plan) {
  tile.invalidate_encoding();
  tile.lower_base_sender_rows(plan.position);
  tile.horizon = std::max(tile.horizon, plan.timing.row_end);
  tile.insert_sender(plan.position, ScheduledSenderRow{sender_row, plan.timing.send_start, plan.timing.send_end});
}

// Keeps the idle partner `tile` of a paired sender busy until `row_end`, the
// end of the sender's row.
void keep_idle(TileProgramSchedule& tile, uint32_t row_end) {
  tile.invalidate_encoding();
  tile.busy_until = std::max(tile.busy_until, row_end);
  tile.horizon = std::max(tile.horizon, row_end);
}

// Encodes `tile` when `validate` is set; an encoding error fails.
ExchangeResult<void> validate_encoding(const TileProgramSchedule& tile, bool validate) {
  if (!validate) return {};
  auto encoded = tile.encoded();
  if (!encoded) return tl::unexpected(encoded.error());
  return {};
}

// The work of `PhaseProgramBuilder::transfer_timing_at` on `tiles`, with the
// receivers' rows and windows taken from `known` when it holds one entry per
// receiver; also hands out the sender's row timing and every receiver's row
// timing and window when asked to (`sender_out` and `receivers_out` both set;
// the receivers only when they were not known).
ExchangeResult<PhaseTransferTiming> time_transfer(std::span<const TileProgramSchedule> tiles,
                                                  const TransferRoute& route, uint32_t offset,
                                                  std::span<const TimedReceiver> known, SenderRowTiming* sender_out,
                                                  TimedReceivers* receivers_out) {
  const std::span<const uint16_t> receivers = route.receivers;
  if (receivers.size() != route.receiver_rows.size()) return schedule_error(ScheduleRule::ReceiverRowCount);
  if (route.sender >= tiles.size()) return tl::unexpected(ExchangeError::tile(route.sender));
  auto sender_timing = route_sender_timing(route, offset);
  if (!sender_timing) return tl::unexpected(sender_timing.error());

  PhaseTransferTiming timing;
  timing.window_starts.reserve(receivers.size());
  timing.window_ends.reserve(receivers.size());
  timing.window_memory_ends.reserve(receivers.size());
  timing.sender_start = sender_timing->send_start;
  timing.sender_end = sender_timing->send_end;
  timing.sender_row_end = sender_timing->row_end;
  timing.end = sender_timing->row_end;
  const bool timed = known.size() == receivers.size();
  if (receivers_out != nullptr) {
    *sender_out = *sender_timing;
    receivers_out->clear();
    if (!timed) receivers_out->reserve(receivers.size());
  }
  const auto add_window = [&](const ScheduledReceiverWindow& window) {
    timing.window_starts.push_back(window.pointer_cycle);
    timing.window_ends.push_back(window.pointer_end);
    timing.window_memory_ends.push_back(window.horizon);
    timing.end = std::max(timing.end, window.horizon);
  };
  for (std::size_t k = 0; k < receivers.size(); ++k) {
    const uint16_t receiver = receivers[k];
    if (receiver >= tiles.size()) return tl::unexpected(ExchangeError::tile(receiver));
    if (timed) {
      add_window(known[k].window);
      continue;
    }
    ExchangeResult<ReceiveRowTiming> row_timing = route.receiver_timings.size() == receivers.size()
                                                      ? route.receiver_timings[k]
                                                      : receive_row_timing(route.receiver_rows[k], 0);
    if (!row_timing) return tl::unexpected(row_timing.error());
    auto window = scheduled_receive_window(*row_timing, offset, route.items, tiles[receiver].receive_state);
    if (!window) return tl::unexpected(window.error());
    add_window(*window);
    if (receivers_out != nullptr) receivers_out->push_back(TimedReceiver{*row_timing, *window});
  }
  return timing;
}

}  // namespace

bool made_redundant_by_receive(const ReceiveEvent& existing, const TileReceiveState& state,
                               const ScheduledReceiverWindow& window, bool row_paired) {
  if (existing.kind == receive_kind::kFormat && window.continues_format && state.format_end &&
      existing.cycle == *state.format_end) {
    return true;
  }
  if (window.source_cycle != state.stream_end || existing.cycle != state.stream_end) return false;
  if (state.paired) return existing.kind == receive_kind::kPairedTeardown && row_paired && window.continues_format;
  return existing.kind == receive_kind::kTeardown && !row_paired;
}

ExchangeResult<PreparedTiles> prepare_transfer_at(std::span<const TileProgramSchedule> tiles,
                                                  const TransferRoute& route, uint32_t offset, bool validate,
                                                  std::span<const TimedReceiver> known) {
  const uint16_t sender = route.sender;
  const std::span<const uint16_t> receivers = route.receivers;
  if (receivers.size() != route.receiver_rows.size()) return schedule_error(ScheduleRule::ReceiverRowCount);
  if (sender >= tiles.size()) return tl::unexpected(ExchangeError::tile(sender));

  // Sender. Caching the builder's encoding first lets the copy resume from it.
  if (validate) (void)tiles[sender].encoded();
  PreparedTiles prepared;
  prepared.reserve(1 + receivers.size());
  prepared.emplace_back(sender, tiles[sender]);
  {
    TileProgramSchedule& copy = prepared.front().second;
    auto send = plan_send(copy, route, offset);
    if (!send) return tl::unexpected(send.error());
    apply_send(copy, route.sender_row, *send);
    if (auto encoded = validate_encoding(copy, validate); !encoded) return tl::unexpected(encoded.error());
  }

  // Receivers, each into its own copy (the sender's when it receives too).
  for (std::size_t k = 0; k < receivers.size(); ++k) {
    const uint16_t receiver = receivers[k];
    if (listed_before(receivers, k, receiver)) return tl::unexpected(ExchangeError::duplicate_tile());
    TileProgramSchedule* copy = nullptr;
    if (receiver == sender) {
      copy = &prepared.front().second;
    } else {
      if (receiver >= tiles.size()) return tl::unexpected(ExchangeError::tile(receiver));
      if (validate) (void)tiles[receiver].encoded();
      prepared.emplace_back(receiver, tiles[receiver]);
      copy = &prepared.back().second;
    }
    // A receive reads only the tile's receive state, which the sender's new
    // message leaves alone, so a known window holds for the sender's copy too.
    auto plan = known.size() == receivers.size()
                    ? plan_receive(*copy, known[k].row, known[k].window, offset, route.items)
                    : plan_receive(*copy, route.receiver_rows[k], offset, route.items);
    if (!plan) return tl::unexpected(plan.error());
    apply_receive(*copy, *plan);
    if (auto encoded = validate_encoding(*copy, validate); !encoded) return tl::unexpected(encoded.error());
  }
  return prepared;
}

PhaseProgramBuilder::~PhaseProgramBuilder() {
  // The chunks kept for the trial placements of this builder would otherwise
  // stay scattered over the heap while the next large structures are built,
  // keeping the allocator from merging the space around them.
  tiles_.clear();
  TileProgramSchedule::release_kept_chunks();
}

PhaseProgramBuilder PhaseProgramBuilder::create(uint16_t tile_count) { return PhaseProgramBuilder(tile_count); }

PhaseProgramBuilder PhaseProgramBuilder::with_validation_budget(uint64_t budget) && {
  budget_ = std::make_shared<std::atomic<uint64_t>>(budget);
  return std::move(*this);
}

uint32_t PhaseProgramBuilder::event_cycles() const {
  uint32_t horizon = 0;
  for (const TileProgramSchedule& tile : tiles_) horizon = std::max(horizon, tile.horizon);
  return horizon;
}

ExchangeResult<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(const TransferRoute& route,
                                                                         uint32_t offset) const {
  return time_transfer(tiles_, route, offset, {}, nullptr, nullptr);
}

ExchangeResult<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(const TransferRoute& route,
                                                                         const FoundPlacement& found) const {
  return time_transfer(tiles_, route, found.offset, found.receivers, nullptr, nullptr);
}

ExchangeResult<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(const TransferRoute& route,
                                                                         FoundPlacement&& found) {
  if (!found.prepared) return commit_in_place(route, found.offset, found.receivers);
  PreparedTiles prepared = std::move(*found.prepared);
  assert(!prepared.empty() && prepared.front().first == route.sender);

  auto timing = transfer_timing_at(route, found);
  if (!timing) return tl::unexpected(timing.error());
  // Partner tiles stay idle while the sender sends; the prepared list holds
  // the sender and every receiver, so a partner already in it is one of them.
  for (const uint16_t partner : route.partners) {
    const bool listed = std::any_of(prepared.begin(), prepared.end(),
                                    [&](const auto& entry) { return entry.first == partner; });
    if (partner == route.sender || listed ||
        std::find(route.receivers.begin(), route.receivers.end(), partner) != route.receivers.end()) {
      return tl::unexpected(ExchangeError::duplicate_tile());
    }
    if (partner >= tiles_.size()) return tl::unexpected(ExchangeError::tile(partner));
    TileProgramSchedule copy = tiles_[partner];
    keep_idle(copy, timing->sender_row_end);
    prepared.emplace_back(partner, std::move(copy));
  }
  for (auto& [tile, schedule] : prepared) tiles_[tile] = std::move(schedule);
  return timing;
}

ExchangeResult<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(const TransferRoute& route,
                                                                         uint32_t offset) {
  return commit_in_place(route, offset, {});
}

ExchangeResult<PhaseTransferTiming> PhaseProgramBuilder::commit_in_place(const TransferRoute& route, uint32_t offset,
                                                                      std::span<const TimedReceiver> known) {
  const uint16_t sender = route.sender;
  const std::span<const uint16_t> receivers = route.receivers;
  const std::span<const uint16_t> partner_tiles = route.partners;
  SenderRowTiming sender_timing;
  TimedReceivers computed;
  auto timing = time_transfer(tiles_, route, offset, known, &sender_timing, &computed);
  if (!timing) return tl::unexpected(timing.error());
  const std::span<const TimedReceiver> timed = known.size() == receivers.size() ? known : computed;

  // The placement is checked in full first and then applied to the builder's
  // schedules in place: the same steps as `prepare_transfer_at` in the same
  // order, without copying a tile. The timing above already timed the rows
  // and placed every window against the tiles as they are now; the checks
  // reuse them.
  auto send = plan_send(tiles_[sender], sender_timing);
  if (!send) return tl::unexpected(send.error());
  SmallVector<ReceivePlan, 2> plans;
  plans.reserve(receivers.size());
  for (std::size_t k = 0; k < receivers.size(); ++k) {
    const uint16_t receiver = receivers[k];
    if (listed_before(receivers, k, receiver)) return tl::unexpected(ExchangeError::duplicate_tile());
    // A receive reads only the tile's receive state, which the sender's new
    // message leaves alone, so the sender's schedule is checked as it is.
    auto plan = plan_receive(tiles_[receiver], timed[k].row, timed[k].window, offset, route.items);
    if (!plan) return tl::unexpected(plan.error());
    plans.push_back(*plan);
  }
  // Partner tiles stay idle while the sender sends; each must be a tile of
  // its own.
  for (std::size_t p = 0; p < partner_tiles.size(); ++p) {
    const uint16_t partner = partner_tiles[p];
    if (partner == sender || listed_before(partner_tiles, p, partner) ||
        std::find(receivers.begin(), receivers.end(), partner) != receivers.end()) {
      return tl::unexpected(ExchangeError::duplicate_tile());
    }
    if (partner >= tiles_.size()) return tl::unexpected(ExchangeError::tile(partner));
  }

  apply_send(tiles_[sender], route.sender_row, *send);
  for (std::size_t k = 0; k < receivers.size(); ++k) apply_receive(tiles_[receivers[k]], plans[k]);
  for (const uint16_t partner : partner_tiles) keep_idle(tiles_[partner], timing->sender_row_end);
  return timing;
}

ExchangeResult<FinishedPhasePrograms> PhaseProgramBuilder::finish() const {
  FinishedPhasePrograms finished;
  finished.programs.resize(tiles_.size());
  ProgramCheckBuffers check_buffers;
  finished.horizons.reserve(tiles_.size());
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const TileProgramSchedule& tile = tiles_[t];
    finished.horizons.push_back(tile.horizon);
    finished.horizon = std::max(finished.horizon, tile.horizon);
    if (tile.horizon == 0) continue;
    auto encoded = tile.encoded();
    if (!encoded) return tl::unexpected(encoded.error());
    // The program is written straight into its place; on a failed check the
    // whole result is dropped.
    const std::vector<uint32_t>& words =
        finished.programs[t].emplace((*encoded)->words.begin(), (*encoded)->words.end());
    auto checked = check_tile_program(t, tile, words, check_buffers);
    if (!checked) return tl::unexpected(checked.error());
  }
  return finished;
}

std::optional<uint64_t> PhaseProgramBuilder::validation_budget() const {
  if (!budget_) return std::nullopt;
  return budget_->load();
}

ExchangeResult<void> PhaseProgramBuilder::charge_validation(uint64_t cost) {
  if (!budget_) return {};
  uint64_t left = budget_->load();
  do {
    if (left < cost) return tl::unexpected(ExchangeError::validation_budget_exceeded());
  } while (!budget_->compare_exchange_weak(left, left - cost));
  return {};
}

}  // namespace orvex::exchange
