#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/fatal_error.h"

namespace orvex::runtime {

// The error that ends a program when memory runs out: "out of memory while
// {activity}", for example "out of memory while reading big.json".
FatalError out_of_memory(std::string_view activity);

// Runs `work`, which returns a FatalResult, and turns an allocation failure
// inside it into `out_of_memory(activity)`: std::bad_alloc, and
// std::length_error, which containers throw for a size no allocation could
// meet. Whatever `work` built is released before the error is made.
template <typename Work>
auto guard_allocation(std::string_view activity, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return tl::unexpected(out_of_memory(activity));
}

}  // namespace orvex::runtime
