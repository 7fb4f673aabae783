#pragma once

#include <cstdint>
#include <vector>

#include "codegen/placement/exchange_activity.h"

namespace orvex::codegen {

// The program of a tile that takes no part in a phase: a lone end-of-program word.
inline constexpr uint32_t kInactiveTileProgramWord = 0x43A00000;

// One finished phase as published by the scheduler: every per-tile list has
// one entry per logical tile. Two phases are equal when every field is.
struct PhysicalExchangePhase {
  std::vector<bool> active;                      // the builder produced a program for the tile
  std::vector<std::vector<uint32_t>> programs;   // encoded exchange program per tile
  std::vector<uint32_t> incoming_bases;          // receive configuration per tile
  std::vector<uint32_t> tile_horizons;           // per-tile horizon from the builder's finish
  std::vector<std::vector<ExchangeActivity>> activities;
  std::vector<std::vector<ExchangeRowPatch>> repeat_patches;  // empty lists for standalone phases
  uint32_t phase = 0;                            // physical exchange phase identifier
  uint32_t horizon = 0;                          // the schedule's horizon in cycles

  friend bool operator==(const PhysicalExchangePhase&, const PhysicalExchangePhase&) = default;
};

// What one scheduling run hands to the benchmark driver: the published phase
// and the statistics of the search that produced it.
struct ExchangeRunResult {
  PhysicalExchangePhase phase;
  uint64_t neighborhood_improvements = 0;  // accepted neighbourhood repairs
  uint32_t initial_horizon = 0;            // horizon of the greedy schedule
  uint32_t endpoint_lower_bound = 0;       // no phase can be shorter than this
  bool reused = false;                     // the recipe cache replayed a recipe

  friend bool operator==(const ExchangeRunResult&, const ExchangeRunResult&) = default;
};

}  // namespace orvex::codegen
