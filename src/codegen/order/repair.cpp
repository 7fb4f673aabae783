#include "codegen/order/repair.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <functional>
#include <optional>
#include <utility>

#include "codegen/greedy/ready_heap.h"
#include "codegen/order/repair_queue_entry.h"
#include "runtime/log.h"

namespace orvex::codegen {

namespace {

constexpr const char* kTarget = "orvex_codegen::exchange::order";

size_t integer_sqrt(size_t n) {
  size_t r = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
  while (r > 0 && r > n / r) --r;
  while ((r + 1) <= n / (r + 1)) ++r;
  return r;
}

// The simulated phase of one repair ordering: per tile the cycles from which
// it can send and receive, where its receive stream continues and how much of
// its load is not yet committed, plus the fixed facts of the current order.
//
// Requires: `order` is a permutation of the problem's transfers and
// `neighborhood` has one flag per transfer. The problem must outlive the state.
struct RepairState {
  RepairState(const SchedulingProblem& problem, std::span<const size_t> order, const std::vector<bool>& neighborhood,
              bool local);

  const SchedulingProblem* problem;
  std::vector<bool> neighborhood;      // per transfer: favoured among equals
  bool local;                          // buckets lead the rating, so transfers stay near their bucket
  size_t bucket_width;                 // floor(sqrt(n)), at least 1
  std::vector<size_t> position;        // per transfer: its index in the current order
  std::vector<uint32_t> send_free;     // per tile: cycle from which it can send
  std::vector<uint32_t> receive_free;  // per tile: cycle from which it can receive
  // Per tile: the byte address just past the last receive committed on it,
  // absent before the first and when that address would leave 32 bits.
  std::vector<std::optional<uint32_t>> next_receive_address;
  std::vector<uint64_t> remaining_load;  // per tile: endpoint load not yet committed

  size_t bucket(size_t transfer) const { return position[transfer] / bucket_width; }

  // The part of the rating of `transfer` that does not depend on the
  // simulation (its bucket, neighbourhood flag and position), packed so that
  // the smaller number is the better rating; it orders the ready transfers
  // of a group. Buckets stay below 2^17 (at most sqrt(n) + 1 of them for
  // n < 2^32 transfers) and positions below 2^32.
  uint64_t static_key(size_t transfer) const {
    return (uint64_t{bucket(transfer)} << 33) | (uint64_t{neighborhood[transfer] ? 0u : 1u} << 32) |
           position[transfer];
  }

