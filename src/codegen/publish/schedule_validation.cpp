#include "codegen/publish/schedule_validation.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codegen/problem/memory_element.h"
#include "exchange/decoder.h"
#include "exchange/topology.h"

namespace orvex::codegen {
namespace {

using exchange::Topology;

// Per-transfer tallies of the activities seen so far.
struct ActivityCounts {
  std::vector<size_t> sends;
  std::vector<size_t> partner_busy;
  std::vector<std::vector<size_t>> receives;  // per destination, in destination order

  explicit ActivityCounts(const snapshot::ExchangeScheduleProblem& problem)
      : sends(problem.transfers.size(), 0), partner_busy(problem.transfers.size(), 0) {
    receives.reserve(problem.transfers.size());
    for (const snapshot::ExchangeScheduleTransfer& t : problem.transfers) receives.emplace_back(t.destinations.size(), 0);
  }
};

// Finds the first list whose length is not the tile count.
LoweringResult<void> check_shapes(uint16_t tile_count, const PhysicalExchangePhase& phase, uint32_t id) {
  const std::pair<size_t, std::string_view> lists[] = {
      {phase.active.size(), "active"},
      {phase.programs.size(), "programs"},
      {phase.incoming_bases.size(), "incoming bases"},
      {phase.tile_horizons.size(), "tile horizons"},
      {phase.activities.size(), "activities"},
      {phase.repeat_patches.size(), "repeat patches"},
  };
  for (const auto& [length, name] : lists) {
    if (length != tile_count) {
      return invariant_error(fmt::format("phase {} has {} {} entries for {} tiles", id, length, name, tile_count));
    }
  }
  return {};
}

// Counts one activity of tile `tile` against its transfer.
LoweringResult<void> count_activity(const Topology& q940, const snapshot::ExchangeScheduleProblem& problem, uint16_t tile,
                                    const ExchangeActivity& a, ActivityCounts& counts) {
  const uint32_t id = problem.phase;
  const snapshot::ExchangeScheduleTransfer& t = problem.transfers[a.transfer];
  switch (a.kind) {
    case ExchangeActivityKind::Send:
      if (tile != t.source || a.address != t.source_addresses.front()) {
        return invariant_error(fmt::format("phase {} transfer {} has a mismatched send activity", id, a.transfer));
      }
      ++counts.sends[a.transfer];
      return {};
    case ExchangeActivityKind::PartnerBusy: {
      bool matches = false;
      if (t.width == snapshot::ExchangeItemWidth::Paired64) {
        auto partner = q940.paired_logical(t.source);
        if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
        matches = *partner == tile && a.address == t.source_addresses.front();
      }
      if (!matches) {
        return invariant_error(
            fmt::format("phase {} transfer {} has a mismatched partner-busy activity", id, a.transfer));
      }
      ++counts.partner_busy[a.transfer];
      return {};
    }
    case ExchangeActivityKind::Receive:
      for (size_t d = 0; d < t.destinations.size(); ++d) {
        if (t.destinations[d].tile == tile && t.destinations[d].address == a.address) {
          ++counts.receives[a.transfer][d];
          return {};
        }
      }
      return invariant_error(
          fmt::format("phase {} transfer {} has an unexpected receive activity on tile {}", id, a.transfer, tile));
  }
  return {};
}

// Fails when two activities of `kind` on one tile use the bus at once.
LoweringResult<void> check_bus(std::span<const ExchangeActivity> activities, ExchangeActivityKind kind, uint32_t id,
                               uint16_t tile, std::vector<std::pair<uint32_t, uint32_t>>& intervals) {
  intervals.clear();
  for (const ExchangeActivity& a : activities) {
    if (a.kind == kind) intervals.emplace_back(a.start, a.end);
  }
  std::sort(intervals.begin(), intervals.end());
  for (size_t k = 1; k < intervals.size(); ++k) {
    if (intervals[k].first < intervals[k - 1].second) {
      return invariant_error(fmt::format("phase {} tile {} has overlapping {} bus intervals", id, tile, to_string(kind)));
    }
  }
  return {};
}

bool overlaps(uint32_t a_start, uint32_t a_end, uint32_t b_start, uint32_t b_end) {
  return a_start < b_end && b_start < a_end;
}

// Fails when a send of the tile reads an SRAM element that a receive writes
// while both hold the tile's memory.
LoweringResult<void> check_memory_elements(const snapshot::ExchangeScheduleProblem& problem,
                                           std::span<const ExchangeActivity> activities, uint32_t id, uint16_t tile) {
  for (const ExchangeActivity& s : activities) {
    if (s.kind != ExchangeActivityKind::Send) continue;
    const std::vector<uint32_t>& sources = problem.transfers[s.transfer].source_addresses;
    for (const ExchangeActivity& r : activities) {
      if (r.kind != ExchangeActivityKind::Receive || !overlaps(s.start, s.memory_end, r.start, r.memory_end)) continue;
      for (uint32_t x : sources) {
        if (spans_share_effective_memory_element(x, s.words, r.address, r.words)) {
          return invariant_error(fmt::format("phase {} tile {} overlaps send/receive access to one SRAM element", id, tile));
        }
      }
    }
  }
  return {};
}

// Fails when the tile transmits for its own traffic while its partner borrows
// its transmitter for a paired send.
LoweringResult<void> check_borrowed_transmits(std::span<const ExchangeActivity> activities, uint32_t id,
                                              uint16_t tile) {
  for (const ExchangeActivity& p : activities) {
    if (p.kind != ExchangeActivityKind::PartnerBusy) continue;
    for (const ExchangeActivity& q : activities) {
      if (q.transfer != p.transfer && q.kind != ExchangeActivityKind::Receive &&
          overlaps(p.start, p.end, q.start, q.end)) {
        return invariant_error(fmt::format("phase {} tile {} overlaps borrowed and local transmit intervals", id, tile));
      }
    }
  }
  return {};
}

}  // namespace

LoweringResult<void> validate_exchange_schedule(uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem,
                                                const PhysicalExchangePhase& phase) {
  const uint32_t id = problem.phase;
  if (phase.phase != problem.phase) {
    return invariant_error(fmt::format("phase id {} differs from snapshot phase {}", phase.phase, problem.phase));
  }
  if (auto shapes = check_shapes(tile_count, phase, id); !shapes) return shapes;
  for (const std::vector<ExchangeRowPatch>& patches : phase.repeat_patches) {
    if (!patches.empty()) {
      return invariant_error(fmt::format("standalone phase {} unexpectedly contains repeat patches", id));
    }
  }
  const uint32_t largest =
      phase.tile_horizons.empty() ? 0 : *std::max_element(phase.tile_horizons.begin(), phase.tile_horizons.end());
  if (phase.horizon != largest) {
    return invariant_error(
        fmt::format("phase {} horizon {} differs from maximum tile horizon {}", id, phase.horizon, largest));
  }

  // The partner lookups all read the fixed device table, which never changes:
  // one copy per process answers them all.
  static const Topology q940 = Topology::q940();
  std::set<uint16_t> paired_tiles;
  for (const snapshot::ExchangeScheduleTransfer& t : problem.transfers) {
    if (t.width != snapshot::ExchangeItemWidth::Paired64) continue;
    auto partner = q940.paired_logical(t.source);
    if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
    paired_tiles.insert(*partner);
  }

  ActivityCounts counts(problem);
  std::vector<std::pair<uint32_t, uint32_t>> intervals;
  for (uint16_t i = 0; i < tile_count; ++i) {
    auto decoded = exchange::diagnose_plan_program(phase.programs[i]);
    if (!decoded) return tl::unexpected(ExchangeLoweringError(decoded.error()));
    const uint32_t tile_horizon = phase.tile_horizons[i];
    if (decoded->horizon != tile_horizon) {
      return invariant_error(fmt::format("phase {} tile {} decoded horizon {} differs from {}", id, i,
                                         decoded->horizon, tile_horizon));
    }
    const std::vector<ExchangeActivity>& activities = phase.activities[i];
    const bool expected_active = !activities.empty() || paired_tiles.contains(i);
    if (phase.active[i] != expected_active || phase.active[i] != (tile_horizon != 0)) {
      return invariant_error(fmt::format("phase {} tile {} has inconsistent active state", id, i));
    }
    for (const ExchangeActivity& a : activities) {
      if (!(a.start <= a.end && a.end <= a.memory_end && a.memory_end <= tile_horizon)) {
        return invariant_error(
            fmt::format("phase {} tile {} transfer {} has invalid cycle interval", id, i, a.transfer));
      }
      if (a.transfer >= problem.transfers.size()) {
        return invariant_error(fmt::format("phase {} tile {} references missing transfer {}", id, i, a.transfer));
      }
      if (a.words != problem.transfers[a.transfer].words) {
        return invariant_error(fmt::format("phase {} tile {} transfer {} has wrong word count", id, i, a.transfer));
      }
      if (auto counted = count_activity(q940, problem, i, a, counts); !counted) return counted;
    }
    if (auto bus = check_bus(activities, ExchangeActivityKind::Send, id, i, intervals); !bus) return bus;
    if (auto bus = check_bus(activities, ExchangeActivityKind::Receive, id, i, intervals); !bus) return bus;
    if (auto memory = check_memory_elements(problem, activities, id, i); !memory) return memory;
    if (auto borrowed = check_borrowed_transmits(activities, id, i); !borrowed) return borrowed;
  }

  for (size_t t = 0; t < problem.transfers.size(); ++t) {
    if (counts.sends[t] != 1) {
      return invariant_error(fmt::format("phase {} transfer {} has {} send activities", id, t, counts.sends[t]));
    }
  }
  for (size_t t = 0; t < problem.transfers.size(); ++t) {
    const size_t expected = problem.transfers[t].width == snapshot::ExchangeItemWidth::Paired64 ? 1 : 0;
    if (counts.partner_busy[t] != expected) {
      return invariant_error(fmt::format("phase {} transfer {} has {} partner-busy activities, expected {}", id, t,
                                         counts.partner_busy[t], expected));
    }
  }
  for (size_t t = 0; t < problem.transfers.size(); ++t) {
    const std::vector<size_t>& per_destination = counts.receives[t];
    if (std::any_of(per_destination.begin(), per_destination.end(), [](size_t c) { return c != 1; })) {
      return invariant_error(
          fmt::format("phase {} transfer {} does not have exactly one activity per destination", id, t));
    }
  }
  return {};
}

}  // namespace orvex::codegen
