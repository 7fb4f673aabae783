#pragma once

// The generated phases the scheduling benchmarks measure: the first phase of
// an `orvex-snapgen` snapshot over the full 1,472-tile device, seed 1, so that
// every benchmark and `orvex-snapgen --seed 1` see the same transfers.

#include <cstdint>

#include "snapgen/generator.h"
#include "snapshot/snapshot.h"

namespace orvex::bench_phases {

inline constexpr uint16_t kDeviceTiles = 1472;

inline snapshot::ExchangeScheduleProblem generated_phase(snapgen::WorkloadFamily family, uint32_t transfers) {
  snapgen::SnapgenOptions options;
  options.family = family;
  options.tiles = kDeviceTiles;
  options.transfers = transfers;
  options.seed = 1;
  return snapgen::generate_snapshot(options).phases.at(0);
}

}  // namespace orvex::bench_phases
