/*
 * Guards the random source behind the generator, whose output must repeat exactly for a given
 * seed. Raw outputs are compared with fixed values, then bounded draws, chances and shuffles are
 * tested for range and coverage. The seeds are fixed, so a result here repeats from run to run.
 */
#include "snapgen/random.h"

#include <algorithm>
#include <array>
#include <numeric>

#include <gtest/gtest.h>

namespace orvex::snapgen {
namespace {

// The published reference outputs: generated snapshots depend on these
// exact sequences, on every platform.
TEST(SnapgenRandomTest, MatchesReferenceSequences) {
  // Advanced by each call through a reference, so the same variable yields the next value of the
  // sequence.
  uint64_t state = 0;
  EXPECT_EQ(SnapgenRandom::splitmix64(state), 0xe220a8397b1dcdafull);
  EXPECT_EQ(SnapgenRandom::splitmix64(state), 0x6e789e6aa1b965f4ull);

  struct Case {
    uint64_t seed;
    std::array<uint64_t, 4> outputs;
  };
  const Case kCases[] = {
      {0, {0x99ec5f36cb75f2b4ull, 0xbf6e1f784956452aull, 0x1a5f849d4933e6e0ull, 0x6aa594f1262d2d2cull}},
      {12345, {0xbe6a36374160d49bull, 0x214aaa0637a688c6ull, 0xf69d16de9954d388ull, 0x0c60048c4e96e033ull}},
  };
  for (const Case& c : kCases) {
    SnapgenRandom rng(c.seed);
    for (uint64_t expected : c.outputs) EXPECT_EQ(rng.next(), expected) << "seed " << c.seed;
  }
}

TEST(SnapgenRandomTest, BoundedDrawsStayInRangeAndReachEveryValue) {
  SnapgenRandom rng(7);
  std::array<int, 7> hits{};
  for (int i = 0; i < 7000; ++i) {
    const uint64_t v = rng.below(7);
    ASSERT_LT(v, 7u);
    ++hits[v];
  }
  // Chance typically moves a count by about 29, so 800 is far below what an even draw gives.
  for (int h : hits) EXPECT_GT(h, 800);  // about 1000 each

  for (int i = 0; i < 1000; ++i) {
    // Both ends belong to the range, unlike below, which excludes its limit.
    const uint64_t v = rng.between(128, 130);
    ASSERT_GE(v, 128u);
    ASSERT_LE(v, 130u);
  }
  EXPECT_EQ(rng.between(5, 5), 5u);
  EXPECT_EQ(rng.below(1), 0u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(rng.chance(0, 3));
    EXPECT_TRUE(rng.chance(3, 3));
  }
}

TEST(SnapgenRandomTest, ShuffleIsAPermutationAndDependsOnTheSeed) {
  std::array<int, 50> a{};
  std::iota(a.begin(), a.end(), 0);
  std::array<int, 50> b = a;
  SnapgenRandom first(1);
  SnapgenRandom second(2);
  first.shuffle(std::span<int>(a));
  second.shuffle(std::span<int>(b));
  // Has to come before the sort, which undoes the first shuffle.
  EXPECT_NE(a, b);
  std::sort(a.begin(), a.end());
  std::array<int, 50> sorted{};
  std::iota(sorted.begin(), sorted.end(), 0);
  EXPECT_EQ(a, sorted);
}

}  // namespace
}  // namespace orvex::snapgen
