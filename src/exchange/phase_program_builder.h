#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "exchange/error.h"
#include "exchange/instruction_words.h"
#include "exchange/small_vector.h"
#include "exchange/tile_program_schedule.h"

namespace orvex::exchange {

// Cycles of a transfer's receivers, one per receiver; a few stay inline.
using ReceiverCycles = SmallVector<uint32_t, 4>;

// The timing of one transfer placed at an offset, in absolute cycles.
struct PhaseTransferTiming {
  ReceiverCycles window_starts;       // per receiver: its receive pointer cycle
  ReceiverCycles window_ends;         // per receiver: pointer cycle + items
  ReceiverCycles window_memory_ends;  // per receiver: cycle it is done with the transfer
  uint32_t sender_start = 0;          // first send word starts
  uint32_t sender_end = 0;            // last send word ends
  uint32_t sender_row_end = 0;        // sender row's body ends
  uint32_t end = 0;  // the largest of sender_row_end and every window_memory_ends entry

  friend bool operator==(const PhaseTransferTiming&, const PhaseTransferTiming&) = default;
};

// Trial copies of the schedules of the tiles one placement touches, each
// ready to replace the builder's schedule of that tile: the sender first, then
// each receiver that is not the sender, in receiver order (and, once
// appended, the partner tiles).
using PreparedTiles = std::vector<std::pair<uint16_t, TileProgramSchedule>>;

// A placement that a validating earliest-offset search prepared and encoded,
// waiting for the `append_transfer_at` with exactly these arguments.
struct StagedTransfer {
  uint16_t sender = 0;
  std::vector<uint16_t> receivers;  // in route order
  ExchangeRow sender_row{};
  std::vector<ExchangeRow> receiver_rows;
  uint32_t offset = 0;
  uint32_t items = 0;
  PreparedTiles prepared;

  // True when this staged transfer is the placement of exactly these
  // arguments (same sender, receivers in the same order, equal rows, offset
  // and item count).
  bool matches(uint16_t sender, std::span<const uint16_t> receivers, const ExchangeRow& sender_row,
               std::span<const ExchangeRow> receiver_rows, uint32_t offset, uint32_t items) const;
};

// The programs of a finished phase.
struct FinishedPhasePrograms {
  // Per tile: its encoded program, absent for a tile that does nothing.
  std::vector<std::optional<std::vector<uint32_t>>> programs;
  std::vector<uint32_t> horizons;  // per tile: its horizon
  uint32_t horizon = 0;            // the largest horizon, 0 for no tiles
};

// True when `existing`, a control of a tile whose last receive left `state`,
// becomes redundant once a new receive with `window` (from a row that is
// `row_paired` or not) follows seamlessly: the format end at `state.format_end`
// when the window continues that format, and, when the new source takes over
// exactly at `state.stream_end`, the teardown there (paired after a paired
// receive continued by a paired row, ordinary after an ordinary receive
// followed by an ordinary row). Such controls are removed by the placement
// and do not conflict with the new window's controls.
bool made_redundant_by_receive(const ReceiveEvent& existing, const TileReceiveState& state,
                               const ScheduledReceiverWindow& window, bool row_paired);

// Places a transfer into trial copies of the touched tiles' schedules and
// returns them (sender first, then each receiver other than the sender).
// `tiles` is the builder's schedule of every tile, indexed by logical tile.
// The route is given as its sender row and one receiver row per receiver.
//
// Refuses a sender row that overlaps one of the sender's messages ("overlapping
// outgoing messages"), a receive control on the first two cycles of the new
// message ("unencodable initial send control"), a receive that starts before
// the tile's previous receive ended ("overlapping receive streams"), and the
// failures of row timing; `Tile` / `DuplicateTile` for bad tile lists.
// Controls that the new receive makes redundant (a closing teardown or format
// end where the new stream continues seamlessly) are removed from the copy.
// With `validate`, every copy is encoded (resuming from the builder's tile,
// whose encoding is cached first) and an encoding error fails the step.
//
// Changes no schedule of `tiles`, except that validation may fill their
// encoding caches.
ExchangeResult<PreparedTiles> prepare_transfer_at(std::span<const TileProgramSchedule> tiles, uint16_t sender,
                                                  std::span<const uint16_t> receivers,
                                                  const ExchangeRow& sender_row,
                                                  std::span<const ExchangeRow> receiver_rows, uint32_t offset,
                                                  uint32_t items, bool validate);

// Collects the exchange programs of all tiles of one phase while transfers
// are placed one by one, and finally encodes and checks them.
//
// A placement is checked in full before it changes the touched tiles'
// schedules in place, so a failed placement changes no tile; trial copies made
// by `prepare_transfer_at` share their chunks with the builder's schedules.
// A placement prepared and validated by the earliest-offset
// search waits as the staged transfer and is committed by the next matching
// `append_transfer_at` without being prepared or encoded again.
//
// Copying a builder shares its validation budget counter.
class PhaseProgramBuilder {
 public:
  // A builder with `tile_count` empty tile schedules, nothing staged and no
  // validation budget.
  static PhaseProgramBuilder create(uint16_t tile_count);

