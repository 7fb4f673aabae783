#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "exchange/decoder.h"
#include "exchange/error.h"
#include "exchange/tile_program_schedule.h"

namespace orvex::exchange {

// Checks tile `tile`'s encoded program `words` against the schedule it was
// encoded from, by decoding it independently of the encoder. Of the schedule
// only `senders`, `receives` and `horizon` are read.
//
// The program must last exactly `horizon` cycles, contain no unknown word,
// make exactly the scheduled incoming controls take effect at their cycles
// (compared as sorted multisets), cover every sender row with contiguous sends
// from its start to its end, and send nothing outside the sender rows.
// Returns the decoded program on success. Fails with the decoder's error or
// with `Schedule`: "encoded tile horizon mismatch", "unknown encoded exchange
// instruction", "encoded incoming-control mismatch", "encoded sender interval
// mismatch", "unexpected encoded outgoing interval". Before a control mismatch
// is returned, the debug event "encoded incoming controls differ from the
// phase schedule" (target orvex_exchange::diagnostic) describes the first
// difference.
ExchangeResult<PlanProgramDiagnostic> validate_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                                                            std::span<const uint32_t> words);

}  // namespace orvex::exchange