  // Occupies the endpoints of a transfer from `start` for its item count and
  // moves the receive streams and remaining load on. Returns false, leaving
  // the state partly advanced, when a cycle or the byte count leaves 32 bits.
  // The transfer is given by its endpoints (the paired tile only with
  // `has_paired`), its length in words and its item count.
  bool commit(uint16_t source, bool has_paired, uint16_t paired, uint32_t words, uint32_t items,
              std::span<const snapshot::ExchangeScheduleDestination> destinations, uint32_t start);
};

RepairState::RepairState(const SchedulingProblem& p, std::span<const size_t> order,
                         const std::vector<bool>& flags, bool local_mode)
    : problem(&p),
      neighborhood(flags),
      local(local_mode),
      bucket_width(std::max<size_t>(1, integer_sqrt(p.pending.size()))),
      position(p.pending.size(), std::numeric_limits<size_t>::max()),
      send_free(p.tile_count, 0),
      receive_free(p.tile_count, 0),
      next_receive_address(p.tile_count),
      remaining_load(p.endpoint_load) {
  assert(order.size() == p.pending.size() && flags.size() == p.pending.size());
  for (size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
}

bool RepairState::commit(uint16_t source, bool has_paired, uint16_t paired, uint32_t words, uint32_t items,
                         std::span<const snapshot::ExchangeScheduleDestination> destinations, uint32_t start) {
  if (items > std::numeric_limits<uint32_t>::max() - start) return false;
  const uint32_t end = start + items;
  send_free[source] = end;
  if (has_paired) send_free[paired] = end;
  if (words > 0x3FFFFFFFu) return false;
  const uint32_t bytes = words * 4;
  for (const snapshot::ExchangeScheduleDestination& d : destinations) {
    receive_free[d.tile] = end;
    if (bytes <= std::numeric_limits<uint32_t>::max() - d.address) {
      next_receive_address[d.tile] = d.address + bytes;
    } else {
      next_receive_address[d.tile].reset();
    }
  }
  const auto lower = [&](uint16_t tile) { remaining_load[tile] -= std::min<uint64_t>(remaining_load[tile], items); };
  lower(source);
  if (has_paired) lower(paired);
  for (const snapshot::ExchangeScheduleDestination& d : destinations) lower(d.tile);
  return true;
}

// Numbers the groups of transfers sharing one endpoint signature (source
// tile, paired tile, sorted destination tiles), which compete through one
// candidate at a time: groups are numbered by first appearance in index
// order. Returns the group of every transfer and sets `groups` to their
// number.
std::vector<size_t> endpoint_groups(std::span<const PendingTransfer> pending, size_t& groups) {
  const size_t n = pending.size();
  // Every signature in one flat array: source, paired tile + 1 (0 without
  // one), then the destination tiles ascending, repetitions kept.
  std::vector<size_t> first(n + 1, 0);
  std::vector<uint32_t> signatures;
  for (size_t t = 0; t < n; ++t) {
    const PendingTransfer& p = pending[t];
    first[t] = signatures.size();
    signatures.push_back(p.source);
    signatures.push_back(p.paired_tile ? uint32_t{*p.paired_tile} + 1 : 0);
    for (const snapshot::ExchangeScheduleDestination& d : p.destinations) signatures.push_back(d.tile);
    std::sort(signatures.begin() + static_cast<std::ptrdiff_t>(first[t]) + 2, signatures.end());
  }
  first[n] = signatures.size();
  const auto signature = [&](size_t t) {
    return std::span<const uint32_t>(signatures).subspan(first[t], first[t + 1] - first[t]);
  };
  const auto same = [&](size_t a, size_t b) { return std::ranges::equal(signature(a), signature(b)); };
  // Equal signatures side by side, each run led by its lowest index. A
  // packed head of the signature (source, paired tile, first destination,
  // length) settles most comparisons; only heads of signatures with more
  // than one destination can be equal for different signatures.
  struct Keyed {
    uint64_t head;
    size_t index;
  };
  std::vector<Keyed> sorted(n);
  for (size_t t = 0; t < n; ++t) {
    const std::span<const uint32_t> sig = signature(t);
    const uint64_t first_destination = sig.size() > 2 ? sig[2] : 0;
    const uint64_t length = std::min<uint64_t>(sig.size(), 0xffff);
    sorted[t] = Keyed{(uint64_t{sig[0]} << 48) | (uint64_t{sig[1]} << 32) | (first_destination << 16) | length, t};
  }
  std::sort(sorted.begin(), sorted.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.head != b.head) return a.head < b.head;
    if ((a.head & 0xffff) > 3) {
      const std::span<const uint32_t> x = signature(a.index);
      const std::span<const uint32_t> y = signature(b.index);
      if (const auto c = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end()); c != 0) {
        return c < 0;
      }
    }
    return a.index < b.index;
  });
  std::vector<size_t> leader(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t t = sorted[i].index;
    leader[t] = i > 0 && sorted[i - 1].head == sorted[i].head && same(sorted[i - 1].index, t)
                    ? leader[sorted[i - 1].index]
                    : t;
  }
  std::vector<size_t> group_of(n);
  groups = 0;
  for (size_t t = 0; t < n; ++t) group_of[t] = leader[t] == t ? groups++ : group_of[leader[t]];
  return group_of;
}

