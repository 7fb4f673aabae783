#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codegen/greedy/ready_heap.h"
#include "codegen/placement/tile_frontier.h"
#include "codegen/problem/scheduling_problem.h"

namespace orvex::codegen {

// The queue state of greedy list scheduling: which transfers are ready (all
// predecessors placed), their priority keys, and what placing one releases.
// The caller alternates `next` (pick the best ready transfer under the
// current tile frontiers) and `complete` (report its end cycle) until `next`
// returns nothing; every transfer of an acyclic problem is then picked
// exactly once.
//
// Keys are refreshed lazily: only the top of the ready heap is re-evaluated
// against the tile frontiers; a stale top is updated and sifted down, or,
// when too many refreshes pile up before one placement, every key is
// recomputed and the heap rebuilt (for n >= 128 entries: once
// floor(log2 n) x refreshes reaches n). A transfer is picked only when its
// stored key equals its recomputed key.
//
// Transfers that are ready from the start and share their endpoints (source,
// paired tile, destination tiles in order) form a group: only the group's
// best entry sits in the ready heap, and the next one follows when it is
// picked, carrying the picked entry's start as its estimate. A transfer
// alone with its endpoints has nothing to follow it and is in no group.
//
// Remaining endpoint loads are maintained only when some transfer has two or
// more destinations; otherwise load keys keep their initial values. The
// queue then orders entries by start and a fixed rank of the other five
// fields, which keeps its entries at 8 bytes; in a phase without
// dependencies the same 8 bytes also carry the tiles a refresh reads, as
// long as the starts fit beside them.
//
// Borrows `problem`, which must outlive the scheduler.
class TransferScheduler {
 public:
  explicit TransferScheduler(const SchedulingProblem& problem);

  // The transfer to place next under `tile_free` (one entry per tile), taken
  // out of the queue; nothing when the queue is empty.
  std::optional<size_t> next(std::span<const TileFree> tile_free);

  // Records that `transfer` (the last one `next` returned) was placed and
  // ends at `end`: lowers the remaining loads of its tiles, raises its
  // successors' ready cycles to `end` and queues those whose predecessors are
  // now all placed.
  void complete(size_t transfer, uint32_t end);

  // The largest end cycle of the placed predecessors of `transfer`.
  uint32_t ready_cycle(size_t transfer) const { return dependent_ ? ready_cycle_[transfer] : 0; }

  // Whether remaining loads are maintained (some transfer is a multicast).
  bool tracks_load() const { return track_load_; }

  // Number of full rebuilds of the ready heap so far; lets tests observe the
  // sift-or-rebuild rule.
  uint64_t rebuild_count() const { return rebuilds_; }

  // Whether the queue holds entries that carry their tiles (see
  // `CompactEntry`); lets tests observe which form serves.
  bool holds_compact_entries() const { return compact_; }

 private:
  // Where a transfer's tiles lie in `tiles_`: `count` tiles from `first`, the
  // sending ones (source, then the paired tile if any) before the
  // destinations, as in `PendingTransfer::for_each_tile`.
  struct Endpoints {
    uint32_t first = 0;
    uint16_t send_tiles = 0;
    uint16_t count = 0;
  };

  // A queue entry while loads are fixed: the estimated start and the rank of
  // the transfer's other key fields among all transfers (0 is the best),
  // packed so that the greater integer is the better entry. Orders exactly
  // like the full `ReadyTransfer` in that case.
  struct RankedEntry {
    uint64_t key = 0;

    RankedEntry() = default;
    RankedEntry(uint32_t start, uint32_t rank)
        : key((uint64_t{UINT32_MAX - start} << 32) | (UINT32_MAX - rank)) {}
    uint32_t start() const { return UINT32_MAX - static_cast<uint32_t>(key >> 32); }
    uint32_t rank() const { return UINT32_MAX - static_cast<uint32_t>(key); }

    friend auto operator<=>(const RankedEntry&, const RankedEntry&) = default;
  };

  // A ranked entry that also carries the tiles its refresh reads, for
  // phases where the start, the rank and the tiles fit 64 bits together
  // (see `CompactLayout`): from the top, the inverted start, the inverted
  // rank and the tiles, so that the greater integer is the better entry. The
  // tiles never decide, as ranks differ, so it orders exactly like
  // `RankedEntry`, and a refresh reads nothing but the entry and the tile
  // frontiers.
  struct CompactEntry {
    uint64_t key = 0;

    friend auto operator<=>(const CompactEntry&, const CompactEntry&) = default;
  };

  // The field widths of the compact entries of one phase. The tiles field
  // holds, from the bottom, whether there is a destination, whether the
  // transfer sends paired, the source and the destination, each tile in
  // `tile_bits`. The start gets what the rank and the tiles leave; a start
  // that does not fit moves the queue to ranked entries for the rest of the
  // phase.
  struct CompactLayout {
    static constexpr uint64_t kReceives = 1;
    static constexpr uint64_t kPaired = 2;
    unsigned tile_bits = 0;
    unsigned tiles_bits = 0;    // 2 x tile_bits + 2
    unsigned start_shift = 0;   // rank bits + tiles_bits
    uint64_t tile_mask = 0;
    uint64_t below_start = 0;   // the rank and the tiles
    uint64_t max_start = 0;
    uint64_t max_rank = 0;

