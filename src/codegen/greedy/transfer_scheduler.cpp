#include "codegen/greedy/transfer_scheduler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <compare>
#include <limits>
#include <numeric>

namespace orvex::codegen {
namespace {

// Below this many entries a stale top is always repaired by one sift.
constexpr size_t kRebuildThreshold = 128;

}  // namespace

TransferScheduler::TransferScheduler(const SchedulingProblem& problem)
    : problem_(problem),
      remaining_load_(problem.endpoint_load),
      pending_predecessors_(problem.pending.size()),
      ready_cycle_(problem.pending.size(), 0) {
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
    pending_predecessors_[t] = static_cast<uint32_t>(problem.predecessors[t].size());
    if (pending_predecessors_[t] != 0) dependent_ = true;
    if (p.destinations.size() >= 2) track_load_ = true;
  }
  if (!track_load_) {
    rank_transfers();
    form_ranked_groups();
    make_compact();
    return;
  }
  group_of_.assign(n, kNoGroup);
  std::vector<ReadyTransfer> initially_ready;
  for (size_t t = 0; t < n; ++t) {
    if (pending_predecessors_[t] == 0) initially_ready.push_back(entry(t, 0));
  }
  form_groups(std::move(initially_ready));
}

uint64_t TransferScheduler::endpoint_prefix(size_t transfer) const {
  const Endpoints& e = endpoints_[transfer];
  const uint16_t* tiles = tiles_.data() + e.first;
  const uint64_t second = e.count > 1 ? tiles[1] : 0;
  const uint64_t third = e.count > 2 ? tiles[2] : 0;
  return (uint64_t{tiles[0]} << 48) | (second << 32) | (third << 16) | (uint64_t{e.count} << 1) |
         (e.send_tiles - 1u);
}

void TransferScheduler::rank_transfers() {
  // Loads never change: every entry of a transfer carries the same load,
  // destination count, items, source and position, so one rank of those
  // fields decides every tie of equal starts.
  const size_t n = problem_.pending.size();
  std::vector<uint32_t> by_rank(n);
  // The fields, best first, packed into two integers when the load fits 32
  // bits and the items 31 (a destination count is 0 or 1 here): the sort then
  // moves 16-byte records and compares integers. Otherwise the full entries
  // are sorted.
  struct Packed {
    uint64_t high;  // inverted load, missing destination, inverted items
    uint64_t low;   // source, position
  };
  std::vector<Packed> packed(n);
  bool fits = true;
  for (size_t t = 0; t < n && fits; ++t) {
    const ReadyTransfer e = entry(t, 0);
    fits = e.load <= UINT32_MAX && e.items <= INT32_MAX && e.destination_count <= 1;
    packed[t] = Packed{
        .high = (uint64_t{UINT32_MAX - static_cast<uint32_t>(e.load)} << 32) |
                (uint64_t{1 - e.destination_count} << 31) | (INT32_MAX - e.items),
        .low = (uint64_t{e.source} << 32) | e.transfer,
    };
  }
  if (fits) {
    std::sort(packed.begin(), packed.end(),
              [](const Packed& a, const Packed& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; });
    for (size_t r = 0; r < n; ++r) by_rank[r] = static_cast<uint32_t>(packed[r].low);
  } else {
    std::vector<ReadyTransfer> keys(n);
    for (size_t t = 0; t < n; ++t) keys[t] = entry(t, 0);
    std::sort(keys.begin(), keys.end(), [](const ReadyTransfer& a, const ReadyTransfer& b) { return b < a; });
    for (size_t r = 0; r < n; ++r) by_rank[r] = keys[r].transfer;
  }
  packed = {};
  rank_of_.resize(n);
  ranked_endpoints_.resize(n);
  ranked_picks_.resize(n);
  for (size_t r = 0; r < n; ++r) {
    const uint32_t t = by_rank[r];
    rank_of_[t] = static_cast<uint32_t>(r);
    const Endpoints& e = endpoints_[t];
    const uint16_t* tiles = tiles_.data() + e.first;
    assert(e.count - e.send_tiles <= 1);
    ranked_picks_[r] = RankedPick{.transfer = t, .group = kNoGroup};
    ranked_endpoints_[r] = RankedEndpoints{
        .ready_cycle = 0,
        .source = tiles[0],
        .second_sender = tiles[e.send_tiles - 1],
        .receiver = e.count > e.send_tiles ? tiles[e.send_tiles] : uint16_t{0},
        .receives = e.count > e.send_tiles,
    };
  }
  compact_refresh_tiles();
}

