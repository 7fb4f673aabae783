/*
 * Hands out transfers one at a time from a heap of those whose predecessors are complete. Heap
 * entries may hold outdated starts and loads: next() recomputes the top and accepts it once
 * nothing changed. The caller places the returned transfer, updates its tile-free times and calls
 * complete(), which lowers the remaining loads and releases successors. Initially ready transfers
 * with equal endpoints form groups that keep one entry in the heap.
 */
#include "codegen/transfer_scheduler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <compare>
#include <limits>

namespace orvex::codegen {
namespace {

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
  assert(n <= std::numeric_limits<uint32_t>::max());
  endpoints_.resize(n);
  for (size_t t = 0; t < n; ++t) {
    const PendingTransfer& p = problem.pending[t];
    Endpoints& e = endpoints_[t];
    e.first = static_cast<uint32_t>(tiles_.size());
    e.send_tiles = p.paired_tile ? 2 : 1;
    p.for_each_tile([&](uint16_t tile) { tiles_.push_back(tile); });
    e.count = static_cast<uint16_t>(tiles_.size() - e.first);
    // complete() decrements this once per successor entry, so the predecessor and successor lists
    // must mirror each other, repeated edges included.
    pending_predecessors_[t] = static_cast<uint32_t>(problem.predecessors[t].size());
    // A single transfer with several destinations turns on load upkeep for the whole problem.
    if (p.destinations.size() >= 2) track_load_ = true;
  }
  std::vector<ReadyTransfer> initially_ready;
  for (size_t t = 0; t < n; ++t) {
    if (pending_predecessors_[t] == 0) initially_ready.push_back(entry(t, 0));
  }
  form_groups(std::move(initially_ready));
}

// Members of a group share their tiles and a ready cycle of 0, so their loads and start estimates
// move together and their relative order holds. The heap therefore needs just the best unissued
// member: 100 ready transfers with the same endpoints cost one entry.
void TransferScheduler::form_groups(std::vector<ReadyTransfer> initially_ready) {
  // Order by endpoints (sending tile count, then the tile sequence, which
  // together are the signature: source, paired tile or none, destination
  // tiles in order), and within equal endpoints best first.
  const auto tiles_of = [&](uint32_t t) {
    const Endpoints& e = endpoints_[t];
    return std::span<const uint16_t>(tiles_.data() + e.first, e.count);
  };
  const auto same_endpoints_order = [&](const ReadyTransfer& a, const ReadyTransfer& b) {
    const uint16_t sa = endpoints_[a.transfer].send_tiles;
    const uint16_t sb = endpoints_[b.transfer].send_tiles;
    if (sa != sb) return sa < sb ? std::strong_ordering::less : std::strong_ordering::greater;
    const auto ta = tiles_of(a.transfer);
    const auto tb = tiles_of(b.transfer);
    return std::lexicographical_compare_three_way(ta.begin(), ta.end(), tb.begin(), tb.end());
  };
  std::sort(initially_ready.begin(), initially_ready.end(), [&](const ReadyTransfer& a, const ReadyTransfer& b) {
    const std::strong_ordering c = same_endpoints_order(a, b);
    return c != 0 ? c < 0 : b < a;
  });
  group_entries_ = std::move(initially_ready);
  std::vector<ReadyTransfer> heads;
  for (size_t i = 0; i < group_entries_.size(); ++i) {
    // Endpoints A, A, B give group_next_ = [0, 2] and group_end_ = [2, 3], the half-open ranges
    // still to be issued.
    if (i == 0 || same_endpoints_order(group_entries_[i - 1], group_entries_[i]) != 0) {
      group_next_.push_back(static_cast<uint32_t>(i));
      group_end_.push_back(static_cast<uint32_t>(i));
      heads.push_back(group_entries_[i]);
    }
    group_end_.back() = static_cast<uint32_t>(i + 1);
    group_of_[group_entries_[i].transfer] = static_cast<uint32_t>(group_next_.size() - 1);
  }
  heads.reserve(problem_.pending.size());
  ready_.assign(std::move(heads));
}

uint64_t TransferScheduler::load_of(size_t transfer) const {
  const Endpoints& e = endpoints_[transfer];
  uint64_t load = 0;
  for (uint32_t i = e.first; i < e.first + e.count; ++i) load += remaining_load_[tiles_[i]];
  return load;
}

ReadyTransfer TransferScheduler::entry(size_t transfer, uint32_t start) const {
  const PendingTransfer& p = problem_.pending[transfer];
  return ReadyTransfer{
      .load = load_of(transfer),
      .start = start,
      .destination_count = static_cast<uint32_t>(p.destinations.size()),
      .items = p.item_count(),
      .transfer = static_cast<uint32_t>(transfer),
      .source = p.source,
  };
}

// The latest of the ready cycle, the senders' send_free and the receivers' receive_free. Ready at
// 10, a sender free at 25 and receivers free at 18 and 30 give 30.
uint32_t TransferScheduler::start_estimate(size_t transfer, std::span<const TileFree> tile_free) const {
  const Endpoints& e = endpoints_[transfer];
  const uint16_t* tiles = tiles_.data() + e.first;
  uint32_t start = ready_cycle_[transfer];
  for (uint16_t i = 0; i < e.send_tiles; ++i) start = std::max(start, tile_free[tiles[i]].send_free);
  for (uint16_t i = e.send_tiles; i < e.count; ++i) start = std::max(start, tile_free[tiles[i]].receive_free);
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
      // Single repairs go on while their estimated cost stays below one pass over the heap. With n
      // = 1024, log2n is 10, so the 102nd refresh still repairs the top (1020 < 1024) and the
      // 103rd rebuilds.
      if (n < kRebuildThreshold || log2n * refreshes_ < n) {
        ready_.replace_top(fresh);
      } else {
        ++rebuilds_;
        ready_.update_all([&](ReadyTransfer& e) {
          e.start = start_estimate(e.transfer, tile_free);
          if (track_load_) e.load = load_of(e.transfer);
        });
      }
      // The new top may be outdated too, so it goes through the same check.
      continue;
    }
    ready_.pop();
    const uint32_t group = group_of_[top.transfer];
    if (group != kNoGroup) {
      assert(group_next_[group] < group_end_[group] && "nonempty ready group");
      assert(group_entries_[group_next_[group]].transfer == top.transfer);
      if (++group_next_[group] < group_end_[group]) {
        ReadyTransfer follower = group_entries_[group_next_[group]];
        // The stored start dates from construction; the top's start was just confirmed for the
        // same tiles.
        follower.start = top.start;
        ready_.push(follower);
      }
    }
    return top.transfer;
  }
  // An empty heap can also mean that the remaining transfers still wait for a complete() call.
  return std::nullopt;
}

void TransferScheduler::complete(size_t transfer, uint32_t end) {
  refreshes_ = 0;
  if (track_load_) {
    const uint32_t items = problem_.pending[transfer].item_count();
    const Endpoints& e = endpoints_[transfer];
    for (uint32_t i = e.first; i < e.first + e.count; ++i) {
      uint64_t& load = remaining_load_[tiles_[i]];
      // Stops at 0, since an unsigned 5 - 8 would wrap to a huge load.
      load = load > items ? load - items : 0;
    }
  }
  // Runs after the loads are lowered, because entry() reads them for the released successors. A
  // successor of transfers ending at 40 and 55 becomes ready at 55, whichever completes last.
  for (size_t s : problem_.successors[transfer]) {
    ready_cycle_[s] = std::max(ready_cycle_[s], end);
    assert(pending_predecessors_[s] > 0);
    if (--pending_predecessors_[s] == 0) ready_.push(entry(s, ready_cycle_[s]));
  }
}

}  // namespace orvex::codegen
