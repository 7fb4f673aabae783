#pragma once

#include <cstdint>
#include <vector>

#include "codegen/error.h"
#include "codegen/placement/materialized_schedule.h"
#include "exchange/phase_program_builder.h"

namespace orvex::codegen {

// Per tile, the tile's finished exchange program with every address-bearing
// field cleared. A tile without a program counts as the lone end-of-program
// word. Two schedules that place the same transfers in the same way and
// differ only in the addresses they send from and receive into have equal
// normalised rows, which is what lets a recorded order be trusted on moved
// data.
using NormalizedRows = std::vector<std::vector<uint32_t>>;

// The normalised rows of already finished programs, one entry per tile.
NormalizedRows normalize_finished_programs(const exchange::FinishedPhasePrograms& finished);

// The normalised rows of the complete `schedule`, from its finished programs
// (finishing it now if that was never done); a finish failure is returned as
// `Exchange`.
inline LoweringResult<NormalizedRows> normalized_rows(const MaterializedSchedule& schedule) {
  const exchange::ExchangeResult<exchange::FinishedPhasePrograms>& finished = schedule.finish();
  if (!finished) return tl::unexpected(ExchangeLoweringError(finished.error()));
  return normalize_finished_programs(*finished);
}

}  // namespace orvex::codegen