    CompactEntry entry(uint32_t start, uint32_t rank, uint64_t tiles) const {
      return CompactEntry{((max_start - start) << start_shift) | ((max_rank - rank) << tiles_bits) | tiles};
    }
    // `e` with its start replaced by `start`.
    CompactEntry with_start(CompactEntry e, uint32_t start) const {
      return CompactEntry{((max_start - start) << start_shift) | (e.key & below_start)};
    }
    uint32_t start(CompactEntry e) const { return static_cast<uint32_t>(max_start - (e.key >> start_shift)); }
    uint32_t rank(CompactEntry e) const { return static_cast<uint32_t>(max_rank - ((e.key >> tiles_bits) & max_rank)); }
    uint32_t source(CompactEntry e) const { return static_cast<uint32_t>((e.key >> 2) & tile_mask); }
    uint32_t receiver(CompactEntry e) const { return static_cast<uint32_t>((e.key >> (2 + tile_bits)) & tile_mask); }
  };

  // The entry of `transfer` with start `start` and its current load.
  ReadyTransfer entry(size_t transfer, uint32_t start) const;
  // The transfer and the group of a queue entry.
  size_t transfer_of(const ReadyTransfer& e) const { return e.transfer; }
  size_t transfer_of(const RankedEntry& e) const { return ranked_picks_[e.rank()].transfer; }
  size_t transfer_of(const CompactEntry& e) const { return ranked_picks_[compact_layout_.rank(e)].transfer; }
  uint32_t group_of(const ReadyTransfer& e) const { return group_of_[e.transfer]; }
  uint32_t group_of(const RankedEntry& e) const { return ranked_picks_[e.rank()].group; }
  uint32_t group_of(const CompactEntry& e) const { return ranked_picks_[compact_layout_.rank(e)].group; }
  // Queues the next member of `group`, if any, after its head (`top`) was
  // taken: the member carries the head's start.
  void push_follower(uint32_t group, const ReadyTransfer& top);
  void push_follower(uint32_t group, const RankedEntry& top);
  void push_follower(uint32_t group, const CompactEntry& top);
  // `e` with its start (and, when loads are tracked, its load) recomputed.
  ReadyTransfer refreshed(ReadyTransfer e, std::span<const TileFree> tile_free) const;
  RankedEntry refreshed(RankedEntry e, std::span<const TileFree> tile_free) const {
    return RankedEntry(ranked_start_estimate(e.rank(), tile_free), e.rank());
  }
  template <typename Entry>
  std::optional<size_t> next_from(MaxHeap<Entry>& heap, std::span<const TileFree> tile_free);
  // Counts a refresh of the top of a heap of `n` entries and tells whether
  // the refreshed entry is sifted (true) or every key is recomputed and the
  // heap rebuilt (false, counted as a rebuild).
  bool sifts_refresh(size_t n);
  // Takes the fresh top out of `heap`, queues its group's follower and
  // returns its transfer.
  template <typename Entry>
  size_t take_top(MaxHeap<Entry>& heap);
  // `next` while the queue holds compact entries; moves on to ranked
  // entries when a refreshed start does not fit.
  std::optional<size_t> next_compact(std::span<const TileFree> tile_free);
  // Moves every compact entry into the ranked queue, in the same order.
  void widen();
  // The estimate of a compact entry of layout `l` from the tiles it carries.
  uint32_t compact_start_estimate(const CompactLayout& l, CompactEntry e, std::span<const TileFree> tile_free) const {
    const uint32_t source = l.source(e);
    uint32_t start = tile_free[source].send_free;
    if (e.key & CompactLayout::kPaired) start = std::max(start, tile_free[paired_of_source_[source]].send_free);
    if (e.key & CompactLayout::kReceives) start = std::max(start, tile_free[l.receiver(e)].receive_free);
    return start;
  }
  // The tiles field of a compact entry for the transfer of rank `rank`.
  uint64_t compact_tiles(uint32_t rank) const;
  // Chooses the compact layout and fills the compact queue from the ranked
  // one, when the phase allows it.
  void make_compact();

