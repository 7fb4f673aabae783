#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codegen/reuse/normalized_rows.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

// The decisions of one successful full selection of a phase, kept so that a
// later request of the same shape can replay them instead of searching again.
// Never modified after creation; shared through `ScheduleRecipeHandle`.
struct ScheduleRecipe {
  // Per pending transfer, in pending order: `Word32` kept the ordinary
  // transfer, `Paired64` took its paired form.
  std::vector<snapshot::ExchangeItemWidth> widths;
  // The placement order of the chosen schedule (transfer positions).
  std::vector<std::size_t> order;
  // The chosen schedule's normalised rows, one per tile; a replay must
  // reproduce them exactly.
  NormalizedRows rows;
  // The shape signature of the pending transfers the recipe was made for.
  uint64_t signature = 0;

  friend bool operator==(const ScheduleRecipe&, const ScheduleRecipe&) = default;
};

// A shared, immutable reference to a recipe: readable while the cache owns it.
using ScheduleRecipeHandle = std::shared_ptr<const ScheduleRecipe>;

}  // namespace orvex::codegen
