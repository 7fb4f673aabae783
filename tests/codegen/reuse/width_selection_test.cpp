/*
 * Tests how transfers are chosen to go out as single words or as paired 64-bit items.
 * `paired_transfer_alternatives` works out a paired form for each transfer that allows one,
 * `select_transfer_widths` schedules the ordinary set and, if there are such forms, the paired set
 * too, and `choose_transfer_widths` decides between the two results. The tests follow these stages
 * in that order. Decisions are checked through the returned widths and through log events captured
 * in a child process.
 */
#include "codegen/reuse/width_selection.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/order/improve.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/reuse/captured_log.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using exchange::ScheduleRule;
using exchange::Topology;
using Dests = std::vector<snapshot::ExchangeScheduleDestination>;
constexpr snapshot::ExchangeItemWidth W32 = snapshot::ExchangeItemWidth::Word32;
constexpr snapshot::ExchangeItemWidth P64 = snapshot::ExchangeItemWidth::Paired64;

PendingTransfer pending(uint32_t index, uint16_t source, std::vector<uint32_t> addresses, Dests destinations,
                        uint32_t words, snapshot::ExchangeItemWidth width = W32) {
  PendingTransfer p;
  p.index = index;
  p.source = source;
  p.source_addresses = std::move(addresses);
  p.destinations = std::move(destinations);
  p.words = words;
  p.width = width;
  // Flipping the lowest bit gives the partner in the Q940 order, for example 0 to 1 and 5 to 4.
  if (width == P64) p.paired_tile = static_cast<uint16_t>(source ^ 1);
  p.refresh_source_elements();
  return p;
}

// The result is dereferenced without a check, so `tiles` must be a count the topology accepts.
Topology prefix(size_t tiles) { return *Topology::q940_prefix(tiles); }

// In the Q940 order logical tiles 2k and 2k+1 are partners. Pair keys:
// tiles 0/1 -> 0, 2/3 -> 64, 4/5 -> 128, 46/47 -> 1409, 92/93 -> 4.
TEST(PairedTransferAlternativesTest, TransfersWithoutPairedForm) {
  struct Case {
    const char* name;
    PendingTransfer p;
  };
  // Each case departs from a transfer that does qualify: 128 words from 0x0 on tile 0 to tiles 2
  // and 3 at 0x100. Together they give the conditions: at least 128 words and an even number,
  // every source address a multiple of 8, ordinary width so far, and destinations that form
  // complete partner pairs at equal addresses that are multiples of 8, none of them the source's
  // own pair.
  const Case kCases[] = {
      {"126 words", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}}, 126)},
      {"129 words", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}}, 129)},
      {"source address 4 mod 8", pending(0, 0, {0x4}, {{2, 0x100}, {3, 0x100}}, 128)},
      {"a later source address 4 mod 8", pending(0, 0, {0x0, 0x1004}, {{2, 0x100}, {3, 0x100}}, 128)},
      {"already paired", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}}, 128, P64)},
      {"partner addresses differ", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x108}}, 128)},
      {"equal addresses 4 mod 8", pending(0, 0, {0x0}, {{2, 0x104}, {3, 0x104}}, 128)},
      {"three destinations", pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}, {4, 0x100}}, 128)},
      {"partner not a destination", pending(0, 0, {0x0}, {{2, 0x100}, {5, 0x100}}, 128)},
      {"single destination", pending(0, 0, {0x0}, {{2, 0x100}}, 128)},
      {"one tile named twice", pending(0, 0, {0x0}, {{2, 0x100}, {2, 0x100}}, 128)},
      {"pair of the source's partner", pending(0, 0, {0x0}, {{0, 0x10000}, {1, 0x10000}}, 128)},
  };
  const Topology topology = prefix(8);
  for (const Case& c : kCases) {
    std::vector<PendingTransfer> list{c.p};
    auto alternatives = paired_transfer_alternatives(list, topology, 8);
    ASSERT_TRUE(alternatives) << c.name << ": " << alternatives.error().message();
    // There is one entry for each transfer even when it has no paired form, so that entries and
    // transfers share their indices.
    ASSERT_EQ(alternatives->size(), 1u) << c.name;
    EXPECT_FALSE((*alternatives)[0].has_value()) << c.name;
  }
}

