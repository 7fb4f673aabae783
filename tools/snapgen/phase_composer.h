#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "exchange/phase_program_builder.h"
#include "exchange/topology.h"
#include "snapgen/memory_layout.h"
#include "snapgen/options.h"
#include "snapgen/random.h"
#include "snapshot/snapshot.h"

namespace orvex::snapgen {

// Where the receivers of a multicast keep the payload.
enum class ReceiveLayout : uint8_t {
  PerTile,  // each receiver places its own buffer
  Common,   // one address on every receiver (a replicated variable)
};

// Appends transfers to one phase's problem, drawing payload sizes and laying
// out every buffer in the tiles' memories. Every transfer it appends is
// acceptable to snapshot validation: tiles in range, 1..4148 words, aligned
// addresses whose spans stay below 1 MiB, distinct destinations, no
// destination equal to the source except a looped-back multicast destination
// in a different memory region than every source span, and `Paired64` only
// for a source with a partner, 128 or more even words, 8-byte-aligned
// addresses and whole receiving pairs at equal addresses.
//
// Each transfer carries `repeat` source addresses (one buffer per Repeat
// iteration, laid out one after the other) unless stated otherwise.
class PhaseComposer {
 public:
  // Requires `problem` to outlive the composer, tiles >= 1, and `paired_words`
  // present whenever paired transfers are requested.
  PhaseComposer(uint16_t tiles, WordRange words, std::optional<WordRange> paired_words, uint32_t repeat,
                SnapgenRandom& rng, TileMemoryLayout& layout, snapshot::ExchangeScheduleProblem& problem);

  uint16_t tiles() const { return tiles_; }
  SnapgenRandom& rng() { return rng_; }
  const snapshot::ExchangeScheduleProblem& problem() const { return problem_; }

  // A payload length drawn uniformly from the word range.
  uint32_t draw_words();
  // An even payload length of at least 128 words drawn uniformly from the
  // paired word range. Requires that range.
  uint32_t draw_paired_words();
  // A tile other than `tile`, uniformly. Requires tiles >= 2.
  uint16_t other_tile(uint16_t tile);

  // A `Word32` transfer from `source` to `receivers` (not empty, distinct,
  // none equal to `source`) of `words` words from fresh buffers.
  void send(uint16_t source, std::span<const uint16_t> receivers, uint32_t words, ReceiveLayout layout);

  // A transfer of `words` (even, >= 128) from `source` to whole partner pairs:
  // `receivers` lists both tiles of each pair, none of them in the source's
  // own pair, and the source's partner is a tile in use. Source buffers and
  // the common receive address are 8-byte aligned, so that a `Word32`
  // transfer is eligible for the paired form; `width` chooses the form
  // captured.
  void send_to_pairs(uint16_t source, std::span<const uint16_t> receivers, uint32_t words,
                     snapshot::ExchangeItemWidth width);

  // A `Word32` multicast from `source` to `others` (not empty, distinct, none
  // equal to `source`) that also loops back into `source` itself at a
  // random position among the destinations. The source buffers lie in the
  // low region and the looped-back buffer in the high region, so they never
  // share a memory element. For word counts at which the source's own receive
  // controls would land on the first cycles of its send wherever it is placed
  // (no scheduler can encode that), the transfer reaches `others` only.
  void send_with_loopback(uint16_t source, std::span<const uint16_t> others, uint32_t words);

  // A `Word32` transfer whose first Repeat iteration reads what destination
  // `destination` of earlier transfer `earlier` wrote (read after write), sent
  // to another tile; at most as long as that transfer. Requires tiles >= 2
  // and valid positions.
  void forward_received(size_t earlier, size_t destination);

  // A `Word32` transfer from another tile that overwrites the bytes which
  // Repeat iteration `iteration` of earlier transfer `earlier` read (write
  // after read); at most as long as that transfer. Requires tiles >= 2 and
  // valid positions.
  void overwrite_source(size_t earlier, size_t iteration);

 private:
  // True when the multicast `t` fits an empty phase and encodes.
  bool loopback_placeable(const snapshot::ExchangeScheduleTransfer& t);
  // Fresh source buffers on `tile`, one per Repeat iteration from `first`.
  void add_source_buffers(snapshot::ExchangeScheduleTransfer& t, uint32_t first, uint32_t align, MemoryRegion region);

  uint16_t tiles_;
  WordRange words_;
  std::optional<WordRange> paired_words_;
  uint32_t repeat_;
  SnapgenRandom& rng_;
  TileMemoryLayout& layout_;
  snapshot::ExchangeScheduleProblem& problem_;
  // An empty phase of the tiles in use, made on the first loopback, on which
  // loopback multicasts are tried before they are kept.
  std::optional<exchange::Topology> topology_;
  std::optional<exchange::PhaseProgramBuilder> empty_phase_;
};

}  // namespace orvex::snapgen
