#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "codegen/error.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/publish/physical_phase.h"
#include "codegen/reuse/schedule_recipe.h"
#include "exchange/topology.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

struct ScheduledPending;

// Remembers, per physical exchange phase, the decisions of the last
// successful full selection (which transfers went paired, and the placement
// order) and replays them on a later request of the same shape, also after
// every address has moved, as long as the replayed schedule has the same
// normalised rows as the recorded one. Anything that stops a replay leads to
// a full selection, never to an error of its own.
//
// A recipe is inserted or replaced only by a successful full selection and is
// never removed individually; `clear` empties the cache. Recipes are
// immutable and held through shared handles. Single-threaded; deterministic.
class ExchangeScheduleCache {
 public:
  // Schedules `problem` on the first `tile_count` Q940 tiles through the
  // cache: checks the tile count ("tile count {} is outside the Q940
  // topology"), converts the transfers, refuses a capture that already holds
  // paired transfers ("width selection requires an ordinary-transfer
  // capture"), selects (replaying a recipe when one applies) and finishes the
  // run. Returns the problem as scheduled, each transfer with its chosen
  // width and destination order, together with the run result, whose
  // `reused` tells whether a recipe was replayed. Every error of those steps
  // is returned unchanged.
  LoweringResult<std::pair<snapshot::ExchangeScheduleProblem, ExchangeRunResult>> schedule_problem(
      uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem);

  // Chooses the widths and the schedule of `pending` (all `Word32`) for phase
  // `phase`. Replays the phase's recipe when its shape signature and width
  // count match and the replay reproduces the recorded normalised rows (INFO
  // "reused exchange optimization after validating relocated rows"; strategy
  // "reused", no neighbourhood improvements, initial horizon = horizon).
  // Otherwise runs the full width selection, records its recipe and returns
  // its result unchanged. A replay stopped by an error is logged at DEBUG
  // ("exchange choices require reoptimization after placement") and answered
  // with a full selection; only errors of the full selection are returned.
  LoweringResult<ScheduledPending> select(uint32_t phase, const exchange::Topology& topology,
                                          std::vector<PendingTransfer>&& pending, uint16_t tile_count);

  // Forgets every recipe.
  void clear() { recipes_.clear(); }

  // The recipe recorded for `phase`, or null.
  ScheduleRecipeHandle recipe(uint32_t phase) const;

  // Number of phases with a recipe.
  std::size_t size() const { return recipes_.size(); }

 private:
  std::map<uint32_t, ScheduleRecipeHandle> recipes_;
};

}  // namespace orvex::codegen
