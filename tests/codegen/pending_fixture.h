#pragma once

// Small builders of pending transfers and problems for the scheduler tests.

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/scheduling_problem.h"
#include "exchange/routes.h"
#include "exchange/topology.h"

namespace orvex::codegen::testing {

// A `Word32` transfer of `words` words from `source_address` on `source`.
inline PendingTransfer make_pending(uint16_t source, std::vector<snapshot::ExchangeScheduleDestination> destinations,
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

// A deterministic mixed phase for `tiles` tiles (at least 8, even): mostly
// point-to-point transfers, some multicasts and paired multicasts, with
// addresses drawn from a small pool so that some transfers depend on others
// and some share SRAM elements. Every transfer is one that
// `pending_from_problem` would accept, and paired transfers only go where
// the fabric has a paired route.
inline std::vector<PendingTransfer> mixed_phase(uint32_t seed, uint16_t tiles, size_t transfers) {
  const exchange::Topology topology = *exchange::Topology::q940_prefix(tiles);
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const auto address = [&] { return pick(24) * 0x400; };
  std::vector<PendingTransfer> pending;
  while (pending.size() < transfers) {
    const auto source = static_cast<uint16_t>(pick(tiles));
    const uint32_t kind = pick(10);
    if (kind == 0) {
      // Paired: from the even tile of a pair to another whole pair.
      const auto even = static_cast<uint16_t>(source & ~1u);
      auto d = static_cast<uint16_t>(pick(tiles) & ~1u);
      const std::vector<uint16_t> pair = {d, static_cast<uint16_t>(d + 1)};
      const uint32_t words = 128 + 2 * pick(64);
      if (d == even || !exchange::paired_multicast(topology, even, pair, words / 2)) continue;
      PendingTransfer p = make_pending(even, {{d, address()}, {static_cast<uint16_t>(d + 1), address()}}, words,
                                       address());
      p.width = snapshot::ExchangeItemWidth::Paired64;
      p.paired_tile = static_cast<uint16_t>(even + 1);
      pending.push_back(std::move(p));
      continue;
    }
    std::vector<snapshot::ExchangeScheduleDestination> destinations;
    const size_t count = kind <= 2 ? 2 + pick(3) : 1;
    while (destinations.size() < count) {
      const auto tile = static_cast<uint16_t>(pick(tiles));
      const bool used = std::any_of(destinations.begin(), destinations.end(),
                                    [&](const snapshot::ExchangeScheduleDestination& d) { return d.tile == tile; });
      if (tile != source && !used) destinations.push_back({tile, address()});
    }
    pending.push_back(make_pending(source, std::move(destinations), 1 + pick(300), address()));
  }
  for (size_t i = 0; i < pending.size(); ++i) pending[i].index = static_cast<uint32_t>(i);
  return pending;
}

}  // namespace orvex::codegen::testing
