#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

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

// The working lists of `check_tile_program`, kept by a caller that checks
// many programs so that each check reuses their storage. Their contents mean
// nothing between checks, except `decoded` after a successful check.
struct ProgramCheckBuffers {
  // An incoming control and the cycle at which it takes effect.
  using TimedControl = std::pair<uint32_t, IncomingControl>;
  // One send instruction of the program: it occupies [start, end).
  struct OutgoingInterval {
    uint32_t start = 0;
    uint32_t end = 0;
    SendEncoding encoding = SendEncoding::Explicit;
  };

  PlanProgramDiagnostic decoded;        // the program checked last
  std::vector<TimedControl> actual;     // the controls the program sets
  std::vector<TimedControl> expected;   // the controls the schedule asks for
  std::vector<OutgoingInterval> outgoing;
};

// `validate_tile_program` on the caller's buffers; on success the decoded
// program is in `buffers.decoded`.
ExchangeResult<void> check_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                                        std::span<const uint32_t> words, ProgramCheckBuffers& buffers);

}  // namespace orvex::exchange
