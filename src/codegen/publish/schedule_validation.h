#pragma once

#include <cstdint>

#include "codegen/error.h"
#include "codegen/publish/physical_phase.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

// Checks a published phase against the snapshot problem it was scheduled
// from, without any of the scheduler's internal state: every per-tile list has
// one entry per tile, every activity belongs to a transfer of the problem and
// agrees with it, every transfer has exactly one send, one partner-busy
// activity when paired, and one receive per destination, no tile uses a bus
// direction twice at once or sends from and receives into one SRAM element at
// once, and every tile's program decodes to the tile horizon the phase claims.
//
// Returns the first failure: `Invariant` with a text that names the phase, tile
// and transfer, or `Exchange` with a fabric error of the partner lookup or of
// the program decoder. Changes nothing.
//
// Requires: every transfer of `problem` has at least one source address and
// pairwise distinct destination tiles (the snapshot validation guarantees
// both).
LoweringResult<void> validate_exchange_schedule(uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem,
                                                const PhysicalExchangePhase& phase);

}  // namespace orvex::codegen