TEST(PairedTransferAlternativesTest, PairedFormKeepsPairsInTheirOriginalOrder) {
  struct Case {
    const char* name;
    // `expected` differs from `destinations` only in the order of the pairs. Inside a pair the
    // original order stays, so 47 still comes before 46.
    Dests destinations;
    Dests expected;
  };
  const Case kCases[] = {
      {"one pair", {{2, 0x100}, {3, 0x100}}, {{2, 0x100}, {3, 0x100}}},
      {"one pair, odd tile first", {{3, 0x100}, {2, 0x100}}, {{3, 0x100}, {2, 0x100}}},
      // Pairs come in ascending pair key, 92/93 (key 4) before 2/3 (key 64)
      // before 46/47 (key 1409), whatever their order in the transfer.
      {"three interleaved pairs",
       {{47, 0x800}, {3, 0x200}, {92, 0x400}, {2, 0x200}, {46, 0x800}, {93, 0x400}},
       {{92, 0x400}, {93, 0x400}, {3, 0x200}, {2, 0x200}, {47, 0x800}, {46, 0x800}}},
  };
  // The topology has to reach beyond tile 93, because the pair 92/93 is what shows that sorting
  // goes by pair key and not by tile number.
  const Topology topology = prefix(100);
  for (const Case& c : kCases) {
    // The 4-word transfer in front has no paired form. It shows that an empty entry keeps its
    // place and the alternative of the second transfer stays at index 1.
    std::vector<PendingTransfer> list{pending(0, 4, {0x0}, {{1, 0}}, 4),
                                      pending(1, 4, {0x1000, 0x2008}, c.destinations, 256)};
    auto alternatives = paired_transfer_alternatives(list, topology, 100);
    ASSERT_TRUE(alternatives) << c.name << ": " << alternatives.error().message();
    ASSERT_EQ(alternatives->size(), 2u);
    EXPECT_FALSE((*alternatives)[0].has_value()) << c.name;
    ASSERT_TRUE((*alternatives)[1].has_value()) << c.name;
    // Starting from the original transfer shows that index, source, addresses and word count are
    // carried over. Only the width, the partner tile (5 for source 4) and the destination order
    // change.
    PendingTransfer expected = list[1];
    expected.width = P64;
    expected.paired_tile = 5;
    expected.destinations = c.expected;
    EXPECT_EQ(*(*alternatives)[1], expected) << c.name;
    // The word count stays at 256, but two words make one paired item, which gives 128 items.
    EXPECT_EQ((*alternatives)[1]->item_count(), 128u);
  }
}

TEST(PairedTransferAlternativesTest, SourceWithoutPartnerHasNoPairedForm) {
  // In the first three tiles, tile 2 has no partner: not an error.
  const Topology three = prefix(3);
  // Size, alignment and destinations all qualify here, so the missing partner of tile 2 is the
  // only reason for having no paired form.
  std::vector<PendingTransfer> list{pending(0, 2, {0x0}, {{0, 0x100}, {1, 0x100}}, 128)};
  auto alternatives = paired_transfer_alternatives(list, three, 3);
  ASSERT_TRUE(alternatives) << alternatives.error().message();
  EXPECT_FALSE((*alternatives)[0].has_value());

  // A partner that exists in the topology but not below the tile count.
  const Topology four = prefix(4);
  // The topology now knows tile 3, but with a tile count of 3 only tiles 0 to 2 may be used, so
  // the partner is still unavailable.
  alternatives = paired_transfer_alternatives(list, four, 3);
  ASSERT_TRUE(alternatives) << alternatives.error().message();
  EXPECT_FALSE((*alternatives)[0].has_value());
}