  // The builder with a new shared validation budget counter holding `budget`
  // (a previous counter is released by this builder).
  PhaseProgramBuilder with_validation_budget(uint64_t budget) &&;

  std::size_t tile_count() const { return tiles_.size(); }
  // The tile schedules, indexed by logical tile.
  std::span<const TileProgramSchedule> tiles() const { return tiles_; }
  // Requires: tile < tile_count().
  const TileProgramSchedule& tile(uint16_t tile) const { return tiles_[tile]; }

  // The largest horizon over all tiles: the phase's length so far.
  uint32_t event_cycles() const;

  // The timing of the transfer placed at `offset`, `items` being its item
  // count (the length of its data stream in cycles). Changes nothing. Fails
  // with "receiver row count" when the receiver and row counts differ, `Tile`
  // for a tile outside the builder, and the errors of row timing.
  ExchangeResult<PhaseTransferTiming> transfer_timing_at(uint16_t sender, std::span<const uint16_t> receivers,
                                                         const ExchangeRow& sender_row,
                                                         std::span<const ExchangeRow> receiver_rows,
                                                         uint32_t offset, uint32_t items) const;

  // Places the transfer at `offset` and returns its timing. `partner_tiles`
  // (none, or the sender's paired tile for a paired transfer) stay idle while
  // the sender sends: their `busy_until` and `horizon` rise to the sender
  // row's end. Uses the staged transfer when it matches exactly; the staged
  // transfer is gone afterwards in every case.
  // On error no tile schedule of the builder has changed.
  ExchangeResult<PhaseTransferTiming> append_transfer_at(uint16_t sender, std::span<const uint16_t> partner_tiles,
                                                         std::span<const uint16_t> receivers,
                                                         const ExchangeRow& sender_row,
                                                         std::span<const ExchangeRow> receiver_rows, uint32_t offset,
                                                         uint32_t items);

  // Encodes every tile that does something (horizon above 0) and checks each
  // program by decoding it against the tile's schedule. Returns the programs
  // and horizons, or the first error, in tile order. Changes no schedule
  // (encodings are cached).
  ExchangeResult<FinishedPhasePrograms> finish() const;

  // ---- Used by the earliest-offset search. ----

  // The staged transfer, if any.
  const std::optional<StagedTransfer>& staged() const { return staged_; }
  // Replaces the staged transfer.
  void stage(StagedTransfer transfer) { staged_ = std::move(transfer); }
  void discard_staged() { staged_.reset(); }

  // What is left of the validation budget; absent without a budget.
  std::optional<uint64_t> validation_budget() const;
  // Spends `cost` units of the shared budget (compare-and-swap loop). Fails
  // with `ValidationBudgetExceeded`, leaving the budget unchanged, when less
  // than `cost` is left. Without a budget it always succeeds.
  ExchangeResult<void> charge_validation(uint64_t cost);

 private:
  explicit PhaseProgramBuilder(uint16_t tile_count) : tiles_(tile_count) {}

  std::vector<TileProgramSchedule> tiles_;
  std::optional<StagedTransfer> staged_;
  std::shared_ptr<std::atomic<uint64_t>> budget_;
};

}  // namespace orvex::exchange
