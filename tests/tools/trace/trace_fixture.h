#pragma once

#include <cstdint>
#include <vector>

#include "codegen/publish/physical_phase.h"
#include "exchange/topology.h"

namespace orvex::trace::testing {

// A hand-built published phase of five tiles: transfer 0 is a Paired64 send
// from tile 0 (partner tile 1 busy) to tiles 2 and 3; transfer 1 sends from
// tile 2 while tile 2 still receives transfer 0, so tile 2's slices overlap;
// transfer 2 is a one-cycle Word32 send from tile 3 back to tile 0; tile 4
// takes no part.
inline codegen::ExchangeRunResult sample_run() {
  using codegen::ExchangeActivity;
  using Kind = codegen::ExchangeActivityKind;
  using Width = snapshot::ExchangeItemWidth;
  codegen::ExchangeRunResult run;
  codegen::PhysicalExchangePhase& p = run.phase;
  p.phase = 17;
  p.horizon = 120;
  p.active = {true, true, true, true, false};
  p.programs = {{0x1, 0x2, 0x3}, {0x4}, {0x5, 0x6}, {0x7, 0x8, 0x9, 0xA}, {codegen::kInactiveTileProgramWord}};
  p.incoming_bases = {0, 0, 0x4000, 0x4000, 0};
  p.tile_horizons = {100, 60, 110, 120, 0};
  p.repeat_patches.resize(5);
  p.activities.resize(5);
  p.activities[0] = {
      ExchangeActivity{0, 10, 50, 60, 0x8000, 64, 2, Kind::Send, Width::Paired64},
      ExchangeActivity{2, 100, 101, 104, 0x8800, 1, 1, Kind::Receive, Width::Word32},
  };
  p.activities[1] = {ExchangeActivity{0, 10, 60, 60, 0x8000, 64, 2, Kind::PartnerBusy, Width::Paired64}};
  p.activities[2] = {
      ExchangeActivity{0, 40, 80, 85, 0x4000, 64, 2, Kind::Receive, Width::Paired64},
      ExchangeActivity{1, 50, 90, 95, 0x9000, 16, 1, Kind::Send, Width::Word32},
  };
  p.activities[3] = {
      ExchangeActivity{0, 40, 80, 80, 0x4000, 64, 2, Kind::Receive, Width::Paired64},
      ExchangeActivity{1, 85, 96, 97, 0x4100, 16, 1, Kind::Receive, Width::Word32},
      ExchangeActivity{2, 98, 99, 99, 0x6000, 1, 1, Kind::Send, Width::Word32},
  };
  run.neighborhood_improvements = 3;
  run.initial_horizon = 150;
  run.endpoint_lower_bound = 90;
  return run;
}

// Physical identifiers of the first `tiles` tiles of the Q940 preset.
inline std::vector<uint16_t> q940_physical_ids(uint16_t tiles) {
  std::vector<uint16_t> ids;
  for (uint16_t t = 0; t < tiles; ++t) ids.push_back(exchange::q940_physical(t));
  return ids;
}

}  // namespace orvex::trace::testing
