/*
 * Checks the cache that sits in front of exchange scheduling. A first request for a phase runs the
 * full width selection and stores a recipe under the phase number. A later request for that phase
 * replays the recipe when shape signature and relocated rows still fit, and otherwise selects
 * again and replaces it. The tests tell the two paths apart by the `reused` flag, by the stored
 * recipe and by log events. Those that read events record and replay inside the `expect_logged`
 * body, because only that part runs with the logger installed.
 */
#include "codegen/reuse/cache.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/publish/schedule_driver.h"
#include "codegen/publish/schedule_validation.h"
#include "codegen/reuse/captured_log.h"
#include "codegen/reuse/shape_signature.h"

namespace orvex::codegen {
namespace {

using testing_support::expect_logged;
using testing_support::occurrences;
constexpr snapshot::ExchangeItemWidth W32 = snapshot::ExchangeItemWidth::Word32;
constexpr snapshot::ExchangeItemWidth P64 = snapshot::ExchangeItemWidth::Paired64;

// Transfer 0 goes paired (512 items instead of 1024 words); the others have
// no paired form.
snapshot::ExchangeScheduleProblem phase() {
  // Transfer 1 has a single destination, and transfer 2 reaches tiles 5 and 7, which belong to
  // different partner pairs (4/5 and 6/7). Transfer 0 qualifies through the pair 2/3 at one
  // address that is a multiple of 8.
  return {9,
          {{0, {0x0}, {{2, 0x1000}, {3, 0x1000}}, 1024, W32},
           {4, {0x0}, {{6, 0x2000}}, 200, W32},
           {6, {0x4000}, {{5, 0x100}, {7, 0x100}}, 130, W32}}};
}

// `problem` with every source and destination address moved by `by` bytes.
snapshot::ExchangeScheduleProblem relocated(snapshot::ExchangeScheduleProblem problem, uint32_t by) {
  // All addresses move by the same amount, so partner tiles keep equal addresses and only the
  // alignment can change: 8 keeps a multiple of 8, 4 does not.
  for (snapshot::ExchangeScheduleTransfer& t : problem.transfers) {
    for (uint32_t& a : t.source_addresses) a += by;
    for (snapshot::ExchangeScheduleDestination& d : t.destinations) d.address += by;
  }
  return problem;
}

TEST(ExchangeScheduleCacheTest, FirstRequestSelectsSecondReplays) {
  ExchangeScheduleCache cache;
  auto first = cache.schedule_problem(8, phase());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->second.reused);
  ASSERT_EQ(cache.size(), 1u);
  // The recipe is fetched before the second request so that it can be compared with the one the
  // cache holds after the replay.
  const ScheduleRecipeHandle recipe = cache.recipe(9);
  ASSERT_TRUE(recipe);
  EXPECT_EQ(recipe->widths, (std::vector<snapshot::ExchangeItemWidth>{P64, W32, W32}));
  EXPECT_EQ(recipe->order.size(), 3u);
  // Rows are counted per tile, not per transfer: 8 for a tile count of 8, although the phase has 3
  // transfers.
  EXPECT_EQ(recipe->rows.size(), 8u);
  // The signature is taken here from the request with its ordinary widths. It still equals the
  // recorded one, although the recipe has transfer 0 paired, because widths do not enter the
  // signature.
  EXPECT_EQ(recipe->signature, shape_signature(*pending_from_problem(phase(), 8), 8));

  // The returned problem carries the chosen widths.
  snapshot::ExchangeScheduleProblem expected = phase();
  expected.transfers[0].width = P64;
  EXPECT_EQ(first->first, expected);

