/*
 * Checks the trace JSON by parsing it back and comparing it with the sample run it was made from.
 * The tests cover the slices drawn for a range, the naming of tracks and of the process, the
 * arguments of one event, and the metadata block. The expected numbers are worked out by hand from
 * the sample, so a change to sample_run() has to be carried over here.
 */
#include "trace/trace_json.h"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "codegen/publish/row_fingerprint.h"
#include "trace_fixture.h"
#include "trace_reading.h"

namespace orvex::trace {
namespace {

using testing::expected_activities;
using testing::parse_trace;
using testing::ParsedTrace;

class TraceJsonTest : public ::testing::Test {
 protected:
  // Holds the address of run_, so the subject must not outlive the fixture.
  TraceSubject subject(TileRange range) const { return {&run_, physical_, range, 3, false}; }

  codegen::ExchangeRunResult run_ = testing::sample_run();
  std::vector<uint16_t> physical_ = testing::q940_physical_ids(5);
};

TEST_F(TraceJsonTest, EveryActivityInRangeAppearsExactlyOnce) {
  // Besides the full range this takes two middle tiles, the idle tile 4 alone, and the first tile
  // alone.
  for (const TileRange range : {TileRange{0, 4}, TileRange{2, 3}, TileRange{4, 4}, TileRange{0, 0}}) {
    const ParsedTrace t = parse_trace(trace_json(subject(range)));
    EXPECT_EQ(t.activities, expected_activities(run_.phase, range, false)) << range.first << ":" << range.last;
    EXPECT_EQ(t.tails, expected_activities(run_.phase, range, true)) << range.first << ":" << range.last;
    for (const auto& [tid, tile] : t.tile_of_tid) EXPECT_TRUE(range.contains(tile)) << tile;
    EXPECT_FALSE(testing::has_crossing_slices(t));
  }
}

TEST_F(TraceJsonTest, TracksAreNamedByLogicalAndPhysicalTile) {
  const ParsedTrace t = parse_trace(trace_json(subject({0, 4})));
  // Tile 2's receive and send overlap, so it has a second lane.
  const std::map<unsigned, std::string> expected = {
      {0, "tile 0 (physical 0)"},         {1, "tile 1 (physical 2)"},  {2, "tile 2 (physical 64)"},
      {3, "tile 2 (physical 64) lane 2"}, {4, "tile 3 (physical 66)"}, {5, "tile 4 (physical 128)"},
  };
  // Track numbers count lanes, not tiles: tile 2 uses 2 and 3, which moves tile 3 to track 4. The
  // idle tile 4 still gets a track.
  EXPECT_EQ(t.thread_names, expected);
}

TEST_F(TraceJsonTest, EventArgumentsDescribeTheTransfer) {
  // Tile 1 has a single activity and no memory tail, as both its end and its memory end are 60, so
  // the checks in the loop fit each complete event.
  const ParsedTrace t = parse_trace(trace_json(subject({1, 1})));
  bool found = false;
  for (const rapidjson::Value& e : t.document["traceEvents"].GetArray()) {
    if (std::string(e["ph"].GetString()) != "X") continue;
    found = true;
    EXPECT_STREQ(e["name"].GetString(), "PartnerBusy #0");
    EXPECT_EQ(e["ts"].GetUint(), 10u);
    // A duration and not an end time: 60 - 10 = 50.
    EXPECT_EQ(e["dur"].GetUint(), 50u);
    const rapidjson::Value& args = e["args"];
    EXPECT_EQ(args["transfer"].GetUint(), 0u);
    EXPECT_EQ(args["words"].GetUint(), 64u);
    EXPECT_STREQ(args["width"].GetString(), "Paired64");
    EXPECT_STREQ(args["address"].GetString(), "0x00008000");
    EXPECT_EQ(args["destinationCount"].GetUint(), 2u);
    EXPECT_EQ(args["memoryEnd"].GetUint(), 60u);
  }
  // Without this the test would pass on a trace that has no complete events.
  EXPECT_TRUE(found);
}

TEST_F(TraceJsonTest, MetadataCarriesTheRunAndTheFingerprint) {
  const ParsedTrace t = parse_trace(trace_json(subject({2, 3})));
  const rapidjson::Value& m = t.document["otherData"];
  EXPECT_EQ(m["phase"].GetUint(), 17u);
  EXPECT_EQ(m["tileCount"].GetUint(), 5u);
  EXPECT_STREQ(m["tiles"].GetString(), "2:3");
  EXPECT_EQ(m["transfers"].GetUint(), 3u);
  // Counts only the chosen range, two on tile 2 and three on tile 3, without tails. The tile and
  // transfer counts above stay those of the whole phase.
  EXPECT_EQ(m["activities"].GetUint(), 5u);
  EXPECT_FALSE(m["selectWidths"].GetBool());
  EXPECT_EQ(m["horizonCycles"].GetUint(), 120u);
  EXPECT_EQ(m["initialHorizonCycles"].GetUint(), 150u);
  EXPECT_EQ(m["endpointLowerBoundCycles"].GetUint(), 90u);
  EXPECT_EQ(m["lowerBoundGapCycles"].GetUint(), 30u);
  EXPECT_EQ(m["neighborhoodImprovements"].GetUint64(), 3u);
  EXPECT_FALSE(m["reused"].GetBool());
  // The fingerprint covers every tile's program, not only the drawn ones.
  EXPECT_EQ(m["rowFingerprint"].GetString(), fmt::format("{:016x}", codegen::row_fingerprint(run_.phase.programs)));
}

TEST_F(TraceJsonTest, ProcessIsNamedAfterThePhase) {
  const ParsedTrace t = parse_trace(trace_json(subject({0, 0})));
  // The process name has to be the very first event, even before the track names.
  const rapidjson::Value& first = t.document["traceEvents"][0];
  EXPECT_STREQ(first["name"].GetString(), "process_name");
  EXPECT_STREQ(first["args"]["name"].GetString(), "exchange phase 17");
}

TEST_F(TraceJsonTest, OutputIsDeterministic) { EXPECT_EQ(trace_json(subject({0, 4})), trace_json(subject({0, 4}))); }

}  // namespace
}  // namespace orvex::trace
