#include "codegen/publish/schedule_validation.h"

#include <algorithm>
#include <optional>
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

// Per-transfer tallies of the activities seen so far, set up without
// reading the transfers.
struct ActivityCounts {
  std::vector<size_t> sends;
  std::vector<size_t> partner_busy;
  // Per transfer, noted at its send activity (the one activity every
  // transfer has, whose check reads the transfer anyway): whether it is
  // paired and how many destinations it has. Known for every transfer once
  // each was found to have one send.
  std::vector<uint32_t> paired;
  std::vector<uint32_t> destination_count;
  // Per transfer with one destination, its receives; per transfer with
  // several, 0 until its first receive sets its destinations' tallies aside
  // in `multicast_receives`, then 1 + where they start.
  std::vector<size_t> receives;
  std::vector<size_t> multicast_receives;
  // Per transfer, the destination where the search for its next receive
  // starts: the one after the last found. Tiles are checked in ascending
  // order, so a transfer that lists its destinations by tile has each found
  // at once, whatever their number. Sized when the first transfer with
  // several destinations receives.
  std::vector<uint32_t> next_destination;

  explicit ActivityCounts(size_t transfers)
      : sends(transfers, 0),
        partner_busy(transfers, 0),
        paired(transfers, 0),
        destination_count(transfers, 0),
        receives(transfers, 0) {}

  // The tally of destination d of transfer t, which has `count` > 1.
  size_t& multicast_receive(size_t t, size_t count, size_t d) {
    size_t& slot = receives[t];
    if (slot == 0) {
      slot = 1 + multicast_receives.size();
      multicast_receives.resize(multicast_receives.size() + count, 0);
    }
    return multicast_receives[slot - 1 + d];
  }