// Per group and destination (tile, byte address): the group's transfers with
// that destination, ascending. Fixed after set-up; one flat array, each
// group's entries side by side and ordered by destination, then transfer.
// The entries of one tile form a block; the blocks of every group are listed
// too, so that the group's tiles can be walked in order and each looked up
// within its own block.
class GroupDestinations {
 public:
  // Files every destination of every transfer under the transfer's group.
  GroupDestinations(std::span<const PendingTransfer> pending, std::span<const size_t> group_of, size_t groups) {
    first_.assign(groups + 1, 0);
    for (size_t t = 0; t < pending.size(); ++t) first_[group_of[t] + 1] += pending[t].destinations.size();
    for (size_t g = 0; g < groups; ++g) first_[g + 1] += first_[g];
    entries_.resize(first_[groups]);
    std::vector<size_t> next(first_.begin(), first_.end() - 1);
    for (size_t t = 0; t < pending.size(); ++t) {
      for (const snapshot::ExchangeScheduleDestination& d : pending[t].destinations) {
        entries_[next[group_of[t]]++] = Entry{d.tile, d.address, t};
      }
    }
    // Each destination's transfers ascending, and the tiles' blocks.
    first_block_.assign(groups + 1, 0);
    for (size_t g = 0; g < groups; ++g) {
      const auto begin = entries_.begin() + static_cast<std::ptrdiff_t>(first_[g]);
      const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(first_[g + 1]);
      if (end - begin >= 2) {
        std::sort(begin, end, [](const Entry& a, const Entry& b) {
          return std::pair(destination(a), a.transfer) < std::pair(destination(b), b.transfer);
        });
      }
      for (size_t i = first_[g]; i < first_[g + 1]; ++i) {
        if (i == first_[g] || entries_[i].tile != entries_[i - 1].tile) block_start_.push_back(i);
      }
      first_block_[g + 1] = block_start_.size();
    }
  }

  // Calls `f(transfer)` for every transfer of group `g` with a destination
  // (tile, address) where `next_address[tile]` holds that address: tiles
  // ascending, then transfers ascending.
  template <typename F>
  void for_each_continuing(size_t g, std::span<const std::optional<uint32_t>> next_address, F&& f) const {
    for (size_t b = first_block_[g]; b < first_block_[g + 1]; ++b) {
      const size_t begin = block_start_[b];
      const size_t end = b + 1 < first_block_[g + 1] ? block_start_[b + 1] : first_[g + 1];
      const std::optional<uint32_t> wanted = next_address[entries_[begin].tile];
      if (!wanted) continue;
      auto it = std::lower_bound(entries_.begin() + static_cast<std::ptrdiff_t>(begin),
                                 entries_.begin() + static_cast<std::ptrdiff_t>(end), *wanted,
                                 [](const Entry& e, uint32_t address) { return e.address < address; });
      for (; it != entries_.begin() + static_cast<std::ptrdiff_t>(end) && it->address == *wanted; ++it) {
        f(it->transfer);
      }
    }
  }

 private:
  struct Entry {
    uint16_t tile = 0;
    uint32_t address = 0;
    size_t transfer = 0;
  };
  static std::pair<uint16_t, uint32_t> destination(const Entry& e) { return {e.tile, e.address}; }

  std::vector<Entry> entries_;
  std::vector<size_t> first_;        // per group: where its entries start; one more for the end
  std::vector<size_t> block_start_;  // per group and tile: where the tile's entries start
  std::vector<size_t> first_block_;  // per group: its first block; one more for the end
};

// Rates ready transfers and picks each group's candidate against the
// simulation in `state`. What it reads of each transfer sits in one record,
// and per transfer and group it mirrors the readiness the groups' sets hold:
// the repair loop rates candidates far more often than transfers change state.
//
// It also keeps every group's ready transfers, for the group's head. Static
// keys do not change during a repair, so each group keeps a min-heap of its
// ready transfers' static keys in its own stretch of one flat array (a group
// never holds more than its transfers); a committed transfer leaves lazily,
// when it reaches the top.
//
// Requires: the state and `order` (the current order) outlive the rating, and
// every transfer that becomes ready or is committed is reported through
// `set_ready`, once each.
class RepairRating {
  static constexpr uint32_t kNone = UINT32_MAX;

