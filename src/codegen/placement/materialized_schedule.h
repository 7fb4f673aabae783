#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codegen/error.h"
#include "codegen/placement/binding_tile.h"
#include "codegen/placement/exchange_activity.h"
#include "codegen/placement/route_choice.h"
#include "codegen/placement/tile_frontier.h"
#include "codegen/placement/tile_memory_schedule.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/phase_context.h"
#include "exchange/phase_program_builder.h"

namespace orvex::codegen {

// Where and why one transfer was placed.
struct TransferPlacement {
  // The transfer that last used the binding tile's relevant side (its send
  // side when the binding tile is the source or the paired tile, else its
  // receive side) when this one was placed. Following these links from the
  // transfer that ends last walks the schedule's critical chain.
  std::optional<size_t> predecessor;
  uint32_t start = 0;         // the send's start cycle
  uint32_t end = 0;           // the transfer's end cycle: last send or receive window end
  uint16_t binding_tile = 0;  // the endpoint whose frontier (or the ready cycle) bounded the start

  friend bool operator==(const TransferPlacement&, const TransferPlacement&) = default;
};

// One phase's schedule under construction and, once complete, the result of
// scheduling: per-tile programs in `builder`, per-tile activities and memory
// use, and a placement record per placed transfer.
//
// The schedule only grows: `append` places one transfer as early as the
// fabric, the existing programs, its dependencies and the SRAM element rule
// allow, and never moves what was placed before.
//
// Invariants, for a schedule built only by `append`:
//  - `order` lists the placed transfers in placement order, each once, and
//    `placements[t]` is present exactly for the transfers in `order`;
//  - every tile's `activities` are in placement order, and its `memory`
//    holds the element uses of every placed transfer that touches it;
//  - `tile_free` holds, per tile, the send end of the last transfer it sent
//    (the send row's end for a paired tile) and the window end of the last
//    transfer it received.
// `horizon` is set by whoever completes the schedule (the builder's event
// cycles at that moment); it is 0 before. A complete schedule is finished
// once (`finish`): the finish check, the recipe rows and publishing all read
// the programs kept in `finished`.
struct MaterializedSchedule {
  exchange::PhaseProgramBuilder builder;
  std::vector<TileFree> tile_free;                       // per tile
  std::vector<TileMemorySchedule> memory;                // per tile
  std::vector<std::vector<ExchangeActivity>> activities;  // per tile, in placement order
  std::vector<size_t> order;                             // placement order
  std::vector<std::optional<TransferPlacement>> placements;  // per pending transfer
  uint32_t horizon = 0;
  // What finishing `builder` gave, the programs or the finish error, from the
  // first `finish` on; absent before. Finishing is deterministic and changes
  // no schedule, so the kept outcome is what any later finish would give;
  // nothing is appended once it is set.
  mutable std::optional<exchange::ExchangeResult<exchange::FinishedPhasePrograms>> finished;

  // Working buffers of `append`, kept only to spare allocations; their
  // contents mean nothing between calls.
  struct AppendBuffers {
    RouteBuffers route;
    std::vector<MemoryElementRange> destination_spans;
  };
  AppendBuffers buffers;

  // The empty schedule for `tile_count` tiles and the transfers `pending`.
  // The builder's validation budget is the larger of 2^29 and
  // 4 x sum over tiles of (s + r) x (s + 1 + 3r), where s counts the
  // transfers a tile sends and r the destination entries naming it
  // (saturating), so that incremental validation work may grow with the
  // square of a tile's endpoint degree.
  static MaterializedSchedule create(uint16_t tile_count, std::span<const PendingTransfer> pending);

  // Finishes the builder (encodes every tile and checks each program by
  // decoding it) on the first call and keeps the outcome in `finished`;
  // later calls return the kept outcome.
  // Requires: the schedule is complete.
  const exchange::ExchangeResult<exchange::FinishedPhasePrograms>& finish() const {
    if (!finished) finished = builder.finish();
    return *finished;
  }

  // Places transfer `transfer` of `context` and returns its end cycle.
  //
  // The start is the earliest offset, not before `ready_cycle` (the largest
  // end cycle of the transfer's placed predecessors), at which the builder
  // accepts the route (validating instruction alignment at once when
  // `incremental` is set, else leaving it to the finish) and at which no send
  // of the transfer overlaps a receive into one of its source elements on the
  // source tile, and no receive window overlaps a send from one of its
  // elements on that destination tile.
  //
  // The route is point-to-point when the transfer is a `Word32` transfer
  // with one destination d that receives nothing else (its receive count is
  // 1) and whose incoming base is the destination address; a
  // paired multicast for `Paired64`; a multicast otherwise, with each
  // receiver's pointer patched to its destination address.
  //
  // Records the placement (binding tile and its predecessor read from
  // `frontier` before the update), the activities, the memory accesses, the
  // tile and endpoint frontiers, and appends `transfer` to `order`.
  //
  // Fails with `Overflow` when the offset leaves 32 bits and with `Exchange`
  // for any fabric error (the route, its addresses, the builder's search or
  // placement). After an error the schedule must not be used further.
  //
  // Requires: `transfer` is a position in `context.pending()`, the list the
  // schedule was created for, and the transfer is one that
  // `pending_from_problem` accepts (or its paired form): a payload with
  // source elements, an even word count at `Paired64`, a destination on the
  // source tile only in a `Word32` multicast and into other SRAM elements
  // than its source spans (asserted); `frontier` has one entry per tile.
  LoweringResult<uint32_t> append(const PhaseContext& context, size_t transfer, uint32_t ready_cycle,
                                  bool incremental, EndpointFrontier& frontier);

 private:
  // The earliest offset, not before `ready_cycle`, at which the builder
  // accepts `route` and no SRAM element of `p` is read and written at once:
  // a conflict moves the candidate past it and the builder is asked again.
  // Returned as the builder's search found it there (with its validated
  // preparation when `incremental` is set).
  // `transfer` is `route` in the builder's terms.
  LoweringResult<exchange::FoundPlacement> conflict_free_offset(const PendingTransfer& p, const ChosenRoute& route,
                                                                const exchange::TransferRoute& transfer,
                                                                uint32_t ready_cycle, bool incremental);
  // Commits `route` at its conflict-free offset, records the placement and
  // returns the transfer's end cycle.
  LoweringResult<uint32_t> place_conflict_free(size_t transfer, const PendingTransfer& p, const ChosenRoute& route,
                                               const PlacementBinding& binding, uint32_t ready_cycle,
                                               bool incremental, EndpointFrontier& frontier);
  // How far `p` placed with `timing` must move later to clear the memory
  // accesses already scheduled on its source and destination tiles.
  uint32_t memory_delay(const PendingTransfer& p, std::span<const uint16_t> receivers,
                        std::span<const MemoryElementRange> destination_spans,
                        const exchange::PhaseTransferTiming& timing) const;
  // Records the placed transfer: memory accesses, activities, tile and
  // endpoint frontiers, order and placement. `destination_spans` holds the
  // elements of each destination's span, in destination order. Returns its
  // end cycle.
  uint32_t record_placement(size_t transfer, const PendingTransfer& p, const PlacementBinding& binding,
                            const exchange::PhaseTransferTiming& timing,
                            std::span<const MemoryElementRange> destination_spans, EndpointFrontier& frontier);
};

}  // namespace orvex::codegen