TEST(PairedTransferAlternativesTest, TilesOutsideTheTopologyFail) {
  struct Case {
    const char* name;
    PendingTransfer p;
    ExchangeError error;
  };
  // A tile the topology does not know is an error that names the tile, unlike a missing partner,
  // which only rules out the paired form.
  const Case kCases[] = {
      {"source", pending(0, 9, {0x0}, {{2, 0x100}, {3, 0x100}}, 128), ExchangeError::tile(9)},
      {"destination", pending(0, 0, {0x0}, {{2, 0x100}, {12, 0x100}}, 128), ExchangeError::tile(12)},
  };
  const Topology topology = prefix(8);
  for (const Case& c : kCases) {
    std::vector<PendingTransfer> list{c.p};
    auto alternatives = paired_transfer_alternatives(list, topology, 8);
    ASSERT_FALSE(alternatives) << c.name;
    EXPECT_EQ(alternatives.error(), ExchangeLoweringError(c.error)) << c.name << ": "
                                                                    << alternatives.error().message();
  }
  // Transfers that fail the size test are not looked up at all.
  std::vector<PendingTransfer> small{pending(0, 9, {0x0}, {{12, 0x100}, {13, 0x100}}, 64)};
  // Tiles 9, 12 and 13 do not exist among 8 tiles, yet 64 words already fail the size test, so the
  // call succeeds with an empty entry.
  auto alternatives = paired_transfer_alternatives(small, topology, 8);
  ASSERT_TRUE(alternatives);
  EXPECT_FALSE((*alternatives)[0].has_value());
}

TEST(PairedTransferAlternativesTest, EmptyListHasNoAlternatives) {
  auto alternatives = paired_transfer_alternatives({}, prefix(2), 2);
  ASSERT_TRUE(alternatives);
  EXPECT_TRUE(alternatives->empty());
}

// The paired route is built as a test and logged like any route, its plain
// multicast included; a transfer that fails the size test builds none.
TEST(PairedTransferAlternativesTest, RouteTestIsLoggedLikeAnyRoute) {
  testing_support::expect_logged(
      "orvex_exchange=debug",
      [] {
        // The first transfer's 128 words become 64 paired items, the count looked for below. The
        // second has 64 words and would add another event if a route were built for it.
        std::vector<PendingTransfer> list{pending(0, 0, {0x0}, {{2, 0x100}, {3, 0x100}}, 128),
                                          pending(1, 0, {0x0}, {{2, 0x200}, {3, 0x200}}, 64)};
        auto alternatives = paired_transfer_alternatives(list, prefix(8), 8);
        return alternatives && (*alternatives)[0] && !(*alternatives)[1];
      },
      [](const std::string& out) {
        return testing_support::occurrences(out, "\"message\":\"assembled multicast exchange\"") == 1 &&
               testing_support::occurrences(out, "\"count\":64,") == 1;
      });
}

// ---- Width selection ----

using testing_support::expect_logged;
using testing_support::occurrences;

// Transfer 0 reaches the partner pair 2/3 at one aligned address: sent as
// 512 paired items it takes about half as long as 1024 single words.
// Transfer 1 is point-to-point and has no paired form.
snapshot::ExchangeScheduleProblem paired_wins_phase() {
  return {7,
          {{0, {0x0}, {{2, 0x1000}, {3, 0x1000}}, 1024, W32},
           {4, {0x0}, {{6, 0x2000}}, 200, W32}}};
}

std::vector<PendingTransfer> pending_of(const snapshot::ExchangeScheduleProblem& problem, uint16_t tiles) {
  return *pending_from_problem(problem, tiles);
}

// The pending set of `problem` with every paired form taken.
std::vector<PendingTransfer> paired_set_of(const snapshot::ExchangeScheduleProblem& problem, uint16_t tiles) {
  // Replaces each transfer that has a paired form and leaves the others as they are. For
  // `paired_wins_phase()` that changes transfer 0 only.
  std::vector<PendingTransfer> pending = pending_of(problem, tiles);
  PairedAlternatives alternatives = *paired_transfer_alternatives(pending, prefix(tiles), tiles);
  for (size_t i = 0; i < pending.size(); ++i) {
    if (alternatives[i]) pending[i] = *alternatives[i];
  }
  return pending;
}

// Requires a successful result, as it reads the schedule without checking.
uint32_t horizon_of(const LoweringResult<ScheduledPending>& s) { return s->improved.schedule.horizon; }

TEST(SelectTransferWidthsTest, StrictlyShorterPairedScheduleWins) {
  const Topology topology = prefix(8);
  // The ordinary schedule is computed separately as the yardstick for the horizon comparison
  // below.
  auto ordinary = optimize_owned_pending(topology, pending_of(paired_wins_phase(), 8), 8);
  ASSERT_TRUE(ordinary) << ordinary.error().message();
  auto selected = select_transfer_widths(7, topology, pending_of(paired_wins_phase(), 8), 8);
  ASSERT_TRUE(selected) << selected.error().message();
  ASSERT_EQ(selected->pending.size(), 2u);
  EXPECT_EQ(selected->pending[0].width, P64);
  EXPECT_EQ(selected->pending[0].paired_tile, std::optional<uint16_t>(1));
  EXPECT_EQ(selected->pending[1].width, W32);
  EXPECT_LT(horizon_of(selected), horizon_of(ordinary));
  // The bound belongs to the paired set: 1024 / 2 = 512 items for transfer 0, well above the 200
  // words of transfer 1.
  EXPECT_EQ(selected->improved.endpoint_lower_bound, 512u);
}