  // What rating a transfer reads of it, in 16 bytes, so that rating a
  // candidate touches one place per transfer: its position and neighbourhood
  // flag in the current order, its sending tiles and, with one destination,
  // that destination. With more, `first_address` numbers its span in
  // `more_`, which lists them all in `destinations_`.
  struct TransferFacts {
    uint32_t position = 0;
    uint32_t first_address = 0;
    uint16_t first_tile = 0;
    uint16_t source = 0;
    uint16_t paired = 0;  // the paired tile, with `kHasPaired`
    uint8_t flags = 0;
  };
  static constexpr uint8_t kHasPaired = 1;
  static constexpr uint8_t kInNeighborhood = 2;
  static constexpr uint8_t kOneDestination = 4;
  static constexpr uint8_t kMoreDestinations = 8;
  static constexpr uint8_t kPaired64 = 16;  // it sends paired items
  static_assert(sizeof(TransferFacts) == 16);

  struct Span {
    uint32_t first = 0;
    uint32_t count = 0;
  };

  // What a visit of the repair queue reads of a group, in one 32-byte
  // record: its stamp, its number of transfers and its head (the transfer
  // with its greatest ready static key, or `kNone`) with a copy of the
  // head's facts and length in words. Rating and committing a group's head
  // read nothing else of the group or the transfer.
  struct GroupState {
    uint32_t stamp = 0;
    uint32_t size = 0;
    uint32_t head = kNone;
    uint32_t head_words = 0;
    TransferFacts head_facts;
  };
  static_assert(sizeof(GroupState) == 32);

  // Where a group's heap of ready static keys lies in `heaps_`, and how many
  // keys it holds now.
  struct GroupHeap {
    uint32_t first = 0;
    uint32_t size = 0;
  };

  void set_head(GroupState& group, size_t transfer) const {
    group.head = static_cast<uint32_t>(transfer);
    group.head_facts = facts_[transfer];
    group.head_words = words_[transfer];
  }

 public:
  RepairRating(const RepairState& state, std::span<const size_t> order, const GroupDestinations& destinations,
               std::span<const size_t> group_of, size_t groups)
      : state_(state),
        order_(order),
        group_destinations_(destinations),
        groups_(groups),
        group_heaps_(groups) {
    assert(group_of.size() <= UINT32_MAX);
    for (const size_t g : group_of) ++groups_[g].size;
    uint32_t first = 0;
    for (size_t g = 0; g < groups; ++g) {
      group_heaps_[g].first = first;
      first += groups_[g].size;
    }
    heaps_.resize(first);
    const std::span<const PendingTransfer> pending = state.problem->pending;
    const size_t n = pending.size();
    facts_.resize(n);
    words_.resize(n);
    ready_.assign(n, 0);
    for (size_t t = 0; t < n; ++t) {
      const PendingTransfer& p = pending[t];
      TransferFacts& f = facts_[t];
      assert(state.position[t] <= UINT32_MAX);
      f.position = static_cast<uint32_t>(state.position[t]);
      f.source = p.source;
      f.paired = p.paired_tile.value_or(0);
      f.flags = (p.paired_tile ? kHasPaired : 0) | (state.neighborhood[t] ? kInNeighborhood : 0) |
                (p.width == snapshot::ExchangeItemWidth::Paired64 ? kPaired64 : 0);
      words_[t] = p.words;
      if (p.destinations.size() == 1) {
        f.flags |= kOneDestination;
        f.first_tile = p.destinations.front().tile;
        f.first_address = p.destinations.front().address;
      } else if (p.destinations.size() > 1) {
        assert(more_.size() < UINT32_MAX && destinations_.size() + p.destinations.size() <= UINT32_MAX);
        f.flags |= kMoreDestinations;
        f.first_address = static_cast<uint32_t>(more_.size());
        more_.push_back(Span{static_cast<uint32_t>(destinations_.size()),
                             static_cast<uint32_t>(p.destinations.size())});
        destinations_.insert(destinations_.end(), p.destinations.begin(), p.destinations.end());
      }
    }
  }

