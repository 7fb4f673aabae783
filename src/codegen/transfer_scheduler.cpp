#include "codegen/transfer_scheduler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <map>
#include <tuple>

namespace orvex::codegen {
namespace {

// The endpoints that make two initially ready transfers interchangeable:
// source, paired tile, destination tiles in order.
using EndpointSignature = std::tuple<uint16_t, std::optional<uint16_t>, std::vector<uint16_t>>;

EndpointSignature signature_of(const PendingTransfer& p) {
  std::vector<uint16_t> destinations;
  destinations.reserve(p.destinations.size());
  for (const ExchangeScheduleDestination& d : p.destinations) destinations.push_back(d.tile);
  return {p.source, p.paired_tile, std::move(destinations)};
}

// Below this many entries a stale top is always repaired by one sift.
constexpr size_t kRebuildThreshold = 128;

}  // namespace

TransferScheduler::TransferScheduler(const SchedulingProblem& problem)
    : problem_(problem),
      remaining_load_(problem.endpoint_load),
      pending_predecessors_(problem.pending.size()),
      ready_cycle_(problem.pending.size(), 0),
      group_of_(problem.pending.size(), kNoGroup) {
  const size_t n = problem.pending.size();
  for (size_t t = 0; t < n; ++t) {
    pending_predecessors_[t] = problem.predecessors[t].size();
    if (problem.pending[t].destinations.size() >= 2) track_load_ = true;
  }
  ready_.reserve(n);
  for (size_t t = 0; t < n; ++t) {
    if (pending_predecessors_[t] == 0) ready_.push(entry(t, 0));
  }

  // Group the initially ready transfers by their endpoints; the ready heap
  // keeps only the best entry of each group.
  std::map<EndpointSignature, uint32_t> index_of;
  for (const ReadyTransfer& e : ready_.take_all()) {
    const auto [it, inserted] =
        index_of.try_emplace(signature_of(problem.pending[e.transfer]), static_cast<uint32_t>(groups_.size()));
    if (inserted) groups_.emplace_back();
    group_of_[e.transfer] = it->second;
    groups_[it->second].push(e);
  }
  for (const ReadyHeap& group : groups_) ready_.push(group.top());
}

uint64_t TransferScheduler::load_of(size_t transfer) const {
  uint64_t load = 0;
  problem_.pending[transfer].for_each_tile([&](uint16_t tile) { load += remaining_load_[tile]; });
  return load;
}

ReadyTransfer TransferScheduler::entry(size_t transfer, uint32_t start) const {
  const PendingTransfer& p = problem_.pending[transfer];
  return ReadyTransfer{
      .start = start,
      .load = load_of(transfer),
      .destination_count = p.destinations.size(),
      .items = p.item_count(),
      .source = p.source,
      .transfer = transfer,
  };
}

uint32_t TransferScheduler::start_estimate(size_t transfer, std::span<const TileFree> tile_free) const {
  const PendingTransfer& p = problem_.pending[transfer];
  uint32_t start = std::max(ready_cycle_[transfer], tile_free[p.source].send_free);
  if (p.paired_tile) start = std::max(start, tile_free[*p.paired_tile].send_free);
  for (const ExchangeScheduleDestination& d : p.destinations) start = std::max(start, tile_free[d.tile].receive_free);
  return start;
}

std::optional<size_t> TransferScheduler::next(std::span<const TileFree> tile_free) {
  while (!ready_.empty()) {
    const ReadyTransfer top = ready_.top();
    ReadyTransfer fresh = top;
    fresh.start = start_estimate(top.transfer, tile_free);
    if (track_load_) fresh.load = load_of(top.transfer);
    if (fresh.start != top.start || fresh.load != top.load) {
      ++refreshes_;
      const size_t n = ready_.size();
      const uint64_t log2n = std::bit_width(n) - 1;
      if (n < kRebuildThreshold || log2n * refreshes_ < n) {
        ready_.replace_top(fresh);
      } else {
        ++rebuilds_;
        ready_.update_all([&](ReadyTransfer& e) {
          e.start = start_estimate(e.transfer, tile_free);
          if (track_load_) e.load = load_of(e.transfer);
        });
      }
      continue;
    }
    ready_.pop();
    const uint32_t group = group_of_[top.transfer];
    if (group != kNoGroup) {
      ReadyHeap& members = groups_[group];
      assert(!members.empty() && members.top().transfer == top.transfer && "nonempty ready group");
      members.pop();
      if (!members.empty()) {
        ReadyTransfer follower = members.top();
        follower.start = top.start;
        ready_.push(follower);
      }
    }
    return top.transfer;
  }
  return std::nullopt;
}

void TransferScheduler::complete(size_t transfer, uint32_t end) {
  refreshes_ = 0;
  const PendingTransfer& p = problem_.pending[transfer];
  if (track_load_) {
    const uint32_t items = p.item_count();
    p.for_each_tile([&](uint16_t tile) {
      uint64_t& load = remaining_load_[tile];
      load = load > items ? load - items : 0;
    });
  }
  for (size_t s : problem_.successors[transfer]) {
    ready_cycle_[s] = std::max(ready_cycle_[s], end);
    assert(pending_predecessors_[s] > 0);
    if (--pending_predecessors_[s] == 0) ready_.push(entry(s, ready_cycle_[s]));
  }
}

}  // namespace orvex::codegen
