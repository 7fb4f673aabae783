#pragma once

// A plain, unoptimised statement of the repair ordering's rules, to check
// `repair_order` against: groups are found by comparing signatures, a group's
// candidates by scanning all of its transfers, and the queue is a list
// searched for its greatest entry. Quadratic and more; for small phases only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "codegen/problem/scheduling_problem.h"

namespace orvex::codegen::testing {

// The repair's rating of one ready transfer.
struct ReferenceRating {
  size_t lead_bucket = 0;
  uint32_t start = 0;
  size_t bucket = 0;
  size_t continued_receives = 0;
  bool in_neighborhood = false;
  uint64_t remaining_load = 0;
  size_t position = 0;
  size_t transfer = 0;

  // True when `a` rates better than `b`: an earlier lead bucket, start and
  // bucket, then more continued receives, the neighbourhood, more remaining
  // load, then an earlier position and a smaller index.
  friend bool better(const ReferenceRating& a, const ReferenceRating& b) {
    return std::tie(b.lead_bucket, b.start, b.bucket, a.continued_receives, a.in_neighborhood, a.remaining_load,
                    b.position, b.transfer) > std::tie(a.lead_bucket, a.start, a.bucket, b.continued_receives,
                                                       b.in_neighborhood, b.remaining_load, a.position, a.transfer);
  }
  friend bool operator==(const ReferenceRating&, const ReferenceRating&) = default;
};

// What happened in one reference repair, so that tests can tell that their
// random phases reach the rules they mean to check.
struct ReferenceRepairStats {
  size_t visits = 0;              // queue removals
  size_t continuation_picks = 0;  // times a group's candidate was a continuing transfer, not its head
  size_t corrected_entries = 0;   // queue entries found out of date and pushed again
  size_t stale_entries = 0;       // queue entries dropped for an old group stamp
};

// The repair ordering of `problem` from `current` (see `repair_order`),
// without a work budget: only for phases far below it.
inline std::vector<size_t> reference_repair_order(const SchedulingProblem& problem, std::span<const size_t> current,
                                                  const std::vector<bool>& neighborhood, bool local,
                                                  ReferenceRepairStats* stats = nullptr) {
  const size_t n = problem.pending.size();
  const std::vector<size_t> unchanged(current.begin(), current.end());
  ReferenceRepairStats ignored;
  ReferenceRepairStats& seen = stats ? *stats : ignored;
  if (n == 0) return unchanged;

  size_t width = 1;
  while ((width + 1) * (width + 1) <= n) ++width;
  std::vector<size_t> position(n);
  for (size_t i = 0; i < n; ++i) position[current[i]] = i;
  const auto bucket = [&](size_t t) { return position[t] / width; };

  std::vector<uint32_t> send_free(problem.tile_count, 0);
  std::vector<uint32_t> receive_free(problem.tile_count, 0);
  std::vector<std::optional<uint32_t>> next_address(problem.tile_count);
  std::vector<uint64_t> load = problem.endpoint_load;

  const auto static_key = [&](size_t t) {
    ReferenceRating r;
    r.lead_bucket = r.bucket = bucket(t);
    r.in_neighborhood = neighborhood[t];
    r.position = position[t];
    r.transfer = t;
    return r;
  };
  const auto rate = [&](size_t t) {
    const PendingTransfer& p = problem.pending[t];
    ReferenceRating r = static_key(t);
    if (!local) r.lead_bucket = 0;
    r.start = send_free[p.source];
    if (p.paired_tile) r.start = std::max(r.start, send_free[*p.paired_tile]);
    for (const auto& d : p.destinations) {
      r.start = std::max(r.start, receive_free[d.tile]);
      if (next_address[d.tile].has_value() && *next_address[d.tile] == d.address) ++r.continued_receives;
    }
    for (uint16_t tile : p.tiles()) r.remaining_load += load[tile];
    return r;
  };

  // Groups by signature, numbered by first appearance in index order.
  const auto signature = [&](size_t t) {
    const PendingTransfer& p = problem.pending[t];
    std::vector<uint16_t> tiles;
    for (const auto& d : p.destinations) tiles.push_back(d.tile);
    std::sort(tiles.begin(), tiles.end());
    return std::make_tuple(p.source, p.paired_tile, tiles);
  };
  std::vector<size_t> group_of(n);
  std::vector<size_t> first_of_group;
  for (size_t t = 0; t < n; ++t) {
    size_t g = 0;
    while (g < first_of_group.size() && signature(first_of_group[g]) != signature(t)) ++g;
    if (g == first_of_group.size()) first_of_group.push_back(t);
    group_of[t] = g;
  }
  const size_t groups = first_of_group.size();

  std::vector<size_t> waiting(n);
  for (size_t t = 0; t < n; ++t) waiting[t] = problem.predecessors[t].size();
  std::vector<bool> committed(n, false);
  const auto ready = [&](size_t t) { return waiting[t] == 0 && !committed[t]; };

  const auto best = [&](size_t g) -> std::optional<ReferenceRating> {
    std::optional<ReferenceRating> head;
    for (size_t t = 0; t < n; ++t) {
      if (group_of[t] == g && ready(t) && (!head || better(static_key(t), *head))) head = static_key(t);
    }
    if (!head) return std::nullopt;
    ReferenceRating chosen = rate(head->transfer);
    for (const auto& d : problem.pending[head->transfer].destinations) {
      if (!next_address[d.tile].has_value()) continue;
      for (size_t u = 0; u < n; ++u) {
        const auto& destinations = problem.pending[u].destinations;
        const bool continues = std::any_of(destinations.begin(), destinations.end(), [&](const auto& e) {
          return e.tile == d.tile && e.address == *next_address[d.tile];
        });
        if (group_of[u] != g || !continues || bucket(u) != chosen.bucket || !ready(u)) continue;
        if (!better(chosen, rate(u))) chosen = rate(u);
      }
    }
    if (chosen.transfer != head->transfer) ++seen.continuation_picks;
    return chosen;
  };

  struct Entry {
    ReferenceRating rating;
    size_t group;
    size_t stamp;
  };
  const auto greater = [](const Entry& a, const Entry& b) {
    if (a.rating != b.rating) return better(a.rating, b.rating);
    return std::tie(a.group, a.stamp) > std::tie(b.group, b.stamp);
  };
  std::vector<Entry> queue;
  std::vector<size_t> stamp(groups, 0);
  for (size_t g = 0; g < groups; ++g) {
    if (const auto b = best(g)) queue.push_back({*b, g, 0});
  }

  std::vector<size_t> order;
  while (!queue.empty()) {
    const auto top = std::min_element(queue.begin(), queue.end(), greater);
    const Entry entry = *top;
    queue.erase(top);
    ++seen.visits;
    if (entry.stamp != stamp[entry.group]) {
      ++seen.stale_entries;
      continue;
    }
    const std::optional<ReferenceRating> b = best(entry.group);
    if (!b) continue;
    if (*b != entry.rating) {
      ++seen.corrected_entries;
      queue.push_back({*b, entry.group, entry.stamp});
      continue;
    }

    const size_t t = entry.rating.transfer;
    const PendingTransfer& p = problem.pending[t];
    const uint64_t end = uint64_t{entry.rating.start} + p.item_count();
    const uint64_t bytes = uint64_t{p.words} * 4;
    if (end > UINT32_MAX || bytes > UINT32_MAX) return unchanged;
    send_free[p.source] = static_cast<uint32_t>(end);
    if (p.paired_tile) send_free[*p.paired_tile] = static_cast<uint32_t>(end);
    for (const auto& d : p.destinations) {
      receive_free[d.tile] = static_cast<uint32_t>(end);
      next_address[d.tile] = d.address + bytes <= UINT32_MAX
                                 ? std::optional<uint32_t>(static_cast<uint32_t>(d.address + bytes))
                                 : std::nullopt;
    }
    for (uint16_t tile : p.tiles()) load[tile] -= std::min<uint64_t>(load[tile], p.item_count());
    committed[t] = true;
    order.push_back(t);

    std::vector<size_t> touched = {entry.group};
    for (size_t s : problem.successors[t]) {
      if (--waiting[s] == 0) touched.push_back(group_of[s]);
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (size_t g : touched) {
      ++stamp[g];
      if (const auto next = best(g)) queue.push_back({*next, g, stamp[g]});
    }
  }
  if (order.size() != n) return unchanged;
  return order;
}

}  // namespace orvex::codegen::testing