TEST(SelectTransferWidthsTest, ComparisonIsLoggedAtInfo) {
  expect_logged(
      "orvex_codegen::exchange=info",
      [] { return select_transfer_widths(7, prefix(8), pending_of(paired_wins_phase(), 8), 8).has_value(); },
      [](const std::string& out) {
        // One candidate is counted, since only transfer 0 has a paired form. The horizons are left
        // out of the expected text because they depend on the scheduler.
        return occurrences(out, "\"message\":\"compared ordinary and paired exchange schedules\","
                                "\"phase\":7,\"candidates\":1,") == 1 &&
               occurrences(out, "\"use_paired\":true}") == 1;
      });
}

TEST(SelectTransferWidthsTest, PhaseWithoutCandidatesIsScheduledOnceWithoutEvent) {
  // Both transfers have a single destination, so neither can be paired; the first is also too
  // short and the second starts at an address 4 mod 8.
  const snapshot::ExchangeScheduleProblem problem{3, {{0, {0x0}, {{2, 0x100}}, 64, W32}, {4, {0x4}, {{2, 0x200}}, 300, W32}}};
  auto direct = optimize_owned_pending(prefix(8), pending_of(problem, 8), 8);
  auto selected = select_transfer_widths(3, prefix(8), pending_of(problem, 8), 8);
  // With no paired form to compare, selection must give the same result as scheduling the ordinary
  // set directly.
  ASSERT_TRUE(direct && selected);
  EXPECT_EQ(selected->pending, direct->pending);
  EXPECT_EQ(horizon_of(selected), horizon_of(direct));
  // The debug level is needed to show that the event for a candidate that cannot be encoded is
  // absent as well, not only the comparison logged at info.
  expect_logged(
      "orvex_codegen::exchange=debug",
      [&] { return select_transfer_widths(3, prefix(8), pending_of(problem, 8), 8).has_value(); },
      [](const std::string& out) { return occurrences(out, "compared ordinary and paired exchange schedules") +
                                              occurrences(out, "exchange candidate is not encodable") ==
                                          0;
      });
}

TEST(SelectTransferWidthsTest, AlternativeErrorsStopBeforeScheduling) {
  // Tile 5 is outside a four-tile topology.
  std::vector<PendingTransfer> pending = pending_of({1, {{5, {0x0}, {{2, 0x100}, {3, 0x100}}, 128, W32}}}, 8);
  auto selected = select_transfer_widths(1, prefix(4), std::move(pending), 8);
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error(), ExchangeLoweringError(ExchangeError::tile(5)));
}

// The decision on two finished candidates, with the horizons adjusted.
struct Candidates {
  LoweringResult<ScheduledPending> ordinary;
  LoweringResult<ScheduledPending> paired;
};

// Both candidates are real schedules of the same phase, and only the reported horizon is
// overwritten. This makes the decision depend on the given numbers; the rest of each schedule does
// not match its horizon, so the tests look at widths and events only.
Candidates candidates_with_horizons(uint32_t ordinary_horizon, uint32_t paired_horizon) {
  Candidates c{optimize_owned_pending(prefix(8), pending_of(paired_wins_phase(), 8), 8),
               optimize_owned_pending(prefix(8), paired_set_of(paired_wins_phase(), 8), 8)};
  c.ordinary->improved.schedule.horizon = ordinary_horizon;
  c.paired->improved.schedule.horizon = paired_horizon;
  return c;
}

