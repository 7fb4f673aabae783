#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/error.h"
#include "codegen/problem/inline_vector.h"
#include "codegen/problem/memory_element.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

// Smallest paired payload in words: 64 items of two words.
inline constexpr uint32_t kMinPairedWords = 128;

// One transfer of a phase awaiting placement: a snapshot transfer that passed
// every per-transfer check, with the SRAM elements its source reads.
//
// Invariants (for transfers built by `pending_from_problem`):
//  - `words` is 1..=4148, and even and at least 128 for `Paired64`;
//  - `source_addresses` is not empty; every address is aligned to the item
//    size and every source and destination span fits below 2^32;
//  - destination tiles are pairwise distinct and, like `source` and
//    `paired_tile`, below the phase's tile count;
//  - `source_elements` is what `refresh_source_elements` computes.
//
// A transfer with one destination, up to two source addresses and up to two
// source elements fits in 64 bytes with nothing on the heap. (The record is
// not over-aligned: not every standard library hands a vector of such records
// correctly aligned memory.)
struct PendingTransfer {
  uint32_t index = 0;   // position in the snapshot phase; the transfer's identity everywhere
  uint16_t source = 0;  // logical sending tile
  std::optional<uint16_t> paired_tile;  // partner of the source for `Paired64`, absent for `Word32`
  snapshot::ExchangeItemWidth width = snapshot::ExchangeItemWidth::Word32;
  uint32_t words = 0;  // payload length in 32-bit words
  // Byte address of the first word sent, one per Repeat iteration, first
  // iteration first.
  InlineVector<uint32_t, 2> source_addresses;
  // Receivers in snapshot order; `address` is where the first word lands.
  InlineVector<snapshot::ExchangeScheduleDestination, 1> destinations;
  // Every element touched by any source span, ascending, without duplicates,
  // so that membership can be tested by binary search.
  InlineVector<ExchangeMemoryElement, 2> source_elements;

  // Payload length in bytes.
  uint64_t byte_count() const { return uint64_t{words} * 4; }

  // Length in fabric items: words for `Word32`, pairs of words for `Paired64`.
  // A transfer occupies its endpoints for this many cycles in load estimates.
  uint32_t item_count() const { return width == snapshot::ExchangeItemWidth::Paired64 ? words / 2 : words; }

  // Calls `f(tile)` for the source tile, then the paired tile if any, then each
  // destination tile in list order. A looped-back source tile is visited twice.
  template <typename F>
  void for_each_tile(F&& f) const {
    f(source);
    if (paired_tile) f(*paired_tile);
    for (const snapshot::ExchangeScheduleDestination& d : destinations) f(d.tile);
  }

  // The tiles `for_each_tile` visits, in the same order.
  std::vector<uint16_t> tiles() const;

  // Recomputes `source_elements` from `source_addresses` and `words`. Call it
  // whenever either changes. Needs no memory per address beyond a sorted copy
  // of the addresses when they are not in ascending order.
  void refresh_source_elements();

  friend bool operator==(const PendingTransfer&, const PendingTransfer&) = default;
};
static_assert(sizeof(PendingTransfer) == 64);

// Alignment in bytes that a transfer of `width` needs at every source and
// destination address: 4 for `Word32`, 8 for `Paired64`.
uint32_t address_alignment(snapshot::ExchangeItemWidth width);

// True when the span of `words` words at `address` ends within the 32-bit
// address space (its last byte at most 0xFFFFFFFF).
bool span_fits_memory(uint32_t address, uint32_t words);

// Converts the transfers of one phase into pending transfers, in snapshot
// order, checking each transfer for `tile_count` tiles. These checks define an
// acceptable transfer: snapshot validation runs exactly this conversion.
// Returns the first error met (`InvalidSnapshot` with a sentence naming the
// phase and transfer, `Overflow` for address arithmetic beyond 32 bits).
// Costs time linear in the transfers' addresses and destinations.
LoweringResult<std::vector<PendingTransfer>> pending_from_problem(const snapshot::ExchangeScheduleProblem& problem,
                                                                  uint16_t tile_count);

}  // namespace orvex::codegen
