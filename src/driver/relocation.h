#pragma once

#include <cstdint>

#include "runtime/fatal_error.h"
#include "snapshot/snapshot.h"

namespace orvex::driver {

// A copy of `problem` with `offset` added to every source address of every
// transfer and to the address of every destination; tiles, counts, widths and
// the phase identifier are unchanged. Fails with "relocated address overflow"
// when any sum exceeds 0xffffffff, and, when the moved problem breaks an
// address rule of the scheduler (alignment, a span past the end of memory, a
// loopback sharing an SRAM element with its source), with a sentence that
// names the relocation as the cause: "relocating by 2 bytes makes phase 0
// transfer 0's source address 0x4002 unaligned". Requires: `problem` passed
// the snapshot's validation.
runtime::FatalResult<snapshot::ExchangeScheduleProblem> relocate_problem(const snapshot::ExchangeScheduleProblem& problem,
                                                                uint32_t offset);

}  // namespace orvex::driver