TEST(ChooseTransferWidthsTest, PairedOnlyWhenStrictlyShorter) {
  struct Case {
    uint32_t ordinary_horizon;
    uint32_t paired_horizon;
    snapshot::ExchangeItemWidth chosen;
  };
  // A tie keeps the ordinary widths: the paired schedule has to save at least one cycle of the
  // horizon, as 999 against 1000 does.
  const Case kCases[] = {{1000, 1000, W32}, {1000, 999, P64}, {1000, 1001, W32}};
  for (const Case& c : kCases) {
    // New candidates are built for each case because the call below takes them by move.
    Candidates candidates = candidates_with_horizons(c.ordinary_horizon, c.paired_horizon);
    ASSERT_TRUE(candidates.ordinary && candidates.paired);
    auto chosen = choose_transfer_widths(7, 1, std::move(candidates.ordinary), std::move(candidates.paired));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->pending[0].width, c.chosen) << c.ordinary_horizon << " vs " << c.paired_horizon;
  }
  expect_logged(
      "orvex_codegen::exchange=info",
      [] {
        // The comparison is logged for a tie too, with `use_paired` false, and here the horizons
        // are known and can be matched exactly.
        Candidates c = candidates_with_horizons(1000, 1000);
        return choose_transfer_widths(7, 1, std::move(c.ordinary), std::move(c.paired)).has_value();
      },
      [](const std::string& out) {
        return occurrences(out, "\"phase\":7,\"candidates\":1,\"ordinary_horizon\":1000,"
                                "\"paired_horizon\":1000,\"use_paired\":false}") == 1;
      });
}

TEST(ChooseTransferWidthsTest, FailingCandidateFallsBackToTheOther) {
  const ExchangeLoweringError alignment(ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment));
  const ExchangeLoweringError overflow = ExchangeLoweringError::overflow();
  {
    // Only the ordinary candidate is used from here. Its horizon of 1000 wins because the other
    // side is an error, whatever the paired horizon was set to.
    Candidates c = candidates_with_horizons(1000, 500);
    auto chosen = choose_transfer_widths(7, 1, std::move(c.ordinary), tl::unexpected(alignment));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->pending[0].width, W32);
  }
  {
    // The reverse case: the ordinary candidate is replaced by an error, so the paired one is taken
    // although its horizon was set to the larger value.
    Candidates c = candidates_with_horizons(500, 1000);
    auto chosen = choose_transfer_widths(7, 1, tl::unexpected(overflow), std::move(c.paired));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->pending[0].width, P64);
  }
  auto both = choose_transfer_widths(7, 1, tl::unexpected(overflow), tl::unexpected(alignment));
  ASSERT_FALSE(both);
  // When both fail, the caller receives the error of the ordinary candidate; the two errors are
  // chosen to differ so that the check can tell them apart.
  EXPECT_EQ(both.error(), overflow);

  // The paired event is matched to its end, including the error text. The ordinary one below is
  // matched by its message alone.
  const std::string paired_event = "\"message\":\"paired exchange candidate is not encodable\",\"phase\":7,"
                                   "\"error\":\"" + alignment.message() + "\"}";
  const std::string ordinary_event = "\"message\":\"ordinary exchange candidate is not encodable\"";
  expect_logged(
      "orvex_codegen::exchange=debug",
      [&] {
        Candidates c = candidates_with_horizons(1000, 500);
        return choose_transfer_widths(7, 1, std::move(c.ordinary), tl::unexpected(alignment)).has_value();
      },
      [&](const std::string& out) {
        // With one candidate failing there are no two horizons to compare, so the comparison event
        // must be absent.
        return occurrences(out, paired_event) == 1 && occurrences(out, ordinary_event) == 0 &&
               occurrences(out, "compared ordinary and paired") == 0;
      });
  expect_logged(
      "orvex_codegen::exchange=debug",
      [&] { return !choose_transfer_widths(7, 1, tl::unexpected(overflow), tl::unexpected(alignment)); },
      [&](const std::string& out) { return occurrences(out, paired_event) == 1 && occurrences(out, ordinary_event) == 0; });
  expect_logged(
      "orvex_codegen::exchange=debug",
      [&] {
        Candidates c = candidates_with_horizons(500, 1000);
        // Here the paired result succeeds and the ordinary error would otherwise vanish, so it is
        // logged. Looking for "paired exchange" rules out both the paired failure event and the
        // comparison event, as both contain these words.
        return choose_transfer_widths(7, 1, tl::unexpected(overflow), std::move(c.paired)).has_value();
      },
      [&](const std::string& out) { return occurrences(out, ordinary_event) == 1 && occurrences(out, "paired exchange") == 0; });
}

}  // namespace
}  // namespace orvex::codegen
