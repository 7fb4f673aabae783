/*
 * Tests the replay of a recorded recipe directly, without the cache deciding when to try it. The
 * result has two levels: an error when the replay cannot be carried out, and otherwise an optional
 * that is empty when the recipe does not fit the transfers. Most recipes come from a real
 * selection through `recorded()` and are then altered in one respect; the last test assembles one
 * by hand to reach the alignment retry.
 */
#include "codegen/reuse/recipe_replay.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/order/improve.h"
#include "codegen/reuse/cache.h"
#include "codegen/schedule_fixture.h"
#include "codegen/test_phases.h"

namespace orvex::codegen {
namespace {

constexpr snapshot::ExchangeItemWidth W32 = snapshot::ExchangeItemWidth::Word32;

// A phase whose first transfer goes paired under width selection.
snapshot::ExchangeScheduleProblem phase() {
  return {4,
          {{0, {0x0}, {{2, 0x1000}, {3, 0x1000}}, 1024, W32},
           {4, {0x0}, {{6, 0x2000}}, 200, W32},
           {6, {0x4000}, {{5, 0x100}, {7, 0x100}}, 130, W32}}};
}

// A recipe together with the transfers it was recorded for. The transfers keep their ordinary
// widths, so the replay itself has to apply the recorded ones.
struct Recorded {
  ScheduleRecipe recipe;
  std::vector<PendingTransfer> pending;
};

Recorded recorded(const snapshot::ExchangeScheduleProblem& problem) {
  ExchangeScheduleCache cache;
  // `select` takes the pending transfers directly, so the list is built once for this call and a
  // second time for the result.
  auto selected = cache.select(problem.phase, *exchange::Topology::q940_prefix(8),
                               *pending_from_problem(problem, 8), 8);
  // This is a non-fatal check because the fatal ASSERT macros need a function that returns void.
  EXPECT_TRUE(selected);
  // The recipe is copied out, since the cache is local and ends with this function.
  return {*cache.recipe(problem.phase), *pending_from_problem(problem, 8)};
}

TEST(ReplayScheduleRecipeTest, ReplayReproducesTheRecordedSchedule) {
  const exchange::Topology topology = *exchange::Topology::q940_prefix(8);
  Recorded r = recorded(phase());
  ASSERT_EQ(r.recipe.widths, (std::vector<snapshot::ExchangeItemWidth>{snapshot::ExchangeItemWidth::Paired64, W32, W32}));
  auto replayed = replay_schedule_recipe(r.recipe, topology, r.pending, 8);
  // This checks the outer level, that no error occurred; the next check asks whether the recipe
  // fitted.
  ASSERT_TRUE(replayed) << replayed.error().message();
  ASSERT_TRUE(replayed->has_value());
  const ScheduledPending& s = **replayed;
  EXPECT_EQ(std::string(s.improved.strategy), "reused");
  EXPECT_EQ(s.improved.neighborhood_improvements, 0u);
  EXPECT_EQ(s.improved.initial_horizon, s.improved.schedule.horizon);
  // Transfer 0 sets the bound: its 1024 words go out as 512 paired items, more than the 200 and
  // 130 items of the others.
  EXPECT_EQ(s.improved.endpoint_lower_bound, 512u);
  EXPECT_EQ(s.improved.schedule.order, r.recipe.order);
  EXPECT_EQ(s.pending[0].width, snapshot::ExchangeItemWidth::Paired64);
  EXPECT_EQ(s.pending[1], r.pending[1]);
  // The rows are compared in normalised form, with addresses cleared, which is the form the recipe
  // stores.
  EXPECT_EQ(*normalized_rows(s.improved.schedule), r.recipe.rows);
}

TEST(ReplayScheduleRecipeTest, RecipesThatDoNotFitGiveNothing) {
  const exchange::Topology topology = *exchange::Topology::q940_prefix(8);
  Recorded r = recorded(phase());

  // A paired transfer whose source moved by 4 bytes has no paired form.
  std::vector<PendingTransfer> unpairable = r.pending;
  // The source moves from 0x0 to 0x4, which is not a multiple of 8, while the recipe still asks
  // for a paired transfer.
  unpairable[0].source_addresses[0] += 4;
  // The refresh follows the address edit so that the source elements belong to the moved address.
  unpairable[0].refresh_source_elements();
  auto replayed = replay_schedule_recipe(r.recipe, topology, unpairable, 8);
  ASSERT_TRUE(replayed) << replayed.error().message();
  EXPECT_FALSE(replayed->has_value());

  // Recorded rows that the replay does not reproduce.
  for (auto change : {+[](NormalizedRows& rows) { rows[0].push_back(0); },
                      +[](NormalizedRows& rows) { rows.pop_back(); }}) {
    // Each change is made on a fresh copy. One appends a word to the row of tile 0, the other
    // drops the last tile's row, so both the content and the number of rows must match. The
    // outcome is an empty optional and not an error, which leaves the caller free to select again.
    ScheduleRecipe altered = r.recipe;
    change(altered.rows);
    replayed = replay_schedule_recipe(altered, topology, r.pending, 8);
    ASSERT_TRUE(replayed) << replayed.error().message();
    EXPECT_FALSE(replayed->has_value());
  }
}

TEST(ReplayScheduleRecipeTest, InvalidOrderStopsTheReplayWithItsError) {
  const exchange::Topology topology = *exchange::Topology::q940_prefix(8);
  Recorded r = recorded(phase());
  ScheduleRecipe altered = r.recipe;
  // The order now has four entries for three transfers, which is reported as an overflow before
  // any question of dependencies.
  altered.order.push_back(altered.order.front());
  auto replayed = replay_schedule_recipe(altered, topology, r.pending, 8);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error(), ExchangeLoweringError::overflow());

