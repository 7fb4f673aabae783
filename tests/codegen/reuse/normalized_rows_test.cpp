#include "codegen/reuse/normalized_rows.h"

#include <gtest/gtest.h>

#include "codegen/publish/physical_phase.h"

namespace orvex::codegen {
namespace {

TEST(NormalizedRowsTest, ClearsAddressesAndFillsInactiveTiles) {
  exchange::FinishedPhasePrograms finished;
  // Tile 0 sends explicitly from an address, tile 1 does nothing, tile 2
  // receives into a pointer.
  finished.programs = {std::vector<uint32_t>{0x7fe3fff9, 0x43a00000},
                       std::nullopt,
                       std::vector<uint32_t>{0x6013ffff, 0x43a00000}};
  finished.horizons = {10, 0, 12};
  finished.horizon = 12;
  const NormalizedRows expected = {{0x7fe00001, 0x43a00000}, {kInactiveTileProgramWord}, {0x60100000, 0x43a00000}};
  EXPECT_EQ(normalize_finished_programs(finished), expected);

  // Programs that differ only in their addresses normalise alike.
  exchange::FinishedPhasePrograms moved = finished;
  (*moved.programs[0])[0] = 0x7fe00009;
  (*moved.programs[2])[0] = 0x60100010;
  EXPECT_EQ(normalize_finished_programs(moved), expected);

  // A different send length or an extra instruction does not.
  exchange::FinishedPhasePrograms longer = finished;
  (*longer.programs[0])[0] = 0x7fc3fff9;
  EXPECT_NE(normalize_finished_programs(longer), expected);
  exchange::FinishedPhasePrograms more = finished;
  more.programs[1] = std::vector<uint32_t>{0x43a00000, 0};
  EXPECT_NE(normalize_finished_programs(more), expected);
}

TEST(NormalizedRowsTest, NoTilesNoRows) {
  EXPECT_TRUE(normalize_finished_programs(exchange::FinishedPhasePrograms{}).empty());
}

}  // namespace
}  // namespace orvex::codegen
