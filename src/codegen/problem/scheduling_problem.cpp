#include "codegen/problem/scheduling_problem.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <set>
#include <utility>

namespace orvex::codegen {
namespace {

// One byte range that a transfer reads (on its source tile) or writes (on a
// destination tile). Spans end at most at 2^32 - 1 (the conversion into
// pending transfers rejects any that would pass it), so 32 bits hold them.
struct TransferAccess {
  uint32_t transfer = 0;  // index in the pending list
  uint32_t start = 0;     // first byte
  uint32_t end = 0;       // one past the last byte
  bool writes = false;    // true for a receiver's write, false for the sender's read
};

// Hazard state of the elementary segments of one tile's address space: per
// segment the last transfer that wrote it and the transfers that read it
// since. The readers of all segments share one pool of list entries, newest
// first, so that a segment costs eight bytes and a read registration eight
// more, and nothing is allocated per segment.
class AccessFrontiers {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Forgets everything and makes room for `segments` segments.
  void reset(size_t segments) {
    last_writer_.assign(segments, kNone);
    readers_.assign(segments, kNone);
    pool_.clear();
  }

  uint32_t last_writer(size_t segment) const { return last_writer_[segment]; }

  // Records that `transfer` read the segment, unless it was the last reader.
  void add_reader(size_t segment, uint32_t transfer) {
    const uint32_t head = readers_[segment];
    if (head != kNone && pool_[head].transfer == transfer) return;
    readers_[segment] = static_cast<uint32_t>(pool_.size());
    pool_.push_back({transfer, head});
  }

  // Calls `visit(reader)` for every reader since the last write, then makes
  // `transfer` the segment's writer with no readers.
  template <typename Visit>
  void write(size_t segment, uint32_t transfer, Visit&& visit) {
    for (uint32_t entry = readers_[segment]; entry != kNone; entry = pool_[entry].next) visit(pool_[entry].transfer);
    readers_[segment] = kNone;
    last_writer_[segment] = transfer;
  }

 private:
  struct ReaderEntry {
    uint32_t transfer;
    uint32_t next;  // the segment's previous reader entry, or kNone
  };
  std::vector<uint32_t> last_writer_;  // per segment
  std::vector<uint32_t> readers_;      // per segment, the newest reader entry
  std::vector<ReaderEntry> pool_;
};

using EdgeSet = std::set<std::pair<size_t, size_t>>;

// Per tile, the accesses made on it, stored contiguously: the accesses of
// tile k are accesses[offsets[k] .. offsets[k + 1]), in transfer order, and
// within one transfer reads before writes.
struct TileAccesses {
  std::vector<size_t> offsets;
  std::vector<TransferAccess> accesses;
};

// Calls `read(start, end)` for the byte ranges transfer `t` reads, one per
// maximal run of its (Repeat) source spans that overlap or touch, in address
// order. A transfer's accesses never depend on each other and dependencies
// follow bytes, so the union of its spans gives exactly the hazards of the
// spans one by one; strided Repeat iterations become one access instead of
// one per address. `scratch` holds the sorted addresses.
template <typename Read>
void for_each_read_run(const PendingTransfer& t, std::vector<uint32_t>& scratch, Read&& read) {
  const uint32_t bytes = static_cast<uint32_t>(t.byte_count());
  if (t.source_addresses.size() == 1) {
    read(t.source_addresses[0], t.source_addresses[0] + bytes);
    return;
  }
  scratch.assign(t.source_addresses.begin(), t.source_addresses.end());
  std::sort(scratch.begin(), scratch.end());
  uint32_t start = scratch[0];
  uint32_t end = start + bytes;
  for (size_t k = 1; k < scratch.size(); ++k) {
    if (scratch[k] > end) {
      read(start, end);
      start = scratch[k];
    }
    end = std::max(end, scratch[k] + bytes);
  }
  read(start, end);
}

// The accesses that can take part in a hazard. Every hazard has a writer, so
// the reads of a tile that nobody writes to are left out.
TileAccesses collect_accesses(std::span<const PendingTransfer> pending, uint16_t tile_count) {
  assert(pending.size() <= UINT32_MAX && "transfer positions fit 32 bits");
  std::vector<bool> written(tile_count, false);
  for (const PendingTransfer& t : pending) {
    for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
      assert(d.tile < tile_count && "destination tile within the phase");
      written[d.tile] = true;
    }
  }