  // The rating of ready `transfer` now: it starts once its source, paired
  // tile and destination tiles are all free; it continues a receive stream
  // for each destination written exactly where that tile's last receive
  // ended; its remaining load sums the uncommitted load of its tiles, a tile
  // named twice counting twice. The lead bucket is its bucket in local mode
  // and 0 in broader mode.
  RepairReady repair_ready(const TransferFacts& f, size_t transfer) const {
    RepairReady r;
    r.position = f.position;
    r.bucket = r.position / state_.bucket_width;
    r.lead_bucket = state_.local ? r.bucket : 0;
    r.in_neighborhood = (f.flags & kInNeighborhood) != 0;
    r.transfer = transfer;
    r.start = state_.send_free[f.source];
    r.remaining_load = state_.remaining_load[f.source];
    if ((f.flags & kHasPaired) != 0) {
      r.start = std::max(r.start, state_.send_free[f.paired]);
      r.remaining_load += state_.remaining_load[f.paired];
    }
    const auto destination = [&](uint16_t tile, uint32_t address) {
      r.start = std::max(r.start, state_.receive_free[tile]);
      if (state_.next_receive_address[tile] == address) ++r.continued_receives;
      r.remaining_load += state_.remaining_load[tile];
    };
    if ((f.flags & kOneDestination) != 0) {
      destination(f.first_tile, f.first_address);
    } else if ((f.flags & kMoreDestinations) != 0) {
      const Span more = more_[f.first_address];
      for (uint32_t d = more.first; d < more.first + more.count; ++d) {
        destination(destinations_[d].tile, destinations_[d].address);
      }
    }
    return r;
  }

  // The candidate of group `g`: the best rated of its head (the greatest
  // static key among its ready transfers) and every ready transfer of the
  // same bucket that writes exactly where the last receive of one of the
  // group's destination tiles ended. Nothing when no transfer of the group
  // is ready. Ratings of different transfers never tie, so the candidate
  // does not depend on the order in which those transfers are met. In a
  // group of one transfer the only such transfer is the head itself, so none
  // is looked for.
  std::optional<RepairReady> best(size_t g) const {
    const GroupState& group = groups_[g];
    if (group.head == kNone) return std::nullopt;
    const size_t head = group.head;
    RepairReady best = repair_ready(group.head_facts, head);
    if (group.size < 2) return best;
    group_destinations_.for_each_continuing(g, state_.next_receive_address, [&](size_t u) {
      if (u == head || state_.bucket(u) != best.bucket || ready_[u] == 0) return;
      const RepairReady candidate = repair_ready(facts_[u], u);
      if (candidate > best) best = candidate;
    });
    return best;
  }

  // Records that `transfer` of group `g` became ready, or was committed.
  void set_ready(size_t g, size_t transfer, bool ready) {
    GroupState& group = groups_[g];
    if (group.size == 1) {
      // The only transfer of a group is its head while it is ready; nothing
      // else of the group is ever read.
      if (ready) {
        set_head(group, transfer);
      } else {
        group.head = kNone;
      }
      return;
    }
    ready_[transfer] = ready ? 1 : 0;
    GroupHeap& heap = group_heaps_[g];
    const auto begin = heaps_.begin() + static_cast<std::ptrdiff_t>(heap.first);
    if (ready) {
      assert(heap.size < group.size);
      begin[static_cast<std::ptrdiff_t>(heap.size++)] = state_.static_key(transfer);
      std::push_heap(begin, begin + static_cast<std::ptrdiff_t>(heap.size), std::greater<>());
    }
    group.head = kNone;
    while (heap.size > 0) {
      const size_t top = order_[static_cast<uint32_t>(*begin)];
      if (ready_[top] != 0) {
        set_head(group, top);
        break;
      }
      std::pop_heap(begin, begin + static_cast<std::ptrdiff_t>(heap.size--), std::greater<>());
    }
  }

  // Commits ready `transfer` of group `g` into `state` from `start` (see
  // `RepairState::commit`) and sets `items` to its item count. A group's
  // head is read from the group's record, which the visit has just read.
  bool commit(RepairState& state, size_t g, size_t transfer, uint32_t start, uint32_t& items) const {
    const GroupState& group = groups_[g];
    if (transfer != group.head) {
      const PendingTransfer& p = state.problem->pending[transfer];
      items = p.item_count();
      return state.commit(p.source, p.paired_tile.has_value(), p.paired_tile.value_or(0), p.words, items,
                          p.destinations, start);
    }
    const TransferFacts& f = group.head_facts;
    items = (f.flags & kPaired64) != 0 ? group.head_words / 2 : group.head_words;
    const snapshot::ExchangeScheduleDestination one{f.first_tile, f.first_address};
    std::span<const snapshot::ExchangeScheduleDestination> destinations;
    if ((f.flags & kOneDestination) != 0) {
      destinations = std::span(&one, 1);
    } else if ((f.flags & kMoreDestinations) != 0) {
      const Span more = more_[f.first_address];
      destinations = std::span(destinations_).subspan(more.first, more.count);
    }
    return state.commit(f.source, (f.flags & kHasPaired) != 0, f.paired, group.head_words, items, destinations,
                        start);
  }