  auto second = cache.schedule_problem(8, phase());
  ASSERT_TRUE(second) << second.error().message();
  const ExchangeRunResult& run = second->second;
  EXPECT_TRUE(run.reused);
  // A replay does no neighbourhood search, so it counts no improvements and its initial horizon is
  // also its final one.
  EXPECT_EQ(run.neighborhood_improvements, 0u);
  EXPECT_EQ(run.initial_horizon, run.phase.horizon);
  EXPECT_EQ(run.endpoint_lower_bound, first->second.endpoint_lower_bound);
  EXPECT_EQ(second->first, expected);
  // Replaying the recorded order rebuilds the very same phase.
  EXPECT_EQ(run.phase, first->second.phase);
  // A successful replay leaves the recipe as it was.
  EXPECT_EQ(cache.recipe(9), recipe);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.recipe(9));
  auto after_clear = cache.schedule_problem(8, phase());
  ASSERT_TRUE(after_clear);
  EXPECT_FALSE(after_clear->second.reused);
}

TEST(ExchangeScheduleCacheTest, RelocationByEightReplaysAndLogs) {
  ExchangeScheduleCache cache;
  ASSERT_TRUE(cache.schedule_problem(8, phase()));
  // Each offset is a multiple of 8, so transfer 0 stays pairable. Every round replays the recipe
  // of the first request, since a successful replay does not replace it.
  for (uint32_t by : {8u, 0x40u, 0x10000u}) {
    auto moved = cache.schedule_problem(8, relocated(phase(), by));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_TRUE(moved->second.reused) << by;
    // Transfer 1 reads from 0x0 in `phase()`, so its moved source equals `by`. This shows that the
    // result carries the addresses of the request and not the recorded ones.
    EXPECT_EQ(moved->first.transfers[1].source_addresses[0], by) << by;
    EXPECT_EQ(moved->second.phase.horizon, moved->second.initial_horizon);
  }
  expect_logged(
      "orvex_codegen::exchange::reuse=info",
      [] {
        // Two requests must give exactly one event: the first selects and only the second reuses.
        ExchangeScheduleCache cache;
        return cache.schedule_problem(8, phase()).has_value() &&
               cache.schedule_problem(8, relocated(phase(), 0x40)).has_value();
      },
      [](const std::string& out) {
        return occurrences(out, "\"level\":\"INFO\",\"fields\":{\"message\":\"reused exchange optimization after "
                                "validating relocated rows\",\"phase\":9},\"target\":\"orvex_codegen::exchange::reuse\"") == 1;
      });
}

// Every result of the cache, selected, replayed or replayed after relocation,
// passes the invariant validation against the problem it returns, on a
// broadcast phase whose transfers reach whole partner pairs.
TEST(ExchangeScheduleCacheTest, ResultsPassValidation) {
  snapshot::ExchangeScheduleProblem problem{0, {}};
  for (uint32_t k = 0; k < 40; ++k) {
    // 7 and 64 have no common factor, so the 40 transfers start from 40 different tiles.
    const uint16_t source = static_cast<uint16_t>((k * 7) % 64);
    // The largest transfer has 128 + 384 = 512 words, or 0x800 bytes, so neighbouring slots never
    // overlap. The highest source range ends at 0x15000, below the destinations at 0x40000.
    const uint32_t slot = k * 0x800;
    // Dividing by 2 and multiplying again keeps the word count even, which a paired form needs: k
    // = 1 gives 128 + 37 / 2 * 2 = 164.
    snapshot::ExchangeScheduleTransfer t{source, {0x1000 + slot}, {}, 128 + (k * 37) % 385 / 2 * 2, W32};
    for (uint32_t j = 1; j <= 3; ++j) {
      // The offset j * (k % 5 + 1) lies between 1 and 15, so it never leads back to the source's
      // own pair, and the three pairs differ. For k = 1 the source is 7 and the pairs are 5, 7 and
      // 9, that is tiles 10/11, 14/15 and 18/19.
      const uint16_t pair = static_cast<uint16_t>((source / 2 + j * (k % 5 + 1)) % 32);
      t.destinations.push_back({static_cast<uint16_t>(2 * pair), 0x40000 + slot});
      t.destinations.push_back({static_cast<uint16_t>(2 * pair + 1), 0x40000 + slot});
    }
    problem.transfers.push_back(std::move(t));
  }

  ExchangeScheduleCache cache;
  // The order of the rows matters: the first request fills the cache that the other two replay
  // from.
  for (const auto& [name, request, reused] : {std::tuple{"selected", problem, false},
                                             std::tuple{"replayed", problem, true},
                                             std::tuple{"relocated", relocated(problem, 0x80), true}}) {
    auto result = cache.schedule_problem(64, request);
    ASSERT_TRUE(result) << name << ": " << result.error().message();
    EXPECT_EQ(result->second.reused, reused) << name;
    // Validation uses the returned problem, not the request, because only the returned one has the
    // chosen widths.
    const LoweringResult<void> valid = validate_exchange_schedule(64, result->first, result->second.phase);
    EXPECT_TRUE(valid) << name << ": " << valid.error().message();
  }
  const ScheduleRecipeHandle recipe = cache.recipe(0);
  ASSERT_TRUE(recipe);
  // Without a paired transfer the loop above would pass while covering ordinary transfers only.
  EXPECT_GT(std::count(recipe->widths.begin(), recipe->widths.end(), P64), 0) << "no transfer went paired";
}