void TransferScheduler::compact_refresh_tiles() {
  if (dependent_ || problem_.tile_count > kTileMask + 1) return;
  const size_t n = ranked_endpoints_.size();
  std::vector<uint16_t> paired(problem_.tile_count, 0);
  std::vector<char> has_paired(problem_.tile_count, 0);
  std::vector<uint32_t> words(n);
  for (size_t r = 0; r < n; ++r) {
    const RankedEndpoints& e = ranked_endpoints_[r];
    uint32_t w = e.source;
    if (e.second_sender != e.source) {
      // A source with two different partners cannot name its partner by
      // the source alone; such a phase keeps the full records.
      if (has_paired[e.source] && paired[e.source] != e.second_sender) return;
      has_paired[e.source] = 1;
      paired[e.source] = e.second_sender;
      w |= kPairedBit;
    }
    if (e.receives) w |= kReceivesBit | (uint32_t{e.receiver} << kTileBits);
    words[r] = w;
  }
  refresh_tiles_ = std::move(words);
  paired_of_source_ = std::move(paired);
}

uint64_t TransferScheduler::compact_tiles(uint32_t rank) const {
  const uint32_t w = refresh_tiles_[rank];
  const unsigned bits = compact_layout_.tile_bits;
  const uint64_t flags =
      ((w & kReceivesBit) ? CompactLayout::kReceives : 0) | ((w & kPairedBit) ? CompactLayout::kPaired : 0);
  return flags | (uint64_t{w & kTileMask} << 2) | (uint64_t{(w >> kTileBits) & kTileMask} << (2 + bits));
}

void TransferScheduler::make_compact() {
  if (refresh_tiles_.empty()) return;
  CompactLayout& l = compact_layout_;
  l.tile_bits = std::max(1u, static_cast<unsigned>(std::bit_width(problem_.tile_count - 1u)));
  l.tiles_bits = 2 * l.tile_bits + 2;
  const unsigned rank_bits = std::max(1u, static_cast<unsigned>(std::bit_width(refresh_tiles_.size() - 1)));
  const unsigned start_bits = std::min(32u, 64 - l.tiles_bits - rank_bits);
  // With fewer bits the queue would likely widen early in the phase.
  if (start_bits < 16) return;
  l.start_shift = rank_bits + l.tiles_bits;
  l.tile_mask = (uint64_t{1} << l.tile_bits) - 1;
  l.below_start = (uint64_t{1} << l.start_shift) - 1;
  l.max_start = (uint64_t{1} << start_bits) - 1;
  l.max_rank = (uint64_t{1} << rank_bits) - 1;
  const std::vector<RankedEntry> ranked = ranked_ready_.take();
  std::vector<CompactEntry> entries(ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) {
    entries[i] = l.entry(ranked[i].start(), ranked[i].rank(), compact_tiles(ranked[i].rank()));
  }
  compact_ready_.assign(std::move(entries));
  compact_ = true;
}

void TransferScheduler::widen() {
  const std::vector<CompactEntry> compact = compact_ready_.take();
  std::vector<RankedEntry> entries(compact.size());
  for (size_t i = 0; i < compact.size(); ++i) {
    entries[i] = RankedEntry(compact_layout_.start(compact[i]), compact_layout_.rank(compact[i]));
  }
  ranked_ready_.assign(std::move(entries));
  compact_ = false;
}

void TransferScheduler::form_ranked_groups() {
  // A transfer here has at most three tiles, so its packed prefix is its
  // whole endpoint signature; within a group the members' entries all start
  // at 0, so rank order is their order.
  //
  // The members are filed by source tile first (the prefix's leading
  // field), then each source's few are sorted.
  struct Member {
    uint64_t prefix;
    uint32_t rank;
  };
  const size_t n = problem_.pending.size();
  std::vector<uint32_t> first(problem_.tile_count + 1, 0);
  size_t count = 0;
  for (size_t t = 0; t < n; ++t) {
    if (pending_predecessors_[t] != 0) continue;
    ++first[ranked_endpoints_[rank_of_[t]].source + 1];
    ++count;
  }
  for (size_t tile = 0; tile < problem_.tile_count; ++tile) first[tile + 1] += first[tile];
  std::vector<Member> members(count);
  std::vector<uint32_t> next(first.begin(), first.end() - 1);
  for (size_t t = 0; t < n; ++t) {
    if (pending_predecessors_[t] != 0) continue;
    members[next[ranked_endpoints_[rank_of_[t]].source]++] = Member{endpoint_prefix(t), rank_of_[t]};
  }
  for (size_t tile = 0; tile < problem_.tile_count; ++tile) {
    std::sort(members.begin() + first[tile], members.begin() + first[tile + 1], [](const Member& a, const Member& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : a.rank < b.rank;
    });
  }
  group_ranks_.resize(members.size());
  std::vector<RankedEntry> heads;
  heads.reserve(problem_.pending.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (i == 0 || members[i].prefix != members[i - 1].prefix) {
      groups_.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
      heads.push_back(RankedEntry(0, members[i].rank));
    }
    groups_.back().end = static_cast<uint32_t>(i + 1);
    group_ranks_[i] = members[i].rank;
    ranked_picks_[members[i].rank].group = static_cast<uint32_t>(groups_.size() - 1);
  }
  // A group of one has no follower to queue when its member is taken, so its
  // member is taken as a transfer of no group.
  for (const GroupRange& g : groups_) {
    if (g.end - g.next == 1) ranked_picks_[group_ranks_[g.next]].group = kNoGroup;
  }
  ranked_ready_.assign(std::move(heads));
}