  // The stamp of group `g`: a number that changes whenever its ready
  // transfers change through a commit or release, which makes every queued
  // candidate of the group made before stale.
  size_t stamp(size_t g) const { return groups_[g].stamp; }
  void renew_stamp(size_t g) {
    assert(groups_[g].stamp < UINT32_MAX);
    ++groups_[g].stamp;
  }

 private:
  const RepairState& state_;
  std::span<const size_t> order_;
  const GroupDestinations& group_destinations_;
  std::vector<TransferFacts> facts_;  // per transfer
  std::vector<uint32_t> words_;       // per transfer: its length in words
  // The destinations of every transfer with more than one, transfer by
  // transfer, and where each such transfer's lie.
  std::vector<snapshot::ExchangeScheduleDestination> destinations_;
  std::vector<Span> more_;
  // Per transfer of a group of several: whether it is in its group's ready
  // set (a group of one knows by its head alone).
  std::vector<char> ready_;
  std::vector<GroupState> groups_;  // per group
  std::vector<GroupHeap> group_heaps_;  // per group
  // Per group of several transfers: a min-heap of the static keys of its
  // ready transfers and perhaps some committed ones, as its `GroupHeap` says.
  std::vector<uint64_t> heaps_;
};

// Queue removals the broader mode may spend on `transfers` transfers before
// it gives up: max(8 n, 65536).
size_t broader_repair_budget(size_t transfers) {
  const size_t scaled = transfers > std::numeric_limits<size_t>::max() / 8 ? std::numeric_limits<size_t>::max()
                                                                           : 8 * transfers;
  return std::max<size_t>(scaled, 65536);
}

// Whether nothing but the budget or an empty queue can end a repair of
// `problem`, and every commit lowers the remaining load of each of its
// tiles; the broader mode can then tell that its budget will run out before
// it does (see `commit_by_rating`).
//
// No clock passes the sum of the items committed so far (a transfer starts at
// some tile's clock and ends its item count later), so when all items
// together fit 32 bits and every byte count does, nothing overflows. When
// each tile's endpoint load covers the items of the transfers naming it (as
// the problem computes it: their sum), an uncommitted transfer leaves load on
// each of its tiles, so every commit of a transfer with items lowers the load
// of all its tiles; and while all loads together fit 64 bits, a rating's sum
// of them changes whenever one of them does.
bool only_budget_ends_early(const SchedulingProblem& problem) {
  uint64_t items = 0;
  std::vector<uint64_t> named(problem.tile_count, 0);
  for (const PendingTransfer& p : problem.pending) {
    if (p.words > 0x3FFFFFFFu) return false;
    items += p.item_count();
    if (items > std::numeric_limits<uint32_t>::max()) return false;
    p.for_each_tile([&](uint16_t tile) { named[tile] += p.item_count(); });
  }
  uint64_t loads = 0;
  for (size_t tile = 0; tile < named.size(); ++tile) {
    const uint64_t load = problem.endpoint_load[tile];
    if (load < named[tile] || load > std::numeric_limits<uint64_t>::max() - loads) return false;
    loads += load;
  }
  return true;
}

// How the repair queue stores a group's candidate: in full, or packed into
// 16 bytes when every field of the phase's ratings fits (see
// `PackedRepairLayout`). Both order candidates alike, so the queue hands them
// out in the same order either way.
struct FullEntries {
  using Entry = RepairQueueEntry;
  bool local = false;

  Entry make(const RepairReady& ready, size_t group, size_t stamp) const { return Entry(ready, local, group, stamp); }
  size_t group(const Entry& e) const { return e.group(); }
  size_t stamp(const Entry& e) const { return e.stamp(); }
  bool rates(const Entry& e, const RepairReady& ready) const { return e.rates(ready, local); }
};

