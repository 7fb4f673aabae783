/*
 * Checks validate_exchange_schedule against small hand-built phases whose cycles and addresses can
 * be followed on paper. Most tests start from the matching pair problem() and valid_phase(),
 * change one or both, and compare the text that failure() returns, which is "pass" for an accepted
 * phase. Because the validator reports a single error, the expected texts also fix which check
 * comes first when a change breaks several rules. Problem and phase must be edited together
 * wherever an earlier check would otherwise reject the change. The later tests cover filing order,
 * multicast destinations and memory conflicts among many activities.
 */
#include "codegen/publish/schedule_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "exchange/instruction_words.h"

namespace orvex::codegen {
namespace {

using Kind = ExchangeActivityKind;
using Width = snapshot::ExchangeItemWidth;

// Four tiles: transfer 0 sends 4 words from tile 0 to tile 1; transfer 1 is a
// paired send of 8 words from tile 2 (partner 3) to tile 0.
snapshot::ExchangeScheduleProblem problem() {
  snapshot::ExchangeScheduleProblem p;
  p.phase = 8;
  p.transfers.push_back({0, {0x1000}, {{1, 0x100}}, 4, Width::Word32});
  // Paired64 is what makes tile 3 the partner of source tile 2; the transfer has no field set here
  // that names it.
  p.transfers.push_back({2, {0x3000}, {{0, 0x2000}}, 8, Width::Paired64});
  return p;
}

// The program is one delay spanning the whole horizon, then the inactive word. It holds no send or
// receive instructions, which is enough here because these tests rely on it only for its decoded
// horizon.
std::vector<uint32_t> program_of(uint32_t horizon) {
  if (horizon == 0) return {kInactiveTileProgramWord};
  return {exchange::delay_word(horizon), kInactiveTileProgramWord};
}

// The kind comes second here but near the end of the struct, so the arguments are reordered on the
// way. The fixed 1 fills the field between words and kind. Intervals are half-open: the bus is
// held during [start, end), the memory during [start, memory_end).
ExchangeActivity activity(uint32_t transfer, Kind kind, uint32_t start, uint32_t end, uint32_t memory_end,
                          uint32_t address, uint32_t words, Width width = Width::Word32) {
  return ExchangeActivity{transfer, start, end, memory_end, address, words, 1, kind, width};
}

PhysicalExchangePhase valid_phase() {
  PhysicalExchangePhase phase;
  phase.phase = 8;
  // The validator is run for five tiles; tile 4 takes part in no transfer and stays idle with
  // horizon 0. The other horizons leave a few cycles after the tile's last memory_end, for example
  // 50 against 45 on tile 0.
  phase.tile_horizons = {50, 30, 45, 45, 0};
  for (uint32_t h : phase.tile_horizons) {
    phase.programs.push_back(program_of(h));
    phase.active.push_back(h != 0);
  }
  phase.incoming_bases = {0, 0, 0, 0, 0};
  // Tile 3 repeats the interval, address and word count of tile 2's send, as the partner whose
  // transmitter is borrowed. On tile 0 the memory intervals [10, 25) and [30, 45) stay apart.
  phase.activities = {
      {activity(0, Kind::Send, 10, 20, 25, 0x1000, 4),
       activity(1, Kind::Receive, 30, 40, 45, 0x2000, 8, Width::Paired64)},
      {activity(0, Kind::Receive, 15, 22, 25, 0x100, 4)},
      {activity(1, Kind::Send, 28, 38, 40, 0x3000, 8, Width::Paired64)},
      {activity(1, Kind::PartnerBusy, 28, 38, 40, 0x3000, 8, Width::Paired64)},
      {},
  };
  phase.repeat_patches.resize(5);
  // Must equal the largest tile horizon, here that of tile 0.
  phase.horizon = 50;
  return phase;
}

std::string failure(const snapshot::ExchangeScheduleProblem& p, const PhysicalExchangePhase& phase) {
  auto result = validate_exchange_schedule(5, p, phase);
  if (result) return "pass";
  // An error of another kind is formatted whole, so an unexpected kind shows up in the mismatch
  // instead of only its bare text.
  if (result.error().kind() != ExchangeLoweringError::Kind::Invariant) return fmt::format("{}", result.error());
  return result.error().text();
}

TEST(ValidateExchangeScheduleTest, ConsistentPhasePasses) {
  // The baseline for the cases below: if it failed, their errors could no longer be put down to
  // the change each one makes.
  EXPECT_EQ(failure(problem(), valid_phase()), "pass");
}

TEST(ValidateExchangeScheduleTest, EachBrokenInvariantIsNamed) {
  struct Case {
    const char* name;
    // The problem is passed too, since some cases need an extra or altered transfer for the
    // changed activity to match.
    std::function<void(snapshot::ExchangeScheduleProblem&, PhysicalExchangePhase&)> change;
    std::string text;
  };
  // Each text belongs to the first check that fails. Transfer 2 is missing because the base
  // problem has only transfers 0 and 1, and a memory_end of 31 is one cycle past tile 1's horizon
  // of 30.
  const Case kCases[] = {
      {"phase id", [](auto&, auto& ph) { ph.phase = 7; }, "phase id 7 differs from snapshot phase 8"},
      {"phase id wins over shapes",
       [](auto&, auto& ph) {
         // Two faults at once: the id is reported, so it is compared before the array sizes.
         ph.phase = 7;
         ph.active.clear();
       },
       "phase id 7 differs from snapshot phase 8"},
      {"activities short", [](auto&, auto& ph) { ph.activities.pop_back(); },
       "phase 8 has 4 activities entries for 5 tiles"},
      {"incoming bases long", [](auto&, auto& ph) { ph.incoming_bases.push_back(0); },
       "phase 8 has 6 incoming bases entries for 5 tiles"},
      {"repeat patches", [](auto&, auto& ph) { ph.repeat_patches[2].push_back({{1}, 2}); },
       "standalone phase 8 unexpectedly contains repeat patches"},
      {"horizon", [](auto&, auto& ph) { ph.horizon = 51; }, "phase 8 horizon 51 differs from maximum tile horizon 50"},
      {"corrupted program word", [](auto&, auto& ph) { ph.programs[1][0] = exchange::delay_word(29); },
       "phase 8 tile 1 decoded horizon 29 differs from 30"},
      {"inactive with activities", [](auto&, auto& ph) { ph.active[1] = false; },
       "phase 8 tile 1 has inconsistent active state"},
      {"idle partner must be active",
       [](auto&, auto& ph) {
         // Tile 3 keeps its horizon of 45, so clearing both the activities and the flag still
         // leaves the three in disagreement.
         ph.activities[3].clear();
         ph.active[3] = false;
       },
       "phase 8 tile 3 has inconsistent active state"},
      {"active without horizon",
       [](auto&, auto& ph) { ph.active[4] = true; },
       "phase 8 tile 4 has inconsistent active state"},
      {"interval past memory end", [](auto&, auto& ph) { ph.activities[1][0].end = 26; },
       "phase 8 tile 1 transfer 0 has invalid cycle interval"},
      {"interval past tile horizon", [](auto&, auto& ph) { ph.activities[1][0].memory_end = 31; },
       "phase 8 tile 1 transfer 0 has invalid cycle interval"},
      {"missing transfer", [](auto&, auto& ph) { ph.activities[1][0].transfer = 2; },
       "phase 8 tile 1 references missing transfer 2"},
      {"word count", [](auto&, auto& ph) { ph.activities[1][0].words = 5; },
       "phase 8 tile 1 transfer 0 has wrong word count"},
      {"send from the wrong address", [](auto&, auto& ph) { ph.activities[0][0].address = 0x1004; },
       "phase 8 transfer 0 has a mismatched send activity"},
      {"partner busy on a plain transfer",
       [](auto&, auto& ph) { ph.activities[3][0] = activity(0, Kind::PartnerBusy, 28, 38, 40, 0x1000, 4); },
       "phase 8 transfer 0 has a mismatched partner-busy activity"},
      {"receive at the wrong address", [](auto&, auto& ph) { ph.activities[1][0].address = 0x104; },
       "phase 8 transfer 0 has an unexpected receive activity on tile 1"},
      {"overlapping sends",
       [](auto&, auto& ph) {
         // Cycle 19 falls in the first send's [10, 20). This also duplicates transfer 0's send,
         // yet the bus conflict is reported, so it is checked before the sends are counted; "a
         // second send" starts at 20 and reaches the count.
         ph.activities[0].push_back(activity(0, Kind::Send, 19, 22, 25, 0x1000, 4));
       },
       "phase 8 tile 0 has overlapping Send bus intervals"},
      {"overlapping receives",
       [](auto&, auto& ph) {
         // Starts at 39, one cycle before the existing receive [30, 40) ends.
         ph.activities[0].push_back(activity(1, Kind::Receive, 39, 42, 45, 0x2000, 8, Width::Paired64));
       },
       "phase 8 tile 0 has overlapping Receive bus intervals"},
      {"send and receive in one SRAM element",
       [](auto& p, auto& ph) {
         // Disjoint bytes, same element, memory intervals [10, 25) and [24, 45) overlap.
         p.transfers[1].destinations[0].address = 0x1040;
         // The activity takes the same new address as the destination in the problem; otherwise
         // the receive would be rejected as unexpected before memory is compared.
         ph.activities[0][1] = activity(1, Kind::Receive, 24, 40, 45, 0x1040, 8, Width::Paired64);
       },
       "phase 8 tile 0 overlaps send/receive access to one SRAM element"},
      {"borrowed transmitter used locally",
       [](auto& p, auto& ph) {
         p.transfers.push_back({3, {0x5000}, {{4, 0x100}}, 8, Width::Word32});
         // Tile 3 lends its transmitter during [28, 38), and this send of its own starts at 37.
         // The new transfer gives the send something to match; its receive on tile 4 is left out,
         // but the overlap is found first.
         ph.activities[3].push_back(activity(2, Kind::Send, 37, 39, 40, 0x5000, 8));
       },
       "phase 8 tile 3 overlaps borrowed and local transmit intervals"},
      {"borrowed transmitter still busy with an earlier local send",
       [](auto& p, auto& ph) {
         p.transfers.push_back({3, {0x5000}, {{4, 0x100}}, 8, Width::Word32});
         // The mirrored case: the local send [0, 29) runs into the borrowed interval at cycle 28.
         // It is inserted at the front to keep the activities in time order.
         ph.activities[3].insert(ph.activities[3].begin(), activity(2, Kind::Send, 0, 29, 29, 0x5000, 8));
       },
       "phase 8 tile 3 overlaps borrowed and local transmit intervals"},
      {"a second send", [](auto&, auto& ph) { ph.activities[0].push_back(activity(0, Kind::Send, 20, 22, 25, 0x1000, 4)); },
       "phase 8 transfer 0 has 2 send activities"},
      {"missing receive",
       [](auto& p, auto&) { p.transfers[0].destinations.push_back({2, 0x100}); },
       "phase 8 transfer 0 does not have exactly one activity per destination"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    snapshot::ExchangeScheduleProblem p = problem();
    // Fresh copies for each case, so changes do not add up.
    PhysicalExchangePhase phase = valid_phase();
    c.change(p, phase);
    EXPECT_EQ(failure(p, phase), c.text);
  }
}

TEST(ValidateExchangeScheduleTest, BusIntervalsMayTouch) {
  snapshot::ExchangeScheduleProblem p = problem();
  PhysicalExchangePhase phase = valid_phase();
  p.transfers.push_back({0, {0x8000}, {{1, 0x8000}}, 4, Width::Word32});
  // The send starts at 20, exactly when tile 0's first send ends, and the receive below starts at
  // 22, when tile 1's first receive ends. Half-open intervals make both legal. The memory interval
  // [20, 31) does overlap that of the receive starting at 30, which is allowed because the
  // addresses lie in different SRAM elements.
  phase.activities[0].push_back(activity(2, Kind::Send, 20, 30, 31, 0x8000, 4));
  phase.activities[1].push_back(activity(2, Kind::Receive, 22, 30, 30, 0x8000, 4));
  EXPECT_EQ(failure(p, phase), "pass");
}

// Tile 0 sends extra transfers to tile 4 in the intervals given, filed in
// that order after its first send [10, 20); tile 4 receives each in the same
// interval. Filing order is mostly time order, but nothing requires it: an
// overlap must be found whatever the order, and none invented.
TEST(ValidateExchangeScheduleTest, BusOverlapsFoundInAnyFilingOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> sends;
    std::string text;
  };
  // In the equal-starts case the empty interval [22, 22) begins together with [22, 24) and must
  // not be taken for an overlap. In "overlap only in time order" no two neighbours in the list
  // overlap; the conflict between [22, 35) and [30, 33) appears once they are compared by start.
  const Case kCases[] = {
      {"in time order, touching", {{20, 25}, {25, 30}}, "pass"},
      {"out of time order, apart", {{30, 35}, {20, 25}}, "pass"},
      {"out of time order, apart, among equal starts", {{30, 35}, {20, 22}, {22, 22}, {22, 24}}, "pass"},
      {"overlap between neighbours", {{20, 25}, {24, 30}}, "phase 8 tile 0 has overlapping Send bus intervals"},
      {"overlap seen before the order breaks", {{20, 25}, {24, 30}, {21, 22}},
       "phase 8 tile 0 has overlapping Send bus intervals"},
      {"overlap only in time order", {{22, 35}, {40, 45}, {30, 33}},
       "phase 8 tile 0 has overlapping Send bus intervals"},
      {"overlap with the first send, filed last", {{30, 35}, {19, 21}},
       "phase 8 tile 0 has overlapping Send bus intervals"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    snapshot::ExchangeScheduleProblem p = problem();
    PhysicalExchangePhase phase = valid_phase();
    // Tile 4 is idle in valid_phase, so horizon, program and flag have to be raised together. 50
    // keeps the phase horizon unchanged.
    phase.tile_horizons[4] = 50;
    phase.programs[4] = program_of(50);
    phase.active[4] = true;
    for (const auto& [start, end] : c.sends) {
      // Read before the push, so it is the index the new transfer will get. The first one is
      // transfer 2 at 0x8200, and the differing addresses stay clear of the receive at 0x2000.
      const auto transfer = static_cast<uint32_t>(p.transfers.size());
      const uint32_t address = 0x8000 + 0x100 * transfer;
      p.transfers.push_back({0, {address}, {{4, address}}, 4, Width::Word32});
      phase.activities[0].push_back(activity(transfer, Kind::Send, start, end, end, address, 4));
      // An overlap among the sends is repeated on tile 4's receive bus; tile 0 is named because
      // the tiles are checked in ascending order.
      phase.activities[4].push_back(activity(transfer, Kind::Receive, start, end, end, address, 4));
    }
    EXPECT_EQ(failure(p, phase), c.text);
  }
}

// Transfer 2 multicasts from tile 4 to tiles 2, 1 and 3, listed in that
// order; the tiles are checked in ascending order, so the receives are found
// out of list order, tile 2's only after passing the end of the list.
TEST(ValidateExchangeScheduleTest, MulticastReceivesMatchTheirDestinations) {
  struct Case {
    const char* name;
    std::function<void(PhysicalExchangePhase&)> change;
    std::string text;
  };
  // The repeated receive on tile 2 uses cycles [40, 42), clear of the first one at [0, 10), so
  // only the count can object. In the last case 0x9300 is a valid address, but tile 3's: tile and
  // address must match as a pair.
  const Case kCases[] = {
      {"destinations out of tile order", [](auto&) {}, "pass"},
      {"a destination received twice",
       [](auto& ph) { ph.activities[2].push_back(activity(2, Kind::Receive, 40, 42, 42, 0x9200, 4)); },
       "phase 8 transfer 2 does not have exactly one activity per destination"},
      {"a destination not received", [](auto& ph) { ph.activities[3].pop_back(); },
       "phase 8 transfer 2 does not have exactly one activity per destination"},
      {"no destination received",
       [](auto& ph) {
         // The multicast receives are filed last on their tiles, so pop_back removes exactly those
         // and leaves the base activities in place.
         for (uint16_t tile : {1, 2, 3}) ph.activities[tile].pop_back();
       },
       "phase 8 transfer 2 does not have exactly one activity per destination"},
      {"received at another destination's address", [](auto& ph) { ph.activities[1].back().address = 0x9300; },
       "phase 8 transfer 2 has an unexpected receive activity on tile 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    snapshot::ExchangeScheduleProblem p = problem();
    p.transfers.push_back({4, {0x9000}, {{2, 0x9200}, {1, 0x9100}, {3, 0x9300}}, 4, Width::Word32});
    PhysicalExchangePhase phase = valid_phase();
    phase.tile_horizons[4] = 50;
    phase.programs[4] = program_of(50);
    phase.active[4] = true;
    phase.activities[4].push_back(activity(2, Kind::Send, 0, 8, 10, 0x9000, 4));
    for (uint16_t tile : {1, 2, 3}) {
      // The address formula agrees with the destination list, for example 0x9200 for tile 2.
      // Cycles [0, 10) lie before the existing activities of tiles 1 to 3, which start at 15 or
      // later.
      phase.activities[tile].push_back(activity(2, Kind::Receive, 0, 10, 10, 0x9000 + 0x100 * tile, 4));
    }
    c.change(phase);
    EXPECT_EQ(failure(p, phase), c.text);
  }
}

// Two tiles trading 200 transfers: tile 0 sends transfer k (k < 100) from
// 0x1000 to tile 1 and receives transfer 100 + k at 0x2000, in the same SRAM
// element, alternately in time so that no memory intervals overlap; tile 1
// uses other elements. One activity at a time is then stretched so that it
// holds its memory longer.
TEST(ValidateExchangeScheduleTest, MemoryOverlapAmongManyActivities) {
  constexpr uint32_t kRounds = 100;
  const auto phase_of = [&](snapshot::ExchangeScheduleProblem& p) {
    p.phase = 8;
    PhysicalExchangePhase phase;
    phase.phase = 8;
    phase.activities.resize(2);
    // On tile 0, round k holds memory for the send during [10k, 10k + 5) and for the receive
    // during [10k + 6, 10k + 10); for k = 3 that is [30, 35) and [36, 40).
    for (uint32_t k = 0; k < kRounds; ++k) {
      p.transfers.push_back({0, {0x1000}, {{1, 0x8000}}, 4, Width::Word32});
      phase.activities[0].push_back(activity(k, Kind::Send, 10 * k, 10 * k + 4, 10 * k + 5, 0x1000, 4));
      phase.activities[1].push_back(activity(k, Kind::Receive, 10 * k + 1, 10 * k + 5, 10 * k + 5, 0x8000, 4));
    }
    // A second loop rather than one shared body, so that on tile 0 an activity's position equals
    // its transfer index; receive_at and send_from depend on this.
    for (uint32_t k = 0; k < kRounds; ++k) {
      p.transfers.push_back({1, {0x10000}, {{0, 0x2000}}, 3, Width::Word32});
      phase.activities[1].push_back(activity(kRounds + k, Kind::Send, 10 * k + 5, 10 * k + 8, 10 * k + 8, 0x10000, 3));
      phase.activities[0].push_back(activity(kRounds + k, Kind::Receive, 10 * k + 6, 10 * k + 9, 10 * k + 10, 0x2000, 3));
    }
    // The last memory_end on tile 0 is 1000, so its horizon of 1100 leaves room for stretched
    // activities. The phase horizon below must equal this larger value.
    phase.tile_horizons = {10 * kRounds + 100, 10 * kRounds};
    for (uint32_t h : phase.tile_horizons) {
      phase.programs.push_back(program_of(h));
      phase.active.push_back(true);
    }
    phase.incoming_bases = {0, 0};
    phase.repeat_patches.resize(2);
    phase.horizon = 10 * kRounds + 100;
    return phase;
  };
  struct Case {
    const char* name;
    std::function<void(snapshot::ExchangeScheduleProblem&, PhysicalExchangePhase&)> change;
    std::string text;
  };
  const std::string conflict = "phase 8 tile 0 overlaps send/receive access to one SRAM element";
  // Receive 100 + k on tile 0 is activity 100 + k there; send k is activity k.
  const auto receive_at = [](auto& p, auto& ph, uint32_t k, uint32_t address, uint32_t memory_end) {
    // The problem and the activity get the same address, otherwise the receive would no longer
    // match its destination. Only memory_end is stretched; the bus interval stays as built.
    p.transfers[kRounds + k].destinations[0].address = address;
    ph.activities[0][kRounds + k].address = address;
    ph.activities[0][kRounds + k].memory_end = memory_end;
  };
  const auto send_from = [](auto& p, auto& ph, uint32_t k, uint32_t address) {
    // Moves the send in the problem and in the phase alike and leaves its cycles alone.
    p.transfers[k].source_addresses = {address};
    ph.activities[0][k].address = address;
  };
  const Case kCases[] = {
      {"as built", [](auto&, auto&) {}, "pass"},
      {"an early receive holds its memory into a much later send from its element",
       [&](auto& p, auto& ph) {
         // Receive 3 holds memory during [36, 901) and send 90 starts at 900, so they share one
         // cycle. The sends in between stay at 0x1000, in another element, so a search that looks
         // only at nearby activities would miss the conflict.
         receive_at(p, ph, 3, 0x44000, 901);
         send_from(p, ph, 90, 0x44000);
       },
       conflict},
      {"an early receive holds its memory until a much later send from its element starts",
       [&](auto& p, auto& ph) {
         // Ending at 900, the interval merely touches the start of send 90.
         receive_at(p, ph, 3, 0x44000, 900);
         send_from(p, ph, 90, 0x44000);
       },
       "pass"},
      {"an early receive holds its memory into a send three rounds later from its element",
       [&](auto& p, auto& ph) {
         // The same pair of cases at short range: receive 2 holds [26, 51) and send 5 starts at
         // 50.
         receive_at(p, ph, 2, 0x44000, 51);
         send_from(p, ph, 5, 0x44000);
       },
       conflict},
      {"an early receive holds its memory until a send three rounds later from its element starts",
       [&](auto& p, auto& ph) {
         receive_at(p, ph, 2, 0x44000, 50);
         send_from(p, ph, 5, 0x44000);
       },
       "pass"},
      {"an early receive holds its memory into much later sends from other elements",
       [&](auto& p, auto& ph) { receive_at(p, ph, 3, 0x44000, 901); }, "pass"},
      {"a send holds its memory into the next receive",
       [](auto&, auto& ph) { ph.activities[0][60].memory_end = 607; }, conflict},
      {"a send holds its memory until the next receive starts",
       [](auto&, auto& ph) { ph.activities[0][60].memory_end = 606; }, "pass"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    snapshot::ExchangeScheduleProblem p;
    PhysicalExchangePhase phase = phase_of(p);
    c.change(p, phase);
    // Called directly because failure() fixes the tile count at five and this phase has two.
    auto result = validate_exchange_schedule(2, p, phase);
    EXPECT_EQ(result ? std::string("pass") : result.error().text(), c.text);
    // The outcome does not depend on the order in which a tile's activities
    // are filed.
    for (std::vector<ExchangeActivity>& activities : phase.activities) std::reverse(activities.begin(), activities.end());
    auto reversed = validate_exchange_schedule(2, p, phase);
    // Reversal comes after the change has been applied, since the helpers find activities by
    // position. The same text is expected because the messages name no position.
    EXPECT_EQ(reversed ? std::string("pass") : reversed.error().text(), c.text) << "filed in reverse";
  }
}

TEST(ValidateExchangeScheduleTest, PairedTransferCounts) {
  // A paired transfer without its partner-busy activity, and a plain one with.
  snapshot::ExchangeScheduleProblem p = problem();
  PhysicalExchangePhase phase = valid_phase();
  phase.activities[3].clear();
  // Without its partner-busy activity tile 3 would be empty and fail the active-state check first.
  // A receive of transfer 0 takes its place, and the destination added below makes that receive
  // legitimate, so the missing partner activity is the one fault left.
  phase.activities[3].push_back(activity(0, Kind::Receive, 22, 24, 25, 0x100, 4));
  p.transfers[0].destinations.push_back({3, 0x100});
  EXPECT_EQ(failure(p, phase), "phase 8 transfer 1 has 0 partner-busy activities, expected 1");
}

}  // namespace
}  // namespace orvex::codegen
