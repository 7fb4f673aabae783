#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "codegen/error.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/reuse/schedule_recipe.h"
#include "exchange/topology.h"

namespace orvex::codegen {

// Replays `recipe` on `pending` (the phase's `Word32` transfers, of the
// recipe's shape): takes each transfer in its recorded width, materialises
// the recorded order with the fabric rules (with one incremental retry on the
// alignment rule), and accepts the schedule only when its normalised rows
// equal the recorded ones.
//
// Returns the replayed pending set with its receive configuration and an
// improved schedule of strategy "reused", no neighbourhood improvements,
// initial horizon equal to the horizon and the endpoint lower bound; nothing
// when the recipe does not fit (a recorded paired transfer without a paired
// form, or different normalised rows); or the error that stopped the replay.
// Logs nothing of its own; `pending` and `recipe` are unchanged.
//
// Requires: `recipe.widths` has one entry per pending transfer.
LoweringResult<std::optional<ScheduledPending>> replay_schedule_recipe(const ScheduleRecipe& recipe,
                                                                       const exchange::Topology& topology,
                                                                       std::span<const PendingTransfer> pending,
                                                                       uint16_t tile_count);

}  // namespace orvex::codegen