void TransferScheduler::form_groups(std::vector<ReadyTransfer> initially_ready) {
  // Order by endpoints (the sending tile count and the tile sequence, which
  // together are the signature: source, paired tile or none, destination
  // tiles in order), and within equal endpoints best first. Group labels are
  // internal, so any order of the groups serves; a packed prefix of the
  // signature settles most comparisons.
  //
  // The sort moves small records (the prefix and the entry's place) and
  // reads an entry only to break a tie of prefixes.
  struct Keyed {
    uint64_t prefix;
    uint32_t index;  // into `initially_ready`
  };
  std::vector<Keyed> keyed;
  keyed.reserve(initially_ready.size());
  for (size_t i = 0; i < initially_ready.size(); ++i) {
    keyed.push_back({endpoint_prefix(initially_ready[i].transfer), static_cast<uint32_t>(i)});
  }
  const auto endpoint_order = [&](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix <=> b.prefix;
    const Endpoints& ea = endpoints_[initially_ready[a.index].transfer];
    const Endpoints& eb = endpoints_[initially_ready[b.index].transfer];
    // Equal prefixes: equal counts and the first three tiles agree.
    return std::lexicographical_compare_three_way(tiles_.begin() + ea.first, tiles_.begin() + ea.first + ea.count,
                                                  tiles_.begin() + eb.first, tiles_.begin() + eb.first + eb.count);
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const std::strong_ordering c = endpoint_order(a, b);
    return c != 0 ? c < 0 : initially_ready[b.index] < initially_ready[a.index];
  });
  group_entries_.resize(initially_ready.size());
  for (size_t i = 0; i < keyed.size(); ++i) group_entries_[i] = initially_ready[keyed[i].index];
  std::vector<ReadyTransfer> heads;
  for (size_t i = 0; i < group_entries_.size(); ++i) {
    if (i == 0 || endpoint_order(keyed[i - 1], keyed[i]) != 0) {
      groups_.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
      heads.push_back(group_entries_[i]);
    }
    groups_.back().end = static_cast<uint32_t>(i + 1);
    group_of_[group_entries_[i].transfer] = static_cast<uint32_t>(groups_.size() - 1);
  }
  for (const GroupRange& g : groups_) {
    if (g.end - g.next == 1) group_of_[group_entries_[g.next].transfer] = kNoGroup;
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

uint32_t TransferScheduler::start_estimate(size_t transfer, std::span<const TileFree> tile_free) const {
  const Endpoints& e = endpoints_[transfer];
  const uint16_t* tiles = tiles_.data() + e.first;
  uint32_t start = ready_cycle_[transfer];
  for (uint16_t i = 0; i < e.send_tiles; ++i) start = std::max(start, tile_free[tiles[i]].send_free);
  for (uint16_t i = e.send_tiles; i < e.count; ++i) start = std::max(start, tile_free[tiles[i]].receive_free);
  return start;
}

ReadyTransfer TransferScheduler::refreshed(ReadyTransfer e, std::span<const TileFree> tile_free) const {
  e.start = start_estimate(e.transfer, tile_free);
  if (track_load_) e.load = load_of(e.transfer);
  return e;
}

void TransferScheduler::push_follower(uint32_t group, const ReadyTransfer& top) {
  GroupRange& members = groups_[group];
  assert(members.next < members.end && "nonempty ready group");
  assert(group_entries_[members.next].transfer == top.transfer);
  if (++members.next < members.end) {
    ReadyTransfer follower = group_entries_[members.next];
    follower.start = top.start;
    ready_.push(follower);
  }
}

void TransferScheduler::push_follower(uint32_t group, const RankedEntry& top) {
  GroupRange& members = groups_[group];
  assert(members.next < members.end && "nonempty ready group");
  assert(group_ranks_[members.next] == top.rank());
  if (++members.next < members.end) ranked_ready_.push(RankedEntry(top.start(), group_ranks_[members.next]));
}

void TransferScheduler::push_follower(uint32_t group, const CompactEntry& top) {
  GroupRange& members = groups_[group];
  assert(members.next < members.end && "nonempty ready group");
  assert(group_ranks_[members.next] == compact_layout_.rank(top));
  if (++members.next < members.end) {
    const uint32_t rank = group_ranks_[members.next];
    compact_ready_.push(compact_layout_.entry(compact_layout_.start(top), rank, compact_tiles(rank)));
  }
}

template <typename Entry>
std::optional<size_t> TransferScheduler::next_from(MaxHeap<Entry>& heap, std::span<const TileFree> tile_free) {
  while (!heap.empty()) {
    const Entry top = heap.top();
    const Entry fresh = refreshed(top, tile_free);
    if (fresh != top) {
      if (sifts_refresh(heap.size())) {
        heap.replace_top(fresh);
      } else {
        heap.update_all([&](Entry& e) { e = refreshed(e, tile_free); });
      }
      continue;
    }
    return take_top(heap);
  }
  return std::nullopt;
}

bool TransferScheduler::sifts_refresh(size_t n) {
  ++refreshes_;
  const uint64_t log2n = std::bit_width(n) - 1;
  if (n < kRebuildThreshold || log2n * refreshes_ < n) return true;
  ++rebuilds_;
  return false;
}

template <typename Entry>
size_t TransferScheduler::take_top(MaxHeap<Entry>& heap) {
  // The placement reads the transfer's record first: ask for it now, so
  // that it arrives while the heap closes the gap at its top.
  const char* record = reinterpret_cast<const char*>(&problem_.pending[transfer_of(heap.top())]);
  __builtin_prefetch(record);
  __builtin_prefetch(record + sizeof(PendingTransfer) - 1);
  const Entry top = heap.pop();
  const uint32_t group = group_of(top);
  if (group != kNoGroup) push_follower(group, top);
  return transfer_of(top);
}

std::optional<size_t> TransferScheduler::next_compact(std::span<const TileFree> tile_free) {
  // The same steps as `next_from`; a fresh start that does not fit the
  // layout is noticed before anything changes, and the ranked queue then
  // takes the step over. The layout is read from a copy, which the
  // compiler knows the stores into the heap leave alone.
  const CompactLayout l = compact_layout_;
  while (!compact_ready_.empty()) {
    const CompactEntry top = compact_ready_.top();
    const uint32_t start = compact_start_estimate(l, top, tile_free);
    if (start != l.start(top)) {
      if (start > l.max_start) {
        widen();
        return next_from(ranked_ready_, tile_free);
      }
      if (sifts_refresh(compact_ready_.size())) {
        compact_ready_.replace_top(l.with_start(top, start));
        continue;
      }
      bool fits = true;
      compact_ready_.update_all([&](CompactEntry& e) {
        const uint32_t fresh = compact_start_estimate(l, e, tile_free);
        if (fresh > l.max_start) {
          fits = false;
        } else {
          e = l.with_start(e, fresh);
        }
      });
      if (!fits) {
        // Every key is computed again in the ranked queue; the keys that
        // were already refreshed come out the same.
        widen();
        ranked_ready_.update_all([&](RankedEntry& e) { e = refreshed(e, tile_free); });
        return next_from(ranked_ready_, tile_free);
      }
      continue;
    }
    return take_top(compact_ready_);
  }
  return std::nullopt;
}

std::optional<size_t> TransferScheduler::next(std::span<const TileFree> tile_free) {
  if (track_load_) return next_from(ready_, tile_free);
  return compact_ ? next_compact(tile_free) : next_from(ranked_ready_, tile_free);
}

void TransferScheduler::complete(size_t transfer, uint32_t end) {
  refreshes_ = 0;
  if (track_load_) {
    const uint32_t items = problem_.pending[transfer].item_count();
    const Endpoints& e = endpoints_[transfer];
    for (uint32_t i = e.first; i < e.first + e.count; ++i) {
      uint64_t& load = remaining_load_[tiles_[i]];
      load = load > items ? load - items : 0;
    }
  }
  if (!dependent_) return;
  for (size_t s : problem_.successors[transfer]) {
    ready_cycle_[s] = std::max(ready_cycle_[s], end);
    assert(pending_predecessors_[s] > 0);
    if (--pending_predecessors_[s] != 0) continue;
    if (track_load_) {
      ready_.push(entry(s, ready_cycle_[s]));
      continue;
    }
    // A ranked entry needs only the rank: the other key fields never change.
    const uint32_t rank = rank_of_[s];
    ranked_endpoints_[rank].ready_cycle = ready_cycle_[s];
    ranked_ready_.push(RankedEntry(ready_cycle_[s], rank));
  }
}

}  // namespace orvex::codegen
