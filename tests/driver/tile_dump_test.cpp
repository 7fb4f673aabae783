/*
 * Checks dump_tile by handing it a small hand-built exchange phase and a writer that records
 * lines, then comparing the recorded lines with literal text. A successful dump passes the tile's
 * activity lines, a header line and the decoded program text to the writer, in that order. The
 * failure tests compare the error message and also require that the writer received nothing, so a
 * failed dump must not leave partial output behind.
 */
#include "driver/tile_dump.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::driver {
namespace {

using codegen::ExchangeActivity;
using codegen::ExchangeActivityKind;

struct Collected {
  std::vector<std::string> lines;
  // The callback captures this, so the Collected object must stay in place for as long as the
  // writer is in use. It copies the view into a string because the text behind the view may be
  // gone after the call.
  LineWriter writer() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// Tile 0 is left without activities and tile 1 gets three, one of each kind tested here. Both
// tiles hold the same one-word program, which decodes to a single Return.
codegen::PhysicalExchangePhase two_tiles() {
  codegen::PhysicalExchangePhase p;
  p.phase = 3;
  p.programs = {{codegen::kInactiveTileProgramWord}, {codegen::kInactiveTileProgramWord}};
  p.activities.resize(2);
  p.activities[1].push_back(ExchangeActivity{.transfer = 0, .start = 10, .end = 20, .memory_end = 21,
                                             .address = 0x4a0, .words = 8, .kind = ExchangeActivityKind::Send});
  p.activities[1].push_back(ExchangeActivity{.transfer = 2, .start = 30, .end = 34, .memory_end = 34,
                                             .address = 0, .words = 1, .kind = ExchangeActivityKind::Receive});
  p.activities[1].push_back(ExchangeActivity{.transfer = 5, .start = 40, .end = 48, .memory_end = 50,
                                             .address = 0xfffffff0, .words = 16,
                                             .kind = ExchangeActivityKind::PartnerBusy});
  return p;
}

TEST(TileDumpTest, ActivityLinesThenTheDecodedProgramAndAnEmptyLine) {
  Collected out;
  ASSERT_TRUE(dump_tile(two_tiles(), 1, out.writer()).has_value());
  const std::vector<std::string> expected = {
      "phase=3 logicalTile=1 transfer=0 Send cycles=10..20 memoryEnd=21 address=0x4a0 words=8",
      "phase=3 logicalTile=1 transfer=2 Receive cycles=30..34 memoryEnd=34 address=0x0 words=1",
      "phase=3 logicalTile=1 transfer=5 PartnerBusy cycles=40..48 memoryEnd=50 address=0xfffffff0 words=16",
      "phase=3 logicalTile=1",
      // The rendered program ends its one instruction line with a line break;
      // the writer adds the line break that leaves an empty line.
      "word+0 cycles=0..0 Return\n",
  };
  EXPECT_EQ(out.lines, expected);
}

TEST(TileDumpTest, TileWithoutActivitiesPrintsOnlyItsProgram) {
  Collected out;
  ASSERT_TRUE(dump_tile(two_tiles(), 0, out.writer()).has_value());
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[0], "phase=3 logicalTile=0");
}

TEST(TileDumpTest, TileBeyondEitherListIsOutOfRange) {
  codegen::PhysicalExchangePhase fewer_activities = two_tiles();
  fewer_activities.activities.resize(1);
  struct Case {
    codegen::PhysicalExchangePhase phase;
    std::size_t tile;
  };
  // Indices 2 and 99 lie beyond both lists. In the last case tile 1 still has a program but no
  // activity list, so a bounds check on programs alone would let it through.
  const Case kCases[] = {{two_tiles(), 2}, {two_tiles(), 99}, {fewer_activities, 1}};
  for (const Case& c : kCases) {
    Collected out;
    const runtime::FatalResult<void> dumped = dump_tile(c.phase, c.tile, out.writer());
    ASSERT_FALSE(dumped.has_value());
    EXPECT_EQ(dumped.error().message, "logical tile " + std::to_string(c.tile) + " is out of range");
    EXPECT_TRUE(out.lines.empty());
  }
}

TEST(TileDumpTest, UndecodableProgramFailsWithTheDecoderError) {
  codegen::PhysicalExchangePhase p = two_tiles();
  // A lone first word of a SENDPICP pair cannot be decoded.
  p.programs[0] = {0xf0000000};
  Collected out;
  const runtime::FatalResult<void> dumped = dump_tile(p, 0, out.writer());
  ASSERT_FALSE(dumped.has_value()) << (out.lines.empty() ? "" : out.lines.back());
  EXPECT_NE(dumped.error().message.find("truncated SENDPICP payload"), std::string::npos) << dumped.error().message;
  // Tile 0 has no activities, so a line here could only be the header or program text. The decode
  // therefore has to succeed before the header is written.
  EXPECT_TRUE(out.lines.empty());
}

}  // namespace
}  // namespace orvex::driver