struct PackedEntries {
  using Entry = PackedRepairQueueEntry;
  PackedRepairLayout layout;
  bool local = false;

  Entry make(const RepairReady& ready, size_t group, size_t stamp) const {
    return layout.pack(ready, local, group, stamp);
  }
  size_t group(const Entry& e) const { return layout.group(e); }
  size_t stamp(const Entry& e) const { return layout.stamp(e); }
  bool rates(const Entry& e, const RepairReady& ready) const {
    return layout.pack(ready, local, group(e), stamp(e)) == e;
  }
};

// The packed form's layout for a repair of `problem` with `groups` endpoint
// groups, when its fields fit.
std::optional<PackedRepairLayout> packed_layout(const SchedulingProblem& problem, size_t groups) {
  size_t destinations = 0;
  uint64_t load = 0;
  for (const PendingTransfer& p : problem.pending) {
    destinations = std::max(destinations, p.destinations.size());
    uint64_t sum = 0;
    p.for_each_tile([&](uint16_t tile) {
      const uint64_t more = problem.endpoint_load[tile];
      sum = more > std::numeric_limits<uint64_t>::max() - sum ? std::numeric_limits<uint64_t>::max() : sum + more;
    });
    load = std::max(load, sum);
  }
  return PackedRepairLayout::fitting(problem.pending.size(), groups, destinations, load);
}

void log_budget_reached(size_t transfers, size_t visits) {
  ORVEX_EVENT(log::Level::Debug, kTarget, "broader exchange repair reached its queue-work budget",
              {"transfers", uint64_t{transfers}}, {"visits", uint64_t{visits}});
}

// The repair loop over the set-up `state` and `rating` (every transfer without
// predecessors already reported ready), with the queue's entries in the form
// `entries` makes them.
template <typename Entries>
std::vector<size_t> commit_by_rating(const SchedulingProblem& problem, std::span<const size_t> current_order,
                                     std::span<const size_t> group_of, size_t groups, RepairState& state,
                                     RepairRating& rating, bool local, const Entries& entries) {
  const size_t n = problem.pending.size();
  const auto unchanged = [&] { return std::vector<size_t>(current_order.begin(), current_order.end()); };
  std::vector<size_t> waiting(n);
  // When no transfer waits for another, a commit releases nothing and its
  // successor list is not read.
  bool dependent = false;
  for (size_t t = 0; t < n; ++t) {
    waiting[t] = problem.predecessors[t].size();
    dependent = dependent || waiting[t] != 0;
  }

  using Entry = typename Entries::Entry;
  MaxHeap<Entry> queue;
  {
    std::vector<Entry> candidates;
    for (size_t g = 0; g < groups; ++g) {
      if (std::optional<RepairReady> b = rating.best(g)) candidates.push_back(entries.make(*b, g, rating.stamp(g)));
    }
    queue.assign(std::move(candidates));
  }

  const size_t budget = broader_repair_budget(n);
  // The broader mode may give up as soon as the removals made and those
  // still certain overshoot the budget: the run would exhaust it later, with
  // the same event and the same result. Every queued entry takes one removal,
  // and every ready transfer with items takes one to be committed. An entry
  // queued now commits its transfer only if no commit touches one of the
  // transfer's tiles first, since each lowers the load the entry rates; so the
  // transfers committed through entries queued now touch disjoint tiles, at
  // most one per tile, and every other ready transfer with items needs an
  // entry of its own still to come. What the run will do does not change
  // once foreseen, so looking only every `kForesightStride` removals merely
  // gives up a little later.
  constexpr size_t kForesightStride = 64;
  size_t next_foresight =
      !local && only_budget_ends_early(problem) ? 0 : std::numeric_limits<size_t>::max();
  size_t ready_with_items = 0;
  if (next_foresight == 0) {
    for (size_t t = 0; t < n; ++t) ready_with_items += waiting[t] == 0 && problem.pending[t].item_count() > 0;
  }
  size_t visits = 0;
  std::vector<size_t> order;
  order.reserve(n);
  std::vector<size_t> touched;

  while (!queue.empty()) {
    if (visits >= next_foresight) [[unlikely]] {
      if (visits + queue.size() + ready_with_items > budget + problem.tile_count) {
        log_budget_reached(n, budget + 1);
        return unchanged();
      }
      next_foresight = visits + kForesightStride;
    }
    const Entry entry = queue.top();
    const size_t group = entries.group(entry);
    ++visits;
    if (!local && visits > budget) {
      log_budget_reached(n, visits);
      return unchanged();
    }
    if (entries.stamp(entry) != rating.stamp(group)) {
      queue.pop();
      continue;
    }
    const std::optional<RepairReady> b = rating.best(group);
    if (!b) {
      queue.pop();
      continue;
    }
    if (!entries.rates(entry, *b)) {
      // Commits elsewhere moved the tile clocks since this was queued: let the
      // fresh rating compete again, in the removed entry's place.
      queue.replace_top(entries.make(*b, group, rating.stamp(group)));
      continue;
    }
    queue.pop();

    // The queued rating is `b`'s.
    const size_t t = b->transfer;
    uint32_t items = 0;
    if (!rating.commit(state, group, t, b->start, items)) return unchanged();
    rating.set_ready(group, t, false);
    order.push_back(t);
    ready_with_items -= items > 0;

    touched.assign(1, group);
    if (dependent) {
      for (size_t s : problem.successors[t]) {
        if (--waiting[s] == 0) {
          rating.set_ready(group_of[s], s, true);
          touched.push_back(group_of[s]);
          ready_with_items += problem.pending[s].item_count() > 0;
        }
      }
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (size_t g : touched) {
      rating.renew_stamp(g);
      if (std::optional<RepairReady> next = rating.best(g)) queue.push(entries.make(*next, g, rating.stamp(g)));
    }
  }

  ORVEX_EVENT(log::Level::Debug, kTarget, "finished exchange repair ordering", {"transfers", uint64_t{n}},
              {"visits", uint64_t{visits}}, {"local", local});
  if (order.size() != n) return unchanged();
  return order;
}

}  // namespace

