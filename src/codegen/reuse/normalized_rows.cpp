/*
 * Builds one normalized row per program entry in the same order, so rows of two schedules can be
 * compared index by index.
 */
#include "codegen/reuse/normalized_rows.h"

#include "codegen/publish/physical_phase.h"
#include "exchange/instruction_words.h"

namespace orvex::codegen {

NormalizedRows normalize_finished_programs(const exchange::FinishedPhasePrograms& finished) {
  NormalizedRows rows;
  rows.reserve(finished.programs.size());
  for (const std::optional<std::vector<uint32_t>>& program : finished.programs) {
    if (program) {
      rows.push_back(exchange::normalized_exchange_address_words(*program));
    } else {
      // The single word takes the same normalization as real programs, keeping idle tiles
      // comparable.
      const uint32_t inactive[] = {kInactiveTileProgramWord};
      rows.push_back(exchange::normalized_exchange_address_words(inactive));
    }
  }
  return rows;
}

}  // namespace orvex::codegen
