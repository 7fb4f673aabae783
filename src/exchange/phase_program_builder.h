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
#include "exchange/transfer_route.h"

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

// One receiver of a transfer placed at an offset: its row timed from base 0
// and its window at the offset, placed against the receiving tile.
struct TimedReceiver {
  ReceiveRowTiming row;
  ScheduledReceiverWindow window;
};
// One per receiver, in receiver order; a few stay inline.
using TimedReceivers = SmallVector<TimedReceiver, 2>;

// Where the earliest-offset search places a transfer: the offset, every
// receiver's row timing and window at that offset (the search's last pass
// placed them against the builder's tiles, so they hold while those tiles are
// unchanged) and, when the search validated the placement, the touched tiles
// prepared and encoded at that offset. Handing it to
// `PhaseProgramBuilder::transfer_timing_at` or `append_transfer_at` spares
// them timing the rows and placing the windows again, and the prepared tiles
// are committed without preparing or encoding them again.
struct FoundPlacement {
  uint32_t offset = 0;
  TimedReceivers receivers;
  // Present only after a validating search; prepared on the builder's tiles
  // as they were when the search ran.
  std::optional<PreparedTiles> prepared;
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
// The route's partner tiles are not touched here.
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
// `known`, when it holds one entry per receiver, is every receiver's row
// timing and window at `offset` against `tiles` (as the earliest-offset
// search leaves them) and is used instead of timing and placing them again.
//
// Changes no schedule of `tiles`, except that validation may fill their
// encoding caches.
ExchangeResult<PreparedTiles> prepare_transfer_at(std::span<const TileProgramSchedule> tiles,
                                                  const TransferRoute& route, uint32_t offset, bool validate,
                                                  std::span<const TimedReceiver> known = {});

// Collects the exchange programs of all tiles of one phase while transfers
// are placed one by one, and finally encodes and checks them.
//
// A placement is checked in full before it changes the touched tiles'
// schedules in place, so a failed placement changes no tile; trial copies made
// by `prepare_transfer_at` share their chunks with the builder's schedules.
// A placement that the validating earliest-offset search prepared comes back
// from the search with its prepared tiles, and `append_transfer_at` commits
// those without preparing or encoding the placement again.
//
// Copying a builder shares its validation budget counter.
class PhaseProgramBuilder {
 public:
  // A builder with `tile_count` empty tile schedules and no validation budget.
  static PhaseProgramBuilder create(uint16_t tile_count);
  // Also hands the chunks kept for reuse (`ChunkPool`) back to the allocator.
  ~PhaseProgramBuilder();
  PhaseProgramBuilder(const PhaseProgramBuilder&) = default;
  PhaseProgramBuilder(PhaseProgramBuilder&&) = default;
  PhaseProgramBuilder& operator=(const PhaseProgramBuilder&) = default;
  PhaseProgramBuilder& operator=(PhaseProgramBuilder&&) = default;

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

  // The timing of `route` placed at `offset`. Changes nothing. Fails with
  // "receiver row count" when the receiver and row counts differ, `Tile` for
  // a tile outside the builder, and the errors of row timing.
  ExchangeResult<PhaseTransferTiming> transfer_timing_at(const TransferRoute& route, uint32_t offset) const;
  // The same at the offset the earliest-offset search found, from the rows
  // and windows it computed there. Requires: `found` came from a search for
  // `route` on this builder, and the builder has not changed since.
  ExchangeResult<PhaseTransferTiming> transfer_timing_at(const TransferRoute& route,
                                                         const FoundPlacement& found) const;

  // Places `route` at `offset` and returns its timing. The route's partner
  // tiles stay idle while the sender sends: their `busy_until` and `horizon`
  // rise to the sender row's end. The placement is checked in full first
  // (the failures of `prepare_transfer_at`, and `DuplicateTile` / `Tile` for
  // a partner that is the sender, a receiver, named twice or outside the
  // builder); on error no tile schedule of the builder has changed.
  ExchangeResult<PhaseTransferTiming> append_transfer_at(const TransferRoute& route, uint32_t offset);

  // Places `route` where the earliest-offset search found it. A placement
  // the search validated is committed from its prepared tiles, without being
  // prepared or encoded again; otherwise this is `append_transfer_at(route,
  // found.offset)`. Fails like that, and on error changes no tile schedule.
  //
  // Requires: `found` came from a search for `route` on this builder, and
  // the builder has not changed since.
  ExchangeResult<PhaseTransferTiming> append_transfer_at(const TransferRoute& route, FoundPlacement&& found);

  // Encodes every tile that does something (horizon above 0) and checks each
  // program by decoding it against the tile's schedule. Returns the programs
  // and horizons, or the first error, in tile order. Changes no schedule
  // (encodings are cached).
  ExchangeResult<FinishedPhasePrograms> finish() const;

  // ---- Used by the earliest-offset search. ----

  // What is left of the validation budget; absent without a budget.
  std::optional<uint64_t> validation_budget() const;
  // Spends `cost` units of the shared budget (compare-and-swap loop). Fails
  // with `ValidationBudgetExceeded`, leaving the budget unchanged, when less
  // than `cost` is left. Without a budget it always succeeds.
  ExchangeResult<void> charge_validation(uint64_t cost);

 private:
  // `append_transfer_at(route, offset)`, with the receivers' rows and windows
  // taken from `known` when it holds one entry per receiver.
  ExchangeResult<PhaseTransferTiming> commit_in_place(const TransferRoute& route, uint32_t offset,
                                                      std::span<const TimedReceiver> known);

  explicit PhaseProgramBuilder(uint16_t tile_count) : tiles_(tile_count) {}

  std::vector<TileProgramSchedule> tiles_;
  std::shared_ptr<std::atomic<uint64_t>> budget_;
};

}  // namespace orvex::exchange
