#include "codegen/problem/scheduling_problem.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <set>
#include <utility>

namespace orvex::codegen {
namespace {

// One byte range that a transfer reads (on its source tile) or writes (on a
// destination tile).
struct TransferAccess {
  size_t transfer = 0;  // index in the pending list
  uint64_t start = 0;   // first byte
  uint64_t end = 0;     // one past the last byte
  bool writes = false;  // true for a receiver's write, false for the sender's read
};

// Hazard state of one elementary segment of a tile's address space: the last
// transfer that wrote it and the transfers that read it since.
struct AccessFrontier {
  std::optional<size_t> last_writer;
  // In access order, with no two equal neighbours.
  std::vector<size_t> readers;

  void reset() {
    last_writer.reset();
    readers.clear();
  }
};

using EdgeSet = std::set<std::pair<size_t, size_t>>;

// Per tile, the accesses made on it, stored contiguously: the accesses of
// tile k are accesses[offsets[k] .. offsets[k + 1]), in transfer order, and
// within one transfer reads before writes.
struct TileAccesses {
  std::vector<size_t> offsets;
  std::vector<TransferAccess> accesses;
};

TileAccesses collect_accesses(std::span<const PendingTransfer> pending, uint16_t tile_count) {
  TileAccesses out;
  out.offsets.assign(size_t{tile_count} + 1, 0);
  for (const PendingTransfer& t : pending) {
    assert(t.source < tile_count && "source tile within the phase");
    out.offsets[size_t{t.source} + 1] += t.source_addresses.size();
    for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
      assert(d.tile < tile_count && "destination tile within the phase");
      ++out.offsets[size_t{d.tile} + 1];
    }
  }
  for (size_t k = 1; k < out.offsets.size(); ++k) out.offsets[k] += out.offsets[k - 1];
  out.accesses.resize(out.offsets.back());

  std::vector<size_t> cursor(out.offsets.begin(), out.offsets.end() - 1);
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingTransfer& t = pending[i];
    const uint64_t bytes = t.byte_count();
    for (uint32_t address : t.source_addresses) {
      out.accesses[cursor[t.source]++] = {i, address, address + bytes, false};
    }
    for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
      out.accesses[cursor[d.tile]++] = {i, d.address, d.address + bytes, true};
    }
  }
  return out;
}

// Index of the first of the sorted `boundaries` not below `value`.
size_t boundary_index(const std::vector<uint64_t>& boundaries, uint64_t value) {
  return static_cast<size_t>(std::lower_bound(boundaries.begin(), boundaries.end(), value) - boundaries.begin());
}

// Adds to `edges` the hazards among the accesses of one tile. The tile's
// address space is cut at every access bound into elementary segments; each
// access then visits the segments it covers, so overlapping accesses meet in
// the segments they share and disjoint ones never meet.
void sweep_tile(std::span<const TransferAccess> accesses, std::vector<uint64_t>& boundaries,
                std::vector<AccessFrontier>& frontiers, EdgeSet& edges) {
  boundaries.clear();
  for (const TransferAccess& a : accesses) {
    boundaries.push_back(a.start);
    boundaries.push_back(a.end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  const size_t segments = boundaries.size() - 1;
  if (frontiers.size() < segments) frontiers.resize(segments);
  for (size_t s = 0; s < segments; ++s) frontiers[s].reset();

  for (const TransferAccess& a : accesses) {
    const size_t first = boundary_index(boundaries, a.start);
    const size_t last = boundary_index(boundaries, a.end);
    assert(first < boundaries.size() && boundaries[first] == a.start && "access start is a boundary");
    assert(last < boundaries.size() && boundaries[last] == a.end && "access end is a boundary");
    const size_t t = a.transfer;
    for (size_t s = first; s < last; ++s) {
      AccessFrontier& f = frontiers[s];
      if (f.last_writer && *f.last_writer != t) edges.emplace(*f.last_writer, t);
      if (!a.writes) {
        if (f.readers.empty() || f.readers.back() != t) f.readers.push_back(t);
        continue;
      }
      for (size_t r : f.readers) {
        if (r != t) edges.emplace(r, t);
      }
      f.readers.clear();
      f.last_writer = t;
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
  std::vector<uint64_t> boundaries;
  std::vector<AccessFrontier> frontiers;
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
