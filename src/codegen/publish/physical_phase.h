#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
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

// Where a scheduling run spent its time, stage by stage, measured with the
// monotonic clock around each stage: a few clock reads per stage, none per
// transfer or placement, so measuring does not move the total. Work outside
// these stages (width selection, recipe lookup and replay) is in none of them.
struct StageTimes {
  std::chrono::nanoseconds preparation{};          // topology, pending transfers, receive configuration, problem
  std::chrono::nanoseconds greedy{};               // the greedy schedule and its finish check
  std::chrono::nanoseconds alignment_retry{};      // the incremental rebuild of the greedy schedule, when it ran
  std::chrono::nanoseconds wave_order{};           // computing the matching-wave order
  std::chrono::nanoseconds neighborhood_orders{};  // computing the critical-neighbourhood orders
  std::chrono::nanoseconds materializations{};     // materialising candidate orders, with their finish checks
  std::chrono::nanoseconds finish{};               // publishing the kept schedule's programs as the phase

  StageTimes& operator+=(const StageTimes& other) {
    preparation += other.preparation;
    greedy += other.greedy;
    alignment_retry += other.alignment_retry;
    wave_order += other.wave_order;
    neighborhood_orders += other.neighborhood_orders;
    materializations += other.materializations;
    finish += other.finish;
    return *this;
  }
  std::chrono::nanoseconds total() const {
    return preparation + greedy + alignment_retry + wave_order + neighborhood_orders + materializations + finish;
  }
};

// Runs `work`, adds the time it took to `into` and returns its result.
template <typename Work>
auto timed(std::chrono::nanoseconds& into, Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  auto result = work();
  into += std::chrono::steady_clock::now() - start;
  return result;
}

// How a scheduling run went besides what it published: for diagnostics
// only. Its times differ from run to run, so it is never compared.
struct RunProfile {
  std::string strategy;          // the strategy whose schedule was published
  bool alignment_retry = false;  // a greedy schedule was rebuilt with incremental validation
  std::size_t materializations = 0;  // candidate orders the improvement searches materialised
  StageTimes stages{};
};

// What one scheduling run hands to the benchmark driver: the published phase
// and the statistics of the search that produced it. Two results are equal
// when all but their profiles are.
struct ExchangeRunResult {
  PhysicalExchangePhase phase;
  uint64_t neighborhood_improvements = 0;  // accepted neighbourhood repairs
  uint32_t initial_horizon = 0;            // horizon of the greedy schedule
  uint32_t endpoint_lower_bound = 0;       // no phase can be shorter than this
  bool reused = false;                     // the recipe cache replayed a recipe
  RunProfile profile;                      // where the run's time went

  friend bool operator==(const ExchangeRunResult& a, const ExchangeRunResult& b) {
    return a.phase == b.phase && a.neighborhood_improvements == b.neighborhood_improvements &&
           a.initial_horizon == b.initial_horizon && a.endpoint_lower_bound == b.endpoint_lower_bound &&
           a.reused == b.reused;
  }
};

}  // namespace orvex::codegen
