/*
 * Checks how requested phase IDs become positions in a snapshot's phase list, and how a snapshot
 * is cut down to one iteration. The snapshots are built in memory by with_phases, with no
 * transfers unless a test adds them. Selection gives either positions or an error, and both
 * outcomes are compared exactly, message text included.
 */
#include "driver/phase_selection.h"

#include <gtest/gtest.h>

namespace orvex::driver {
namespace {

using snapshot::ExchangeScheduleProblem;
using snapshot::ExchangeScheduleSnapshot;

ExchangeScheduleSnapshot with_phases(std::vector<uint32_t> ids) {
  ExchangeScheduleSnapshot s;
  s.tile_count = 4;
  for (uint32_t id : ids) s.phases.push_back(ExchangeScheduleProblem{id, {}});
  return s;
}

TEST(PhaseSelectionTest, SelectsInSnapshotOrder) {
  // The IDs are unsorted so that IDs, positions and sorted order cannot be confused: asking for 1
  // must give position 3. An empty request selects every phase.
  const ExchangeScheduleSnapshot s = with_phases({5, 3, 9, 1});
  struct Case {
    std::vector<uint32_t> requested;
    std::vector<std::size_t> selected;
  };
  const Case kCases[] = {
      {{}, {0, 1, 2, 3}},
      {{9, 3}, {1, 2}},  // snapshot order, not command-line order
      {{1}, {3}},
  };
  for (const Case& c : kCases) {
    const runtime::FatalResult<std::vector<std::size_t>> got = select_phases(s, c.requested);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.selected);
  }
  EXPECT_EQ(*select_phases(with_phases({}), {}), std::vector<std::size_t>{});
}

TEST(PhaseSelectionTest, FailuresNameTheProblem) {
  const ExchangeScheduleSnapshot s = with_phases({5, 3});
  struct Case {
    std::vector<uint32_t> requested;
    const char* message;
  };
  // 7 is both repeated and missing, so the first row also fixes the order of the checks:
  // duplicates are reported ahead of missing IDs.
  const Case kCases[] = {
      {{7, 7}, "--phase contains a duplicate phase ID"},
      {{5, 5}, "--phase contains a duplicate phase ID"},
      {{9, 4}, "snapshot does not contain phase 4"},  // the smallest missing one
      {{9, 3}, "snapshot does not contain phase 9"},
  };
  for (const Case& c : kCases) {
    const runtime::FatalResult<std::vector<std::size_t>> got = select_phases(s, c.requested);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_TRUE(got.error().causes.empty());
  }
}

TEST(PhaseSelectionTest, FirstIterationOnlyKeepsTheFirstAddress) {
  ExchangeScheduleSnapshot s = with_phases({0, 1});
  // The transfers have three, zero and one source addresses: only the first is cut, and an empty
  // list must stay empty.
  s.phases[0].transfers.push_back({.source = 0, .source_addresses = {16, 32, 48}, .destinations = {{1, 64}}, .words = 2});
  s.phases[0].transfers.push_back({.source = 1, .source_addresses = {}, .destinations = {{2, 64}}, .words = 2});
  s.phases[1].transfers.push_back({.source = 2, .source_addresses = {8}, .destinations = {{3, 64}}, .words = 2});
  keep_first_iteration_only(s);
  EXPECT_EQ(s.phases[0].transfers[0].source_addresses, std::vector<uint32_t>{16});
  EXPECT_TRUE(s.phases[0].transfers[1].source_addresses.empty());
  EXPECT_EQ(s.phases[1].transfers[0].source_addresses, std::vector<uint32_t>{8});
}

}  // namespace
}  // namespace orvex::driver