  // Starting again from the recorded recipe removes the extra entry. The length is then right, but
  // one transfer appears twice and another is missing, so the order is no permutation.
  altered = r.recipe;
  altered.order.back() = altered.order.front();
  replayed = replay_schedule_recipe(altered, topology, r.pending, 8);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().text(), "exchange order is not a topological permutation");
}

// The greedy order of this phase cannot be finished without incremental
// validation (a SENDPICP pair lands on an odd word). A recipe of that order,
// whose rows come from the incremental materialisation, replays through the
// single retry and counts as a successful replay.
TEST(ReplayScheduleRecipeTest, AlignmentRetryStillReplays) {
  const testing::TestPhase phase(test_phases::mixed(20, 6, 43), 6);
  auto greedy = phase.greedy();
  ASSERT_TRUE(greedy);
  auto plain = phase.materialize(greedy->order, false);
  // These two checks guard the fixture: if plain materialisation succeeded, or failed for another
  // reason, the replay below would no longer go through the retry.
  ASSERT_FALSE(plain) << "the phase no longer exercises the retry";
  ASSERT_TRUE(plain.error().is_exchange_schedule(exchange::ScheduleRule::SendpicpInstructionAlignment))
      << plain.error().message();
  auto incremental = phase.materialize(greedy->order, true);
  ASSERT_TRUE(incremental) << incremental.error().message();

  // The recipe is put together by hand from the greedy order so that the replay meets exactly the
  // order that fails without incremental validation. Its signature is not set, as the replay is
  // called directly.
  ScheduleRecipe recipe;
  for (const PendingTransfer& p : phase.pending) recipe.widths.push_back(p.width);
  recipe.order = greedy->order;
  recipe.rows = *normalized_rows(*incremental);
  auto replayed = replay_schedule_recipe(recipe, phase.topology, phase.pending, 6);
  ASSERT_TRUE(replayed) << replayed.error().message();
  ASSERT_TRUE(replayed->has_value());
  EXPECT_EQ((*replayed)->improved.schedule.horizon, incremental->horizon);
  EXPECT_EQ(std::string((*replayed)->improved.strategy), "reused");
  // The recipe repeats the widths the transfers already have, so applying it must leave them
  // unchanged.
  EXPECT_EQ((*replayed)->pending, phase.pending);
}

}  // namespace
}  // namespace orvex::codegen