TEST(ExchangeScheduleCacheTest, RecipeThatDoesNotFitFallsBackSilently) {
  // Moved by 4, the paired transfer's source is no longer 8-byte aligned.
  expect_logged(
      "orvex_codegen::exchange::reuse=debug",
      [] {
        ExchangeScheduleCache cache;
        if (!cache.schedule_problem(8, phase())) return false;
        const ScheduleRecipeHandle before = cache.recipe(9);
        auto moved = cache.schedule_problem(8, relocated(phase(), 4));
        // The fallback has to succeed with transfer 0 as single words and store a new recipe with
        // that width. A recipe that merely does not fit is no error, hence the empty output even
        // at debug level.
        return moved && !moved->second.reused && moved->first.transfers[0].width == W32 &&
               cache.recipe(9) != before && cache.recipe(9)->widths[0] == W32;
      },
      [](const std::string& out) { return out.empty(); });
}

TEST(ExchangeScheduleCacheTest, ShapeChangesReplaceTheRecipe) {
  struct Case {
    const char* name;
    void (*change)(snapshot::ExchangeScheduleProblem&);
  };
  const Case kCases[] = {
      {"added destination", [](snapshot::ExchangeScheduleProblem& p) { p.transfers[1].destinations.push_back({1, 0x2000}); }},
      {"swapped destination tiles", [](snapshot::ExchangeScheduleProblem& p) {
         // Both destinations use address 0x100, so the swap changes nothing but the order of the
         // tiles.
         std::swap(p.transfers[2].destinations[0].tile, p.transfers[2].destinations[1].tile);
       }},
  };
  for (const Case& c : kCases) {
    ExchangeScheduleCache cache;
    ASSERT_TRUE(cache.schedule_problem(8, phase()));
    // The signature is copied out as a number before the next request replaces the recipe.
    const uint64_t before = cache.recipe(9)->signature;
    snapshot::ExchangeScheduleProblem changed = phase();
    c.change(changed);
    auto result = cache.schedule_problem(8, changed);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message();
    EXPECT_FALSE(result->second.reused) << c.name;
    EXPECT_NE(cache.recipe(9)->signature, before) << c.name;
    EXPECT_EQ(cache.recipe(9)->signature, shape_signature(*pending_from_problem(changed, 8), 8)) << c.name;
    // The new recipe takes the place of the old one under phase 9 instead of being added beside
    // it.
    EXPECT_EQ(cache.size(), 1u);
  }
}

TEST(ExchangeScheduleCacheTest, RecipesAreKeptPerPhase) {
  ExchangeScheduleCache cache;
  snapshot::ExchangeScheduleProblem other = phase();
  other.phase = 10;
  other.transfers.pop_back();
  ASSERT_TRUE(cache.schedule_problem(8, phase()));
  ASSERT_TRUE(cache.schedule_problem(8, other));
  EXPECT_EQ(cache.size(), 2u);
  // Storing phase 10 in between must not have displaced the recipe of phase 9.
  auto again = cache.schedule_problem(8, phase());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second.reused);
}

