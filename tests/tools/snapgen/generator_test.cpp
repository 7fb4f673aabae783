/*
 * Generates snapshots in process and checks them against rules of increasing strength. The first
 * test pins the transfer rule helper on small hand-made transfers, because later tests rely on it
 * to judge generated ones. The sweeps then cross families, tile counts, word ranges and seeds, and
 * pass each snapshot to validation and the rule helper, or each phase to the scheduler and its
 * validator. The remaining tests look at repeatability, address layout, the content of the mixed
 * family and a large phase. Generation depends on the options alone, so the context string of a
 * failing sweep is enough to reproduce it.
 */
#include "snapgen/generator.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "codegen/problem/snapshot_validation.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/publish/schedule_validation.h"
#include "snapshot/snapshot_writer.h"
#include "tools/snapgen/transfer_rules.h"

namespace orvex::snapgen {
namespace {

using snapshot::ExchangeItemWidth;
using snapshot::ExchangeScheduleSnapshot;
using snapshot::ExchangeScheduleTransfer;

// Leaves words, repeat and pairs at their defaults; tests that need other values set them on the
// returned object.
SnapgenOptions options(WorkloadFamily family, uint16_t tiles, uint32_t phases, uint32_t transfers, uint64_t seed) {
  SnapgenOptions o;
  o.family = family;
  o.tiles = tiles;
  o.phases = phases;
  o.transfers = transfers;
  o.seed = seed;
  return o;
}

// The sweeps loop over this list, so a family that is not entered here gets no coverage from them.
constexpr WorkloadFamily kFamilies[] = {WorkloadFamily::AllToAll, WorkloadFamily::Broadcast, WorkloadFamily::Reduce,
                                        WorkloadFamily::Halo, WorkloadFamily::Mixed};

TEST(TransferRulesHelperTest, FollowsTheMemoryElementExamples) {
  using testing::Element;
  // The address is the last word below 0x80000. One word stays in element {0, 31}, while two words
  // run over the boundary and also touch {1, 0}.
  EXPECT_EQ(testing::span_elements(0x80000 - 4, 1), (std::vector<Element>{{0, 31}}));
  EXPECT_EQ(testing::span_elements(0x80000 - 4, 2), (std::vector<Element>{{0, 31}, {1, 0}}));
  // From 0x80000 on, the first element is 0x8000 bytes long: offset 0x7FFF is still in it and
  // offset 0x8000 is in the next.
  EXPECT_EQ(testing::element_of(0x80000 + 0x7FFF), (Element{1, 0}));
  EXPECT_EQ(testing::element_of(0x80000 + 0x8000), (Element{1, 1}));
  // Loopback into another element of the source tile is accepted, into the
  // same element it is not; a single-destination loopback never is.
  snapshot::ExchangeScheduleTransfer t{.source = 0, .source_addresses = {0x0}, .destinations = {{0, 0x8000}, {1, 0}},
                             .words = 16, .width = snapshot::ExchangeItemWidth::Word32};
  // An empty string means no violation. Tile 0 sends to itself at 0x8000, outside the element its
  // source address 0x0 lies in, and to tile 1 as well.
  EXPECT_EQ(testing::transfer_violation(t, 0, 0, 2), "");
  // The 16 words take 64 bytes, so 0x3F00 to 0x3F3F does not overlap the source at 0x0 to 0x3F. It
  // is refused all the same, because the rule goes by memory element and not by overlapping bytes.
  t.destinations[0].address = 0x3F00;
  EXPECT_NE(testing::transfer_violation(t, 0, 0, 2), "");
  // The same loopback address that passed above now fails, as tile 0 is the only destination left.
  t.destinations = {{0, 0x8000}};
  EXPECT_NE(testing::transfer_violation(t, 0, 0, 2), "");
  // Paired payloads of 126 words and paired sources without a partner fail.
  snapshot::ExchangeScheduleTransfer p{.source = 2, .source_addresses = {0x4000}, .destinations = {{0, 0x100}, {1, 0x100}},
                             .words = 126, .width = snapshot::ExchangeItemWidth::Paired64};
  EXPECT_NE(testing::transfer_violation(p, 0, 0, 4), "");
  // Only the length changes, from 126 to 128 words, which shows that the length caused the
  // refusal. The last call then lowers the final argument from 4 to 3, which leaves source tile 2
  // without a partner.
  p.words = 128;
  EXPECT_EQ(testing::transfer_violation(p, 0, 0, 4), "");
  EXPECT_NE(testing::transfer_violation(p, 0, 0, 3), "");
}

// Every family at small sizes, over many seeds and option variants, yields
// snapshots that validation accepts and that keep every transfer rule.
TEST(GenerateSnapshotTest, EveryFamilyIsValidOverManySeeds) {
  struct Variant {
    WordRange words;
    uint32_t repeat;
    bool pairs;
  };
  // The ranges cover the full span, very short transfers with repeats, a paired range that begins
  // below 128 words, and a range of the single value 4148, the largest count --words accepts.
  const Variant kVariants[] = {
      {{1, 4148}, 1, false}, {{1, 8}, 3, false}, {{100, 300}, 1, true}, {{4148, 4148}, 2, true}};
  const uint16_t kTiles[] = {1, 2, 3, 4, 5, 7, 16, 47, 93};
  size_t transfers = 0;
  for (WorkloadFamily family : kFamilies) {
    for (uint16_t tiles : kTiles) {
      for (const Variant& v : kVariants) {
        for (uint64_t seed = 0; seed < 12; ++seed) {
          SnapgenOptions o = options(family, tiles, 3, 40, seed);
          o.words = v.words;
          o.repeat = v.repeat;
          o.pairs = v.pairs;
          const snapshot::ExchangeScheduleSnapshot s = generate_snapshot(o);
          const std::string context = fmt::format("{} tiles={} words={}:{} repeat={} pairs={} seed={}",
                                                  workload_family_name(family), tiles, v.words.min, v.words.max,
                                                  v.repeat, v.pairs, seed);
          // Two separate checks: the validation that the code generator itself uses, then the test
          // helper's transfer rules. Both are fatal, so the sweep stops at the first bad snapshot
          // in place of printing thousands of failures.
          ASSERT_TRUE(codegen::validate_snapshot(s)) << context << ": " << codegen::validate_snapshot(s).error().message();
          ASSERT_EQ(testing::snapshot_violation(s), "") << context;
          ASSERT_EQ(s.phases.size(), 3u);
          for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(s.phases[i].phase, i);
            // With a single tile the phases still exist and are numbered, but hold no transfers.
            // From two tiles on, a family must deliver the full 40 and not quietly fall short.
            EXPECT_EQ(s.phases[i].transfers.size(), tiles == 1 ? 0u : 40u) << context;
            transfers += s.phases[i].transfers.size();
            for (const snapshot::ExchangeScheduleTransfer& t : s.phases[i].transfers) {
              EXPECT_GE(t.words, v.words.min);
              EXPECT_LE(t.words, v.words.max);
            }
          }
        }
      }
    }
  }
  // Guards against a sweep that passes because it checked almost nothing. One tile adds nothing,
  // so the full count is 5 families x 8 tile counts x 4 variants x 12 seeds x 3 phases x 40 =
  // 230400.
  EXPECT_GT(transfers, 150000u);
}

// What is generated is also schedulable: every phase of every family
// schedules and passes the invariant validation of the published phase.
TEST(GenerateSnapshotTest, EveryFamilySchedulesOverManySeeds) {
  struct Variant {
    WordRange words;
    uint32_t repeat;
    bool pairs;
  };
  const Variant kVariants[] = {
      {{1, 300}, 1, false}, {{20, 40}, 1, false}, {{1, 8}, 3, false}, {{128, 300}, 1, true}, {{4148, 4148}, 2, true}};
  // One tile is left out, since its phases have no transfers to schedule. The sweep comes to 5 x 4
  // x 5 x 6 = 600 snapshots of 2 phases, so 1200 scheduling runs.
  const uint16_t kTiles[] = {2, 5, 16, 47};
  for (WorkloadFamily family : kFamilies) {
    for (uint16_t tiles : kTiles) {
      for (const Variant& v : kVariants) {
        for (uint64_t seed = 0; seed < 6; ++seed) {
          SnapgenOptions o = options(family, tiles, 2, 40, seed);
          o.words = v.words;
          o.repeat = v.repeat;
          o.pairs = v.pairs;
          const snapshot::ExchangeScheduleSnapshot s = generate_snapshot(o);
          for (const snapshot::ExchangeScheduleProblem& problem : s.phases) {
            const std::string context =
                fmt::format("{} tiles={} words={}:{} repeat={} pairs={} seed={} phase={}", workload_family_name(family),
                            tiles, v.words.min, v.words.max, v.repeat, v.pairs, seed, problem.phase);
            const auto run = codegen::schedule_exchange_problem(s.tile_count, problem);
            ASSERT_TRUE(run) << context << ": " << fmt::format("{}", run.error());
            // The validator gets the original problem along with the schedule, so the result is
            // judged against what was asked for and not only for being consistent in itself.
            const auto valid = codegen::validate_exchange_schedule(s.tile_count, problem, run->phase);
            ASSERT_TRUE(valid) << context << ": " << fmt::format("{}", valid.error());
          }
        }
      }
    }
  }
}

// Compares the JSON text, not the objects, because the written bytes are what has to be
// repeatable. Seeds 42 and 43 must differ for each family, which would fail if one ignored its
// seed.
TEST(GenerateSnapshotTest, SameOptionsGiveTheSameBytesAndSeedsDiffer) {
  for (WorkloadFamily family : kFamilies) {
    SnapgenOptions o = options(family, 64, 2, 200, 42);
    o.pairs = true;
    const std::string first = snapshot::snapshot_to_json(generate_snapshot(o));
    EXPECT_EQ(snapshot::snapshot_to_json(generate_snapshot(o)), first);
    SnapgenOptions other = o;
    other.seed = 43;
    EXPECT_NE(snapshot::snapshot_to_json(generate_snapshot(other)), first);
  }
}

TEST(GenerateSnapshotTest, RepeatGivesEverySourceAsManyAddresses) {
  SnapgenOptions o = options(WorkloadFamily::Halo, 10, 2, 30, 0);
  o.repeat = 5;
  for (const auto& phase : generate_snapshot(o).phases) {
    for (const snapshot::ExchangeScheduleTransfer& t : phase.transfers) {
      // Fatal because the loop below reads indexes 0 to 4. Each address must then lie at least
      // words * 4 bytes after the one before it, so 10 words need a step of 40 bytes or more.
      ASSERT_EQ(t.source_addresses.size(), 5u);
      // The iterations' buffers are distinct and laid out one after another.
      for (size_t i = 1; i < 5; ++i) EXPECT_GE(t.source_addresses[i], t.source_addresses[i - 1] + t.words * 4);
    }
  }
}

// The blend must contain what it promises: read-after-write and
// write-after-read dependencies on one tile, loopback multicasts, Repeat
// iterations on odd phases, and a mix of shapes.
TEST(GenerateSnapshotTest, MixedContainsDependenciesLoopbacksAndRepeats) {
  // Asks for 4 phases of 300 transfers. The repeat option is not touched, so the 2 to 4 iterations
  // expected on odd phases must come from the family itself.
  SnapgenOptions o = options(WorkloadFamily::Mixed, 32, 4, 300, 5);
  o.words = {1, 512};
  o.pairs = true;
  const snapshot::ExchangeScheduleSnapshot s = generate_snapshot(o);
  size_t read_after_write = 0, write_after_read = 0, loopbacks = 0, multicasts = 0, paired = 0;
  for (const auto& phase : s.phases) {
    std::set<size_t> iterations;
    // (tile, address) pairs written and read so far in the phase.
    std::set<std::pair<uint16_t, uint32_t>> written, read;
    for (const snapshot::ExchangeScheduleTransfer& t : phase.transfers) {
      iterations.insert(t.source_addresses.size());
      // Looks only for equal start addresses, and only at the first iteration's source. Partial
      // overlaps are not counted, so there may be more dependencies than this finds.
      if (written.count({t.source, t.source_addresses[0]})) ++read_after_write;
      for (const auto& d : t.destinations) {
        if (d.tile == t.source) ++loopbacks;
        if (read.count({d.tile, d.address})) ++write_after_read;
      }
      if (t.destinations.size() > 1) ++multicasts;
      if (t.width == snapshot::ExchangeItemWidth::Paired64) ++paired;
      // Must come after the checks above: a transfer's own addresses enter the sets only once it
      // has been compared with earlier ones, so it can't count as depending on itself.
      for (uint32_t a : t.source_addresses) read.insert({t.source, a});
      for (const auto& d : t.destinations) written.insert({d.tile, d.address});
    }
    // The set holds the distinct iteration counts of the phase. A size of one means that all its
    // transfers repeat equally often, exactly once in even phases.
    if (phase.phase % 2 == 0) {
      EXPECT_EQ(iterations, std::set<size_t>{1});
    } else {
      ASSERT_EQ(iterations.size(), 1u);
      EXPECT_GE(*iterations.begin(), 2u);
      EXPECT_LE(*iterations.begin(), 4u);
    }
  }
  // These are lower bounds for the fixed seed 5, not exact counts. A change to the generator's
  // random choices may shift the numbers, but must not make one of the kinds rare.
  EXPECT_GT(read_after_write, 20u);
  EXPECT_GT(write_after_read, 10u);
  EXPECT_GT(loopbacks, 10u);
  EXPECT_GT(multicasts, 100u);
  EXPECT_GT(paired, 5u);
}

// Uses the largest tile count that --tiles accepts and 65536 transfers in a single phase, so a
// family that ran out of room for buffers would fail here or fall short of the count. The phases
// are validated but not scheduled.
TEST(GenerateSnapshotTest, FullDeviceAtLargeScaleIsValid) {
  for (WorkloadFamily family : kFamilies) {
    SnapgenOptions o = options(family, 1472, 1, 65536, 1);
    o.pairs = true;
    const snapshot::ExchangeScheduleSnapshot s = generate_snapshot(o);
    ASSERT_TRUE(codegen::validate_snapshot(s)) << workload_family_name(family);
    ASSERT_EQ(testing::snapshot_violation(s), "") << workload_family_name(family);
    EXPECT_EQ(s.phases[0].transfers.size(), 65536u);
  }
}

}  // namespace
}  // namespace orvex::snapgen
