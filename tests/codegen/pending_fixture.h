#pragma once

// Small builders of pending transfers and problems for the scheduler tests.

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/pending_transfer.h"
#include "codegen/scheduling_problem.h"

namespace orvex::codegen::testing {

// A `Word32` transfer of `words` words from `source_address` on `source`.
inline PendingTransfer make_pending(uint16_t source, std::vector<ExchangeScheduleDestination> destinations,
                                   uint32_t words, uint32_t source_address = 0) {
  PendingTransfer p;
  p.source = source;
  p.words = words;
  p.source_addresses = {source_address};
  p.destinations = std::move(destinations);
  p.refresh_source_elements();
  return p;
}

// The problem of `pending`, which must outlive it.
inline SchedulingProblem build_problem(const std::vector<PendingTransfer>& pending, uint16_t tile_count) {
  auto problem = SchedulingProblem::create(pending, tile_count);
  EXPECT_TRUE(problem.has_value());
  return std::move(*problem);
}

}  // namespace orvex::codegen::testing