  // The current estimate of the earliest start of `transfer`.
  uint32_t start_estimate(size_t transfer, std::span<const TileFree> tile_free) const;
  // The same for the transfer of rank `rank` of the ranked queue.
  uint32_t ranked_start_estimate(uint32_t rank, std::span<const TileFree> tile_free) const {
    if (!refresh_tiles_.empty()) {
      const uint32_t w = refresh_tiles_[rank];
      const uint32_t source = w & kTileMask;
      uint32_t start = tile_free[source].send_free;
      if (w & kPairedBit) start = std::max(start, tile_free[paired_of_source_[source]].send_free);
      if (w & kReceivesBit) start = std::max(start, tile_free[(w >> kTileBits) & kTileMask].receive_free);
      return start;
    }
    const RankedEndpoints& e = ranked_endpoints_[rank];
    uint32_t start = std::max({e.ready_cycle, tile_free[e.source].send_free, tile_free[e.second_sender].send_free});
    if (e.receives) start = std::max(start, tile_free[e.receiver].receive_free);
    return start;
  }
  // The remaining load summed over the transfer's tiles.
  uint64_t load_of(size_t transfer) const;
  // Partitions the initially ready transfers into groups of equal endpoints
  // and fills the queue with the best entry of each group: with tracked
  // loads from their full entries, otherwise from their ranks.
  void form_groups(std::vector<ReadyTransfer> initially_ready);
  void form_ranked_groups();
  // Ranks the transfers by their fixed key fields and records what the
  // ranked queue reads of each.
  void rank_transfers();
  // Fills `refresh_tiles_` and `paired_of_source_` from the records when
  // the phase allows it (see `refresh_tiles_`).
  void compact_refresh_tiles();
  // The first tiles of `transfer` and their count, packed: the whole
  // endpoint signature of a transfer with at most three tiles.
  uint64_t endpoint_prefix(size_t transfer) const;

  const SchedulingProblem& problem_;
  std::vector<uint16_t> tiles_;       // every transfer's tiles, back to back
  std::vector<Endpoints> endpoints_;  // per transfer
  std::vector<uint64_t> remaining_load_;
  std::vector<uint32_t> pending_predecessors_;
  std::vector<uint32_t> ready_cycle_;
  bool track_load_ = false;
  // Whether some transfer waits for another; when none does, completing a
  // transfer releases nothing and its successor list is not read.
  bool dependent_ = false;
  // With tracked loads the queue holds full entries, otherwise ranked ones.
  ReadyHeap ready_;
  MaxHeap<RankedEntry> ranked_ready_;
  std::vector<uint32_t> rank_of_;  // per transfer, when loads are fixed
  // What the ranked queue reads of a transfer, by rank and side by side: a
  // refresh reads the tiles and the ready cycle, and taking the top reads
  // the transfer and its group from the same record. The ranked queue serves
  // phases without multicasts, whose transfers have at most one destination.
  struct RankedEndpoints {
    uint32_t ready_cycle = 0;  // the transfer's `ready_cycle_`, once it is queued
    uint16_t source = 0;
    uint16_t second_sender = 0;  // the paired tile, or the source again
    uint16_t receiver = 0;       // the destination tile, when `receives`
    bool receives = false;
  };
  std::vector<RankedEndpoints> ranked_endpoints_;
  // What taking a queued entry reads, by rank: the transfer and its group
  // (or `kNoGroup`), apart from the endpoints that refreshes read.
  struct RankedPick {
    uint32_t transfer = 0;
    uint32_t group = 0;
  };
  std::vector<RankedPick> ranked_picks_;
  // The tiles a refresh reads, by rank, in four bytes: the source, the
  // destination tile and whether there is one, and whether the transfer
  // sends paired (the partner is then `paired_of_source_[source]`, a
  // property of the source tile). A refresh touches one such word instead of
  // a record, so the words of the whole queue take a fifth of the space.
  // Only for phases without dependencies (every ready cycle is 0) whose tile
  // numbers fit 15 bits and whose sources have one partner each; empty
  // otherwise, and the refresh reads the records.
  static constexpr unsigned kTileBits = 15;
  static constexpr uint32_t kTileMask = (uint32_t{1} << kTileBits) - 1;
  static constexpr uint32_t kReceivesBit = uint32_t{1} << 30;
  static constexpr uint32_t kPairedBit = uint32_t{1} << 31;
  std::vector<uint32_t> refresh_tiles_;
  std::vector<uint16_t> paired_of_source_;
  // The queue of compact entries, while `compact_` holds; the ranked queue
  // is empty meanwhile.
  bool compact_ = false;
  CompactLayout compact_layout_;
  MaxHeap<CompactEntry> compact_ready_;
  // The members of every group, each group's members side by side and best
  // first; group g still holds the members from groups_[g].next up to
  // groups_[g].end. Members never change their keys, so a sorted range
  // serves as the group's heap. The full queue reads `group_entries_`, the
  // ranked one the members' ranks.
  struct GroupRange {
    uint32_t next = 0;
    uint32_t end = 0;
  };
  std::vector<ReadyTransfer> group_entries_;
  std::vector<uint32_t> group_ranks_;
  std::vector<GroupRange> groups_;
  static constexpr uint32_t kNoGroup = UINT32_MAX;
  std::vector<uint32_t> group_of_;
  uint64_t refreshes_ = 0;  // refreshes since the last placement
  uint64_t rebuilds_ = 0;
};

}  // namespace orvex::codegen