  TileAccesses out;
  out.offsets.assign(size_t{tile_count} + 1, 0);
  std::vector<uint32_t> scratch;
  for (const PendingTransfer& t : pending) {
    assert(t.source < tile_count && "source tile within the phase");
    if (written[t.source]) {
      for_each_read_run(t, scratch, [&](uint32_t, uint32_t) { ++out.offsets[size_t{t.source} + 1]; });
    }
    for (const snapshot::ExchangeScheduleDestination& d : t.destinations) ++out.offsets[size_t{d.tile} + 1];
  }
  for (size_t k = 1; k < out.offsets.size(); ++k) out.offsets[k] += out.offsets[k - 1];
  out.accesses.resize(out.offsets.back());

  std::vector<size_t> cursor(out.offsets.begin(), out.offsets.end() - 1);
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingTransfer& t = pending[i];
    const auto transfer = static_cast<uint32_t>(i);
    const uint32_t bytes = static_cast<uint32_t>(t.byte_count());
    if (written[t.source]) {
      for_each_read_run(t, scratch, [&](uint32_t start, uint32_t end) {
        out.accesses[cursor[t.source]++] = {transfer, start, end, false};
      });
    }
    for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
      out.accesses[cursor[d.tile]++] = {transfer, d.address, d.address + bytes, true};
    }
  }
  return out;
}

// Index of the first of the sorted `boundaries` not below `value`.
size_t boundary_index(const std::vector<uint32_t>& boundaries, uint32_t value) {
  return static_cast<size_t>(std::lower_bound(boundaries.begin(), boundaries.end(), value) - boundaries.begin());
}

// Adds to `edges` the hazards among the accesses of one tile. The tile's
// address space is cut at every access bound into elementary segments; each
// access then visits the segments it covers, so overlapping accesses meet in
// the segments they share and disjoint ones never meet.
void sweep_tile(std::span<const TransferAccess> accesses, std::vector<uint32_t>& boundaries,
                AccessFrontiers& frontiers, EdgeSet& edges) {
  boundaries.clear();
  for (const TransferAccess& a : accesses) {
    boundaries.push_back(a.start);
    boundaries.push_back(a.end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  frontiers.reset(boundaries.size() - 1);

  for (const TransferAccess& a : accesses) {
    const size_t first = boundary_index(boundaries, a.start);
    const size_t last = boundary_index(boundaries, a.end);
    assert(first < boundaries.size() && boundaries[first] == a.start && "access start is a boundary");
    assert(last < boundaries.size() && boundaries[last] == a.end && "access end is a boundary");
    const uint32_t t = a.transfer;
    for (size_t s = first; s < last; ++s) {
      const uint32_t writer = frontiers.last_writer(s);
      if (writer != AccessFrontiers::kNone && writer != t) edges.emplace(writer, t);
      if (!a.writes) {
        frontiers.add_reader(s, t);
        continue;
      }
      frontiers.write(s, t, [&](uint32_t r) {
        if (r != t) edges.emplace(r, t);
      });
    }
  }
}

}  // namespace

LoweringResult<SchedulingProblem> SchedulingProblem::create(std::span<const PendingTransfer> pending,
                                                            uint16_t tile_count) {
  SchedulingProblem problem;
  problem.pending = pending;
  problem.tile_count = tile_count;
  problem.predecessors.resize(pending.size());
  problem.successors.resize(pending.size());
  problem.endpoint_load.assign(tile_count, 0);

  const TileAccesses tiles = collect_accesses(pending, tile_count);
  EdgeSet edges;
  std::vector<uint32_t> boundaries;
  AccessFrontiers frontiers;
  for (size_t tile = 0; tile < tile_count; ++tile) {
    const size_t begin = tiles.offsets[tile];
    const size_t end = tiles.offsets[tile + 1];
    if (begin == end) continue;
    sweep_tile(std::span(tiles.accesses).subspan(begin, end - begin), boundaries, frontiers, edges);
  }

  // The set is ordered by (first, second), so both kinds of list come out
  // ascending and without duplicates.
  for (const auto& [before, after] : edges) {
    assert(before < after && "dependencies follow snapshot order");
    problem.predecessors[after].push_back(before);
    problem.successors[before].push_back(after);
  }

  for (const PendingTransfer& t : pending) {
    const uint32_t items = t.item_count();
    t.for_each_tile([&](uint16_t tile) {
      assert(tile < tile_count && "endpoint tile within the phase");
      problem.endpoint_load[tile] += items;
    });
  }
  return problem;
}

}  // namespace orvex::codegen
