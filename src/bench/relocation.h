#pragma once

#include <cstdint>

#include "bench/fatal_error.h"
#include "codegen/snapshot.h"

namespace orvex::bench {

// A copy of `problem` with `offset` added to every source address of every
// transfer and to the address of every destination; tiles, counts, widths and
// the phase identifier are unchanged. Fails with "relocated address overflow"
// when any sum exceeds 0xffffffff.
DriverResult<codegen::ExchangeScheduleProblem> relocate_problem(const codegen::ExchangeScheduleProblem& problem,
                                                                uint32_t offset);

}  // namespace orvex::bench
