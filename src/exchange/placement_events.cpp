/*
 * Asks the logger whether debug output could pass at all, then whether either target would accept
 * it.
 */
#include "exchange/placement_events.h"

#include "runtime/log.h"

namespace orvex::exchange {

bool placement_events_enabled() {
  return log::level_may_pass(log::Level::Debug) &&
         (log::enabled(log::Level::Debug, "orvex_exchange") ||
          log::enabled(log::Level::Debug, "orvex_exchange::diagnostic"));
}

}  // namespace orvex::exchange
