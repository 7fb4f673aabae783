/*
 * Words the fatal error for an allocation failure during a given activity.
 */
#include "runtime/out_of_memory.h"

#include <fmt/format.h>

namespace orvex::runtime {

FatalError out_of_memory(std::string_view activity) { return FatalError(fmt::format("out of memory while {}", activity)); }

}  // namespace orvex::runtime