struct RepairGroups::Data {
  size_t count = 0;              // number of groups
  std::vector<size_t> group_of;  // per transfer
  GroupDestinations destinations;
};

const RepairGroups::Data& RepairGroups::data() const {
  if (!data_) {
    size_t count = 0;
    std::vector<size_t> group_of = endpoint_groups(pending_, count);
    GroupDestinations destinations(pending_, group_of, count);
    data_ = std::make_shared<const Data>(Data{count, std::move(group_of), std::move(destinations)});
  }
  return *data_;
}

std::vector<size_t> repair_order(const SchedulingProblem& problem, std::span<const size_t> current_order,
                                 const std::vector<bool>& neighborhood, bool local) {
  return repair_order(problem, RepairGroups(problem.pending), current_order, neighborhood, local);
}

std::vector<size_t> repair_order(const SchedulingProblem& problem, const RepairGroups& repair_groups,
                                 std::span<const size_t> current_order, const std::vector<bool>& neighborhood,
                                 bool local) {
  const size_t n = problem.pending.size();
  const auto unchanged = [&] { return std::vector<size_t>(current_order.begin(), current_order.end()); };
  if (n == 0) return unchanged();

  RepairState state(problem, current_order, neighborhood, local);

  const RepairGroups::Data& grouping = repair_groups.data();
  assert(grouping.group_of.size() == n);
  const size_t groups = grouping.count;
  const std::vector<size_t>& group_of = grouping.group_of;
  RepairRating rating(state, current_order, grouping.destinations, group_of, groups);
  for (size_t t = 0; t < n; ++t) {
    if (problem.predecessors[t].empty()) rating.set_ready(group_of[t], t, true);
  }

  if (std::optional<PackedRepairLayout> layout = packed_layout(problem, groups)) {
    const PackedEntries packed{.layout = *layout, .local = local};
    return commit_by_rating(problem, current_order, group_of, groups, state, rating, local, packed);
  }
  return commit_by_rating(problem, current_order, group_of, groups, state, rating, local, FullEntries{.local = local});
}

}  // namespace orvex::codegen
