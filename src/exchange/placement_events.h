#pragma once

namespace orvex::exchange {

// Whether placing a transfer or finishing a phase can write to the log: the
// route events ("assembled point-to-point exchange", "assembled multicast
// exchange", target orvex_exchange) and the program check's control-mismatch
// diagnostic (target orvex_exchange::diagnostic), all at debug level.
//
// Work whose result is known not to matter may be cut short only when this is
// false, so that the log holds the same events whether it is done or not.
bool placement_events_enabled();

}  // namespace orvex::exchange