  // Whether transfer t had exactly one receive at each destination.
  bool received_once_each(size_t t) const {
    const uint32_t count = destination_count[t];
    if (count == 1) return receives[t] == 1;
    if (count == 0) return true;
    if (receives[t] == 0) return false;
    const auto first = multicast_receives.begin() + static_cast<std::ptrdiff_t>(receives[t] - 1);
    return std::all_of(first, first + count, [](size_t c) { return c == 1; });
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

// Counts a receive activity `a` of tile `tile` against its transfer `t`,
// which has other than one destination, when it matches one of them; returns
// whether it does. A transfer's destination tiles are distinct, so at most
// one destination matches and the search may start anywhere.
bool count_multicast_receive(const snapshot::ExchangeScheduleTransfer& t, uint16_t tile,
                             const ExchangeActivity& a, ActivityCounts& counts) {
  const size_t count = t.destinations.size();
  if (counts.next_destination.empty()) counts.next_destination.assign(counts.receives.size(), 0);
  uint32_t& next = counts.next_destination[a.transfer];
  size_t d = next < count ? next : 0;
  for (size_t tried = 0; tried < count; ++tried) {
    if (t.destinations[d].tile == tile && t.destinations[d].address == a.address) {
      ++counts.multicast_receive(a.transfer, count, d);
      next = static_cast<uint32_t>(d + 1 == count ? 0 : d + 1);
      return true;
    }
    d = d + 1 == count ? 0 : d + 1;
  }
  return false;
}

// Counts one activity of tile `tile` against its transfer, when it agrees
// with it; returns whether it does (activity_mismatch names the fault).
bool count_activity(const Topology& q940, const snapshot::ExchangeScheduleProblem& problem, uint16_t tile,
                    const ExchangeActivity& a, ActivityCounts& counts) {
  const snapshot::ExchangeScheduleTransfer& t = problem.transfers[a.transfer];
  switch (a.kind) {
    case ExchangeActivityKind::Send:
      if (tile != t.source || a.address != t.source_addresses.front()) return false;
      ++counts.sends[a.transfer];
      counts.paired[a.transfer] = t.width == snapshot::ExchangeItemWidth::Paired64;
      counts.destination_count[a.transfer] = static_cast<uint32_t>(t.destinations.size());
      return true;
    case ExchangeActivityKind::PartnerBusy: {
      if (t.width != snapshot::ExchangeItemWidth::Paired64 || a.address != t.source_addresses.front()) return false;
      auto partner = q940.paired_logical(t.source);
      if (!partner || *partner != tile) return false;
      ++counts.partner_busy[a.transfer];
      return true;
    }
    case ExchangeActivityKind::Receive:
      if (t.destinations.size() != 1) return count_multicast_receive(t, tile, a, counts);
      if (t.destinations[0].tile != tile || t.destinations[0].address != a.address) return false;
      ++counts.receives[a.transfer];
      return true;
  }
  return false;
}

// The failure of an activity that count_activity refused.
tl::unexpected<ExchangeLoweringError> activity_mismatch(const Topology& q940,
                                                        const snapshot::ExchangeScheduleProblem& problem,
                                                        uint16_t tile, const ExchangeActivity& a) {
  const uint32_t id = problem.phase;
  switch (a.kind) {
    case ExchangeActivityKind::Send:
      return invariant_error(fmt::format("phase {} transfer {} has a mismatched send activity", id, a.transfer));
    case ExchangeActivityKind::PartnerBusy: {
      const snapshot::ExchangeScheduleTransfer& t = problem.transfers[a.transfer];
      if (t.width == snapshot::ExchangeItemWidth::Paired64) {
        auto partner = q940.paired_logical(t.source);
        if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
      }
      return invariant_error(fmt::format("phase {} transfer {} has a mismatched partner-busy activity", id, a.transfer));
    }
    case ExchangeActivityKind::Receive:
      break;
  }
  return invariant_error(
      fmt::format("phase {} transfer {} has an unexpected receive activity on tile {}", id, a.transfer, tile));
}

// Fails when two activities of `kind` on one tile use the bus at once.
LoweringResult<void> check_bus(std::span<const ExchangeActivity> activities, ExchangeActivityKind kind, uint32_t id,
                               uint16_t tile, std::vector<std::pair<uint32_t, uint32_t>>& intervals) {
  intervals.clear();
  for (const ExchangeActivity& a : activities) {
    if (a.kind == kind) intervals.emplace_back(a.start, a.end);
  }
  // Activities are filed in placement order, which on one tile is mostly time
  // order already.
  if (!std::is_sorted(intervals.begin(), intervals.end())) std::sort(intervals.begin(), intervals.end());
  for (size_t k = 1; k < intervals.size(); ++k) {
    if (intervals[k].first < intervals[k - 1].second) {
      return invariant_error(fmt::format("phase {} tile {} has overlapping {} bus intervals", id, tile, to_string(kind)));
    }
  }
  return {};
}

// Follows one bus direction of a tile through its activities in filing order,
// which is mostly time order. While they come in (start, end) order, an
// overlap shows between neighbours, and any overlap at all shows there: the
// answer is known without sorting. Once one comes out of order, check_bus
// has to sort them, unless an overlap was already seen.
class BusWatch {
 public:
  void see(uint32_t start, uint32_t end) {
    if (!in_order_ || overlap_) return;
    const std::pair<uint32_t, uint32_t> interval(start, end);
    if (seen_ && interval < last_) {
      in_order_ = false;
      return;
    }
    if (seen_ && start < last_.second) overlap_ = true;
    last_ = interval;
    seen_ = true;
  }
  bool overlap() const { return overlap_; }
  bool in_order() const { return in_order_; }

 private:
  std::pair<uint32_t, uint32_t> last_{0, 0};
  bool seen_ = false;
  bool in_order_ = true;
  bool overlap_ = false;
};

// What one pass over a tile's activities learnt about its bus use and kinds.
struct TileActivityScan {
  BusWatch sends;
  BusWatch receives;
  size_t send_count = 0;
  size_t receive_count = 0;
  size_t partner_busy_count = 0;

  void see(const ExchangeActivity& a) {
    switch (a.kind) {
      case ExchangeActivityKind::Send:
        ++send_count;
        sends.see(a.start, a.end);
        break;
      case ExchangeActivityKind::Receive:
        ++receive_count;
        receives.see(a.start, a.end);
        break;
      case ExchangeActivityKind::PartnerBusy:
        ++partner_busy_count;
        break;
    }
  }
};

// check_bus for the activities of `kind`, sorting only when the watch could
// not tell.
LoweringResult<void> check_watched_bus(std::span<const ExchangeActivity> activities, ExchangeActivityKind kind,
                                       const BusWatch& watch, uint32_t id, uint16_t tile,
                                       std::vector<std::pair<uint32_t, uint32_t>>& intervals) {
  if (watch.overlap()) {
    return invariant_error(fmt::format("phase {} tile {} has overlapping {} bus intervals", id, tile, to_string(kind)));
  }
  if (watch.in_order()) return {};
  return check_bus(activities, kind, id, tile, intervals);
}

bool overlaps(uint32_t a_start, uint32_t a_end, uint32_t b_start, uint32_t b_end) {
  return a_start < b_end && b_start < a_end;
}

// Orders `activities` by start, unless they already are (they are filed in
// placement order, which on one tile is mostly time order). The checks that
// use it read only which activities start before a cycle, so the order among
// equal starts does not matter.
void sort_by_start(std::vector<const ExchangeActivity*>& activities) {
  const auto earlier = [](const ExchangeActivity* a, const ExchangeActivity* b) { return a->start < b->start; };
  if (!std::is_sorted(activities.begin(), activities.end(), earlier)) {
    std::sort(activities.begin(), activities.end(), earlier);
  }
}

// Working lists of the per-tile overlap checks, kept across tiles.
struct OverlapBuffers {
  std::vector<const ExchangeActivity*> by_start;  // activities ordered by start
  std::vector<uint32_t> latest_end;               // per prefix of `by_start`: its latest memory end
};

// Fails when a send of the tile reads an SRAM element that a receive writes
// while both hold the tile's memory. The receives are ordered by start, so the
// ones that can overlap a send are a stretch found by two binary searches:
// those starting before the send's memory end, minus a prefix that ends
// (memory end) by the send's start.
LoweringResult<void> check_memory_elements(const snapshot::ExchangeScheduleProblem& problem,
                                           std::span<const ExchangeActivity> activities, uint32_t id, uint16_t tile,
                                           OverlapBuffers& buffers) {
  std::vector<const ExchangeActivity*>& receives = buffers.by_start;
  receives.clear();
  for (const ExchangeActivity& a : activities) {
    if (a.kind == ExchangeActivityKind::Receive) receives.push_back(&a);
  }
  if (receives.empty()) return {};
  sort_by_start(receives);
  std::vector<uint32_t>& latest = buffers.latest_end;
  latest.clear();
  for (const ExchangeActivity* r : receives) latest.push_back(std::max(latest.empty() ? 0 : latest.back(), r->memory_end));
  for (const ExchangeActivity& s : activities) {
    if (s.kind != ExchangeActivityKind::Send) continue;
    const auto last = std::partition_point(receives.begin(), receives.end(),
                                           [&](const ExchangeActivity* r) { return r->start < s.memory_end; });
    const size_t first = static_cast<size_t>(
        std::partition_point(latest.begin(), latest.end(), [&](uint32_t end) { return end <= s.start; }) -
        latest.begin());
    const std::vector<uint32_t>& sources = problem.transfers[s.transfer].source_addresses;
    for (auto it = receives.begin() + static_cast<std::ptrdiff_t>(first); it < last; ++it) {
      const ExchangeActivity& r = **it;
      if (!overlaps(s.start, s.memory_end, r.start, r.memory_end)) continue;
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
// its transmitter for a paired send: when a partner-busy interval overlaps
// the interval of another transfer's send or partner-busy activity. With the
// transmitting activities ordered by start, the ones starting before a
// partner-busy interval ends are a prefix; it holds an overlapping one of
// another transfer exactly when the latest end among the prefix's activities
// of other transfers lies after the interval's start. Per prefix it suffices
// to know the latest end and the latest end among the other transfers than
// that one's.
LoweringResult<void> check_borrowed_transmits(std::span<const ExchangeActivity> activities, uint32_t id,
                                              uint16_t tile, OverlapBuffers& buffers) {
  std::vector<const ExchangeActivity*>& transmits = buffers.by_start;
  transmits.clear();
  for (const ExchangeActivity& a : activities) {
    if (a.kind != ExchangeActivityKind::Receive) transmits.push_back(&a);
  }
  sort_by_start(transmits);
  struct Latest {
    uint32_t end = 0;
    uint32_t transfer = 0;
    bool present = false;
  };
  struct PrefixLatest {
    Latest best;   // the latest end of the prefix and its transfer
    Latest other;  // the latest end among the prefix's other transfers
  };
  std::vector<PrefixLatest> prefixes;
  prefixes.reserve(transmits.size() + 1);
  prefixes.emplace_back();
  for (const ExchangeActivity* q : transmits) {
    PrefixLatest next = prefixes.back();
    const Latest entry{q->end, q->transfer, true};
    if (next.best.present && next.best.transfer == q->transfer) {
      next.best.end = std::max(next.best.end, q->end);
    } else if (!next.best.present || q->end > next.best.end) {
      next.other = next.best;
      next.best = entry;
    } else if (!next.other.present || q->end > next.other.end) {
      next.other = entry;
    }
    prefixes.push_back(next);
  }
  for (const ExchangeActivity& p : activities) {
    if (p.kind != ExchangeActivityKind::PartnerBusy) continue;
    const size_t before = static_cast<size_t>(
        std::partition_point(transmits.begin(), transmits.end(),
                             [&](const ExchangeActivity* q) { return q->start < p.end; }) -
        transmits.begin());
    const PrefixLatest& prefix = prefixes[before];
    const Latest& rival = prefix.best.present && prefix.best.transfer != p.transfer ? prefix.best : prefix.other;
    if (rival.present && rival.transfer != p.transfer && rival.end > p.start) {
      return invariant_error(fmt::format("phase {} tile {} overlaps borrowed and local transmit intervals", id, tile));
    }
  }
  return {};
}

// The partners of the paired transfers' sources: tiles that are active even
// when they have no activities of their own. Only a tile without activities
// needs them, so they are gathered when the first such tile asks; a phase
// whose tiles all have activities never reads its transfers for them.
LoweringResult<std::set<uint16_t>> paired_partners(const Topology& q940,
                                                   const snapshot::ExchangeScheduleProblem& problem) {
  std::set<uint16_t> partners;
  for (const snapshot::ExchangeScheduleTransfer& t : problem.transfers) {
    if (t.width != snapshot::ExchangeItemWidth::Paired64) continue;
    auto partner = q940.paired_logical(t.source);
    if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
    partners.insert(*partner);
  }
  return partners;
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
  // Gathered when the first tile without activities asks (see paired_partners).
  std::optional<std::set<uint16_t>> paired_tiles;

  ActivityCounts counts(problem.transfers.size());
  std::vector<std::pair<uint32_t, uint32_t>> intervals;
  OverlapBuffers overlap_buffers;
  for (uint16_t i = 0; i < tile_count; ++i) {
    auto decoded_horizon = exchange::plan_program_horizon(phase.programs[i]);
    if (!decoded_horizon) return tl::unexpected(ExchangeLoweringError(decoded_horizon.error()));
    const uint32_t tile_horizon = phase.tile_horizons[i];
    if (*decoded_horizon != tile_horizon) {
      return invariant_error(fmt::format("phase {} tile {} decoded horizon {} differs from {}", id, i,
                                         *decoded_horizon, tile_horizon));
    }
    const std::vector<ExchangeActivity>& activities = phase.activities[i];
    bool expected_active = !activities.empty();
    if (!expected_active) {
      if (!paired_tiles) {
        auto gathered = paired_partners(q940, problem);
        if (!gathered) return tl::unexpected(std::move(gathered.error()));
        paired_tiles = std::move(*gathered);
      }
      expected_active = paired_tiles->contains(i);
    }
    if (phase.active[i] != expected_active || phase.active[i] != (tile_horizon != 0)) {
      return invariant_error(fmt::format("phase {} tile {} has inconsistent active state", id, i));
    }
    TileActivityScan scan;
    for (const ExchangeActivity& a : activities) {
      scan.see(a);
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
      if (!count_activity(q940, problem, i, a, counts)) return activity_mismatch(q940, problem, i, a);
    }
    if (auto bus = check_watched_bus(activities, ExchangeActivityKind::Send, scan.sends, id, i, intervals); !bus) {
      return bus;
    }
    if (auto bus = check_watched_bus(activities, ExchangeActivityKind::Receive, scan.receives, id, i, intervals);
        !bus) {
      return bus;
    }
    // A tile that only sends or only receives cannot read and write one
    // element at once; one without partner-busy activities lends nothing.
    if (scan.send_count != 0 && scan.receive_count != 0) {
      if (auto memory = check_memory_elements(problem, activities, id, i, overlap_buffers); !memory) return memory;
    }
    if (scan.partner_busy_count != 0) {
      if (auto borrowed = check_borrowed_transmits(activities, id, i, overlap_buffers); !borrowed) return borrowed;
    }
  }

  for (size_t t = 0; t < problem.transfers.size(); ++t) {
    if (counts.sends[t] != 1) {
      return invariant_error(fmt::format("phase {} transfer {} has {} send activities", id, t, counts.sends[t]));
    }
  }
  for (size_t t = 0; t < problem.transfers.size(); ++t) {
    const size_t expected = counts.paired[t];
    if (counts.partner_busy[t] != expected) {
      // A paired transfer whose source has no partner cannot be sent at all:
      // that is the fault to name.
      if (expected == 1) {
        auto partner = q940.paired_logical(problem.transfers[t].source);
        if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
      }
      return invariant_error(fmt::format("phase {} transfer {} has {} partner-busy activities, expected {}", id, t,
                                         counts.partner_busy[t], expected));
    }
  }
  for (size_t t = 0; t < problem.transfers.size(); ++t) {
    if (!counts.received_once_each(t)) {
      return invariant_error(
          fmt::format("phase {} transfer {} does not have exactly one activity per destination", id, t));
    }
  }
  return {};
}

}  // namespace orvex::codegen
