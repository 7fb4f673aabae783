#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codegen/error.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/publish/schedule_driver.h"
#include "exchange/topology.h"

namespace orvex::codegen {

// Per pending transfer, in pending order: its paired (64-bit) form, or
// nothing when it has none.
using PairedAlternatives = std::vector<std::optional<PendingTransfer>>;

// The paired form of each transfer of `pending` on `topology` for a phase of
// `tile_count` tiles.
//
// A transfer has a paired form when it is a `Word32` transfer of an even word
// count of at least 128 whose source addresses are all multiples of 8, its
// source tile has a paired partner below `tile_count`, its destinations fall
// into whole partner pairs (grouped by physical identifier without the pair
// bit) that receive at one address aligned to 8 and do not include the
// source's partner, and the topology can build the paired route. The paired
// form keeps index, source, addresses, word count and source elements; it has
// width `Paired64`, the source's partner as paired tile, and the destinations
// regrouped pair by pair in ascending pair order, each pair in the order of
// the original list. The route built for the test is dropped.
//
// Fails (with the fabric error `Tile`) only when a source tile of a transfer
// that passes the size and alignment test lies outside the topology, or a
// destination tile of such a transfer lies beyond the topology's table. A
// source tile that merely lacks a partner has no paired form.
LoweringResult<PairedAlternatives> paired_transfer_alternatives(std::span<const PendingTransfer> pending,
                                                                const exchange::Topology& topology,
                                                                uint16_t tile_count);

// Schedules the phase `phase` twice, once with `pending` as captured and once
// with every transfer that has a paired form replaced by it (each run the
// complete pipeline with the improvement search), and returns the better
// one: the paired schedule only when its horizon is strictly shorter, so
// equal horizons keep the ordinary schedule (INFO "compared ordinary and
// paired exchange schedules" on target "orvex_codegen::exchange"). A phase
// without any paired form is scheduled once, without an event.
//
// A candidate that fails is logged at DEBUG with its error and the other one
// is returned; when both fail the ordinary error is returned. Errors of the
// alternatives themselves are returned before anything is scheduled.
LoweringResult<ScheduledPending> select_transfer_widths(uint32_t phase, const exchange::Topology& topology,
                                                        std::vector<PendingTransfer>&& pending,
                                                        uint16_t tile_count);

// The decision of `select_transfer_widths` between its two finished
// candidate runs, with its events; `candidates` is the number of transfers
// that have a paired form.
LoweringResult<ScheduledPending> choose_transfer_widths(uint32_t phase, std::size_t candidates,
                                                        LoweringResult<ScheduledPending>&& ordinary,
                                                        LoweringResult<ScheduledPending>&& paired);

}  // namespace orvex::codegen