TEST(ExchangeScheduleCacheTest, RejectedRequests) {
  snapshot::ExchangeScheduleProblem paired_capture = phase();
  paired_capture.transfers[0].width = P64;
  snapshot::ExchangeScheduleProblem bad_transfer = phase();
  bad_transfer.transfers[1].words = 0;
  struct Case {
    const char* name;
    uint16_t tile_count;
    snapshot::ExchangeScheduleProblem problem;
    std::string text;
  };
  // The first case is wrong in two ways, zero tiles and a paired width. The expected text shows
  // that the tile count is checked before the widths.
  const Case kCases[] = {
      {"no tiles", 0, paired_capture, "tile count 0 is outside the Q940 topology"},
      {"too many tiles", 1473, phase(), "tile count 1473 is outside the Q940 topology"},
      {"paired capture", 8, paired_capture, "width selection requires an ordinary-transfer capture"},
      {"invalid transfer", 8, bad_transfer, "phase 9 transfer 1 has invalid word count 0"},
  };
  for (const Case& c : kCases) {
    // The cache's content does not matter.
    ExchangeScheduleCache cache;
    // The cache already holds a valid recipe for phase 9, so the requests are rejected even with
    // an entry for their phase, and the size check shows that a rejection adds or removes nothing.
    ASSERT_TRUE(cache.schedule_problem(8, phase()));
    auto result = cache.schedule_problem(c.tile_count, c.problem);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ExchangeLoweringError::Kind::InvalidSnapshot) << c.name;
    EXPECT_EQ(result.error().text(), c.text) << c.name;
    EXPECT_EQ(cache.size(), 1u) << c.name;
  }
}

// Transfer 1 (2 -> 0) is the longer one and is placed before transfer 0
// (0 -> 2) in the recorded order. Reading the bytes that transfer 0 writes makes transfer 1 depend on
// it, which the recorded order violates: the replay stops with an error, is
// logged at DEBUG, and a full selection takes over.
TEST(ExchangeScheduleCacheTest, ReplayStoppedByAnErrorIsLoggedAndReselected) {
  const snapshot::ExchangeScheduleProblem base{
      11,
      {{0, {0x0}, {{2, 0x1000}}, 64, W32},
       {2, {0x8000}, {{0, 0x9000}}, 128, W32}}};
  snapshot::ExchangeScheduleProblem dependent = base;
  // Transfer 0 writes 64 words to tile 2, bytes 0x1000 to 0x10ff, and transfer 1 now reads 128
  // words from 0x1000 on that tile. Only an address changed, so the signature still matches and
  // the replay is attempted.
  dependent.transfers[1].source_addresses[0] = 0x1000;

  ExchangeScheduleCache cache;
  ASSERT_TRUE(cache.schedule_problem(8, base));
  const std::vector<size_t>& order = cache.recipe(11)->order;
  // Position of transfer `t` in the recorded order; a smaller value means it is placed earlier.
  const auto at = [&](size_t t) { return std::find(order.begin(), order.end(), t) - order.begin(); };
  ASSERT_LT(at(1), at(0)) << "the scenario needs transfer 1 placed first";

  auto result = cache.schedule_problem(8, dependent);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->second.reused);

  expect_logged(
      "orvex_codegen::exchange::reuse=debug",
      [&] {
        // A new cache is needed here: the outer one has already selected again for `dependent` and
        // no longer holds the recipe of `base`.
        ExchangeScheduleCache cache;
        return cache.schedule_problem(8, base) && cache.schedule_problem(8, dependent);
      },
      [](const std::string& out) {
        return occurrences(out, "\"level\":\"DEBUG\",\"fields\":{\"message\":\"exchange choices require "
                                "reoptimization after placement\",\"phase\":11,\"error\":\"") == 1 &&
               occurrences(out, "exchange order is not a topological permutation") == 1 &&
               occurrences(out, "reused exchange optimization") == 0;
      });
}

}  // namespace
}  // namespace orvex::codegen
