#pragma once

// The generated phases the scheduling benchmarks measure: the first phase of
// an `orvex-snapgen` snapshot over the full 1,472-tile device, seed 1, so that
// every benchmark and `orvex-snapgen --seed 1` see the same transfers; and the
// same phase converted, with the context every scheduling stage reads.

#include <cstdint>
#include <vector>

#include "checked.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/phase_context.h"
#include "exchange/topology.h"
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

// A generated phase's pending transfers on the full device with their
// context, built once; it stays where it is built (the context borrows the
// topology and the transfers).
struct PreparedPhase {
  PreparedPhase(snapgen::WorkloadFamily family, uint32_t transfers)
      : pending(bench_support::checked(codegen::pending_from_problem(generated_phase(family, transfers), kDeviceTiles))),
        context(bench_support::checked(codegen::PhaseContext::create(topology, pending, kDeviceTiles))) {}
  PreparedPhase(const PreparedPhase&) = delete;
  PreparedPhase& operator=(const PreparedPhase&) = delete;

  exchange::Topology topology = exchange::Topology::q940();
  std::vector<codegen::PendingTransfer> pending;
  codegen::PhaseContext context;
};

// The 20,000-transfer point-to-point phase the greedy and schedule benchmarks
// share.
inline const PreparedPhase& point_to_point_phase() {
  static const PreparedPhase phase(snapgen::WorkloadFamily::AllToAll, 20000);
  return phase;
}

}  // namespace orvex::bench_phases
