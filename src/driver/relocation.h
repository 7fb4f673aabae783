#pragma once

#include <cstdint>

#include "runtime/fatal_error.h"
#include "snapshot/snapshot.h"

namespace orvex::driver {

// A copy of `problem` with `offset` added to every source address of every
// transfer and to the address of every destination; tiles, counts, widths and
// the phase identifier are unchanged. Fails with "relocated address overflow"
// when any sum exceeds 0xffffffff.
runtime::FatalResult<snapshot::ExchangeScheduleProblem> relocate_problem(const snapshot::ExchangeScheduleProblem& problem,
                                                                uint32_t offset);

}  // namespace orvex::driver
