#pragma once

// Unwraps a result that a benchmark's setup or measured call relies on. A
// failure aborts the whole benchmark run with the error's message: figures of
// a run that did not do its work would be meaningless.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <tl/expected.hpp>

namespace orvex::bench_support {

template <typename T, typename E>
T checked(tl::expected<T, E> result) {
  if (!result) {
    std::fprintf(stderr, "benchmark failed: %s\n", result.error().message().c_str());
    std::abort();
  }
  return std::move(*result);
}

template <typename E>
void checked(tl::expected<void, E> result) {
  if (!result) {
    std::fprintf(stderr, "benchmark failed: %s\n", result.error().message().c_str());
    std::abort();
  }
}

}  // namespace orvex::bench_support
