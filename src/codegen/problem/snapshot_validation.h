#pragma once

#include "codegen/error.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

// Accepts or rejects a whole snapshot before anything is scheduled: schema
// version, tile count, distinct phase identifiers, and every transfer through
// the same checks the scheduler applies when it converts the transfers into
// pending transfers, so that validation and scheduling accept exactly the
// same snapshots. Returns the first error found.
LoweringResult<void> validate_snapshot(const snapshot::ExchangeScheduleSnapshot& snapshot);

}  // namespace orvex::codegen
