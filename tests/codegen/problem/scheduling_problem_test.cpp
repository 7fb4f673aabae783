/*
 * Checks the dependency graph and the tile loads that build_problem makes from pending transfers.
 * Two transfers that touch the same bytes of a tile, at least one of them writing, have to stay in
 * list order; predecessors and successors hold the same edges from either end. A table covers the
 * hazard rules one by one, and a random test compares the graph with a replay that tracks each
 * byte separately.
 */
#include "codegen/problem/scheduling_problem.h"

#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/pending_fixture.h"

namespace orvex::codegen {
namespace {

using testing::build_problem;

using Lists = std::vector<std::vector<size_t>>;

// The refresh comes last because it reads the word count and the source addresses. Width and
// partner keep their defaults; a test that needs a paired transfer sets them afterwards.
PendingTransfer make(uint16_t source, std::vector<uint32_t> addresses,
                     std::vector<snapshot::ExchangeScheduleDestination> destinations, uint32_t words) {
  PendingTransfer p;
  p.source = source;
  p.words = words;
  p.source_addresses = std::move(addresses);
  p.destinations = std::move(destinations);
  p.refresh_source_elements();
  return p;
}

// Edges run from earlier to later list positions, and only direct ones are expected. For a read
// followed by two writes of the same bytes, the second write depends on the first write alone,
// which already waits for the read.
TEST(SchedulingProblemTest, DependencyRules) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    Lists predecessors;
  };
  // Spans are half-open byte ranges. Four words at 0x100 cover 0x100 up to 0x110, so a write at
  // 0x110 is independent while one at 0x10C shares a word. In the last row transfer 1 reads 0x0 to
  // 0x10 and 0x200 to 0x210 on tile 2, and the write at 0x204 meets only the second span.
  const Case kCases[] = {
      {"write after write of the same bytes",
       {make(0, {0x0}, {{2, 0x100}}, 4), make(1, {0x0}, {{2, 0x100}}, 4)},
       {{}, {0}}},
      {"adjacent writes in one SRAM element do not depend",
       {make(0, {0x0}, {{2, 0x100}}, 4), make(1, {0x0}, {{2, 0x110}}, 4)},
       {{}, {}}},
      {"one shared word is enough",
       {make(0, {0x0}, {{2, 0x100}}, 4), make(1, {0x0}, {{2, 0x10C}}, 4)},
       {{}, {0}}},
      {"read after write",
       {make(0, {0x0}, {{1, 0x100}}, 8), make(1, {0x110}, {{2, 0x0}}, 2)},
       {{}, {0}}},
      {"read of other bytes of the written element",
       {make(0, {0x0}, {{1, 0x100}}, 8), make(1, {0x120}, {{2, 0x0}}, 2)},
       {{}, {}}},
      {"write after read waits for every reader",
       {make(0, {0x100}, {{1, 0x0}}, 4), make(0, {0x108}, {{2, 0x0}}, 4), make(3, {0x0}, {{0, 0x104}}, 2)},
       {{}, {}, {0, 1}}},
      {"a read waits only for the last writer",
       {make(3, {0x0}, {{0, 0x100}}, 4), make(4, {0x0}, {{0, 0x100}}, 4), make(0, {0x100}, {{1, 0x0}}, 4)},
       {{}, {0}, {1}}},
      {"reads before the last write are covered by that write",
       {make(0, {0x100}, {{1, 0x0}}, 4), make(3, {0x0}, {{0, 0x100}}, 4), make(4, {0x0}, {{0, 0x100}}, 4)},
       {{}, {0}, {1}}},
      {"reads do not depend on reads",
       {make(0, {0x100}, {{1, 0x0}}, 4), make(0, {0x100}, {{2, 0x0}}, 4)},
       {{}, {}}},
      {"one transfer's read and write do not depend on each other",
       {make(0, {0x0}, {{1, 0x0}, {0, 0x8000}}, 16), make(0, {0x8000}, {{2, 0x0}}, 16)},
       {{}, {0}}},
      {"a later iteration's source span counts",
       {make(0, {0x0}, {{1, 0x0}}, 4), make(2, {0x0, 0x200}, {{3, 0x0}}, 4), make(3, {0x100}, {{2, 0x204}}, 4)},
       {{}, {}, {1}}},
  };
  for (const Case& c : kCases) {
    const SchedulingProblem problem = build_problem(c.pending, 5);
    EXPECT_EQ(problem.predecessors, c.predecessors) << c.name;
    // The expected successors are the expected predecessors turned round. Because t rises, each
    // list comes out ascending, and build_problem has to match that order too.
    Lists successors(c.pending.size());
    for (size_t t = 0; t < c.predecessors.size(); ++t) {
      for (size_t p : c.predecessors[t]) successors[p].push_back(t);
    }
    EXPECT_EQ(problem.successors, successors) << c.name;
  }
}

