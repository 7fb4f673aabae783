#pragma once

#include "exchange/topology.h"

#include <cstdint>
#include <vector>

#include "snapgen/phase_composer.h"
#include "snapgen/random.h"

namespace orvex::snapgen {

// Units (tiles, or partner pairs) laid out row by row in a near-square grid,
// the way a compiler maps a two-dimensional problem onto tiles: the width is
// the smallest w with w * w >= count; the last row may be short.
struct TileGrid {
  // Requires count >= 1.
  explicit TileGrid(uint32_t count);

  // The units of `unit`'s row, respectively column, ascending, `unit` included.
  void row_of(uint32_t unit, std::vector<uint16_t>& out) const;
  void column_of(uint32_t unit, std::vector<uint16_t>& out) const;

  uint32_t count;
  uint32_t width;
};

// Each pattern below keeps the state of one workload family within one phase
// and appends one transfer per `emit` call through the composer. Patterns
// require a phase of at least two tiles (with one tile no transfer is
// possible). They draw from the composer's random source only, so a phase's
// transfers depend on the seed alone.

// All-to-all personalised exchange (a transpose or reshuffle): in round r
// every tile, starting from a random one, sends to the tile at a per-phase
// shuffled distance d_r, so each round is a permutation and a tile's first
// tiles − 1 transfers reach distinct tiles.
class AllToAllPattern {
 public:
  explicit AllToAllPattern(PhaseComposer& composer);
  void emit(PhaseComposer& composer);

 private:
  std::vector<uint16_t> distances_;  // 1..tiles-1, shuffled
  uint32_t start_;
  uint64_t sent_ = 0;
};

// Operand broadcast: a random source tile multicasts to the other tiles of
// its row or column of the tile grid, at one common address or at per-tile
// addresses. With pairs (and at least two whole partner pairs in use) the
// grid is over partner pairs: the source multicasts to both tiles of every
// other pair of its row or column at one 8-byte-aligned address, with an
// even word count of at least 128; one transfer in four is captured as
// `Paired64`, the rest as eligible `Word32`.
class BroadcastPattern {
 public:
  BroadcastPattern(PhaseComposer& composer, bool pairs);
  void emit(PhaseComposer& composer);

 private:
  bool pairs_;
  TileGrid grid_;
  exchange::Topology topology_;  // the Q940 tiles in use, to test paired routes
  std::vector<uint16_t> units_;
  std::vector<uint16_t> receivers_;
};

// Reduction with skewed traffic: a few reducer tiles (one per 128 tiles in
// use, at least 1, at most 16, chosen at random) each gather partial results
// from other tiles into consecutive slots. The reducer of each transfer is
// the smaller of two uniform picks, so the first reducers receive most.
class ReducePattern {
 public:
  explicit ReducePattern(PhaseComposer& composer);
  void emit(PhaseComposer& composer);

 private:
  std::vector<uint16_t> reducers_;
};

// Stencil halo exchange: tile i sends a boundary strip to each distinct
// neighbour among i ± 1 and i ± k (modulo the tile count, k the grid width),
// tile after tile from a random start. Strips along distance 1 and along
// distance k have one word count each per phase.
class HaloPattern {
 public:
  explicit HaloPattern(PhaseComposer& composer);
  void emit(PhaseComposer& composer);

 private:
  void load_neighbours(uint16_t tiles);

  uint32_t k_;
  uint32_t near_words_;
  uint32_t far_words_;
  uint32_t tile_;
  size_t next_ = 0;
  std::vector<uint16_t> neighbours_;  // of `tile_`, distinct, in the order +1, -1, +k, -k
  std::vector<uint32_t> distances_;   // 1 or k, per neighbour
};

// The blend: each transfer is, at random, one of the families above or a
// deliberate memory dependency on an earlier transfer of the phase: a
// transfer that forwards what an earlier one wrote (read after write), one
// that overwrites what an earlier one read (write after read), or a multicast
// that loops back into its own source tile in another memory element.
class MixedPattern {
 public:
  MixedPattern(PhaseComposer& composer, bool pairs);
  void emit(PhaseComposer& composer);

 private:
  AllToAllPattern all_to_all_;
  BroadcastPattern broadcast_;
  ReducePattern reduce_;
  HaloPattern halo_;
  std::vector<uint16_t> others_;
};

}  // namespace orvex::snapgen
