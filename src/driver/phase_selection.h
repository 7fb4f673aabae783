#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/sharding.h"
#include "runtime/fatal_error.h"
#include "snapshot/snapshot.h"

namespace orvex::driver {

// Cuts every nonempty `source_addresses` list of every transfer of every phase
// down to its first entry, as the scheduler behaved before it knew about
// Repeat iterations. Empty lists stay empty.
void keep_first_iteration_only(snapshot::ExchangeScheduleSnapshot& snapshot);

// Positions in `snapshot.phases`, in snapshot order, of the phases whose
// identifier is among `requested` (all phases when `requested` is empty).
// Fails with "--phase contains a duplicate phase ID" when a value repeats,
// else with "snapshot does not contain phase {}" for the smallest requested
// identifier that no phase has.
runtime::FatalResult<std::vector<std::size_t>> select_phases(const snapshot::ExchangeScheduleSnapshot& snapshot,
                                                     const std::vector<uint32_t>& requested);

// Keeps of `selected` (positions of selected phases, in run order) only
// those at the positions (counted from 0) that belong to `shard`.
void keep_shard(const runtime::Shard& shard, std::vector<std::size_t>& selected);

}  // namespace orvex::driver