// Load is counted in items for each time a tile takes part. Tile 0 sends 16 words and receives the
// same 16, giving 32, while tile 1 only receives and gets 16.
TEST(SchedulingProblemTest, EndpointLoadCountsItemsPerOccurrence) {
  std::vector<PendingTransfer> pending = {
      make(0, {0x0}, {{1, 0x0}, {0, 0x8000}}, 16),  // loopback: tile 0 twice
      make(2, {0x0}, {{3, 0x0}}, 256),
  };
  pending[1].width = snapshot::ExchangeItemWidth::Paired64;  // 128 items on tile 2, its partner 4 and receiver 3
  pending[1].paired_tile = 4;
  const SchedulingProblem problem = build_problem(pending, 6);
  EXPECT_EQ(problem.endpoint_load, (std::vector<uint64_t>{32, 16, 128, 128, 128, 0}));
  EXPECT_EQ(problem.tile_count, 6);
  // The problem refers to the caller's transfers and not to a copy, so the vector has to outlive
  // the problem and must not reallocate meanwhile.
  EXPECT_EQ(problem.pending.data(), pending.data());
}

TEST(SchedulingProblemTest, NoTransfers) {
  const std::vector<PendingTransfer> pending;
  const SchedulingProblem problem = build_problem(pending, 4);
  EXPECT_TRUE(problem.predecessors.empty());
  EXPECT_TRUE(problem.successors.empty());
  EXPECT_EQ(problem.endpoint_load, (std::vector<uint64_t>{0, 0, 0, 0}));
}

// Replays the hazard rules one byte at a time on small address spaces and
// compares the edges with the segment sweep.
Lists byte_level_predecessors(const std::vector<PendingTransfer>& pending, uint16_t tile_count) {
  // readers holds only the reads since last_writer; older ones are covered by that write.
  struct ByteState {
    std::optional<size_t> last_writer;
    std::vector<size_t> readers;
  };
  std::vector<std::map<uint64_t, ByteState>> bytes(tile_count);
  std::set<std::pair<size_t, size_t>> edges;
  // Any access depends on the byte's last writer; a write also depends on the reads since then and
  // clears them. Reading in 0 and writing in 1 and 2 gives the edges 0 to 1 and 1 to 2, but not 0
  // to 2. The comparisons with t keep a transfer from depending on itself.
  const auto access = [&](uint16_t tile, size_t t, uint64_t start, uint64_t end, bool writes) {
    for (uint64_t b = start; b < end; ++b) {
      ByteState& s = bytes[tile][b];
      if (s.last_writer && *s.last_writer != t) edges.emplace(*s.last_writer, t);
      if (writes) {
        for (size_t r : s.readers) {
          if (r != t) edges.emplace(r, t);
        }
        s.readers.clear();
        s.last_writer = t;
      } else {
        s.readers.push_back(t);
      }
    }
  };
  for (size_t t = 0; t < pending.size(); ++t) {
    const PendingTransfer& p = pending[t];
    for (uint32_t a : p.source_addresses) access(p.source, t, a, a + p.byte_count(), false);
    for (const auto& d : p.destinations) access(d.tile, t, d.address, d.address + p.byte_count(), true);
  }
  Lists predecessors(pending.size());
  // Several bytes can yield the same edge, which the set stores once. It iterates in order of the
  // earlier transfer, so each predecessor list is ascending, as the comparison needs.
  for (const auto& [a, b] : edges) predecessors[b].push_back(a);
  return predecessors;
}

TEST(SchedulingProblemTest, SweepMatchesByteLevelHazards) {
  std::mt19937 rng(12345);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 40; ++round) {
    const uint16_t tiles = static_cast<uint16_t>(2 + pick(4));
    std::vector<PendingTransfer> pending;
    // With 150 transfers on at most five tiles and only 64 possible start words, overlaps are
    // frequent.
    for (int i = 0; i < 150; ++i) {
      const uint16_t source = static_cast<uint16_t>(pick(tiles));
      const uint32_t words = 1 + pick(12);
      // Repeat iterations: scattered, or strided so that their spans touch
      // or overlap (a transfer's own spans are merged before the sweep).
      std::vector<uint32_t> addresses;
      const uint32_t n = 1 + pick(4);
      // The stride is the span length less 0, 1 or 2 words. For 5 words that is 20 bytes, where
      // spans just touch, or 16 or 12, where they overlap. The amount taken off is less than
      // words, so a real stride is at least 4 and 0 is free to mean scattered addresses.
      const uint32_t stride = pick(2) == 0 ? 4 * (words - pick(std::min(words, 3u))) : 0;
      for (uint32_t k = 0, base = 4 * pick(64); k < n; ++k) {
        addresses.push_back(stride == 0 ? 4 * pick(64) : base + k * stride);
      }
      std::vector<snapshot::ExchangeScheduleDestination> destinations;
      for (uint16_t tile = 0; tile < tiles; ++tile) {
        if (tile != source && pick(3) == 0) destinations.push_back({tile, 4 * pick(64)});
      }
      // Each transfer needs a destination. With at least two tiles, the next one round is never
      // the source.
      if (destinations.empty()) destinations.push_back({static_cast<uint16_t>((source + 1) % tiles), 4 * pick(64)});
      pending.push_back(make(source, std::move(addresses), std::move(destinations), words));
    }
    const SchedulingProblem problem = build_problem(pending, tiles);
    ASSERT_EQ(problem.predecessors, byte_level_predecessors(pending, tiles)) << "round " << round;
  }
}

}  // namespace
}  // namespace orvex::codegen
