/*
 * Pins the exact JSON text that snapshot_to_json produces and checks that write_snapshot_json puts
 * the same bytes into a FILE*. One hand-built snapshot serves most tests, and the reader parses
 * its text back to show that nothing is lost on the way.
 */
#include "snapshot/snapshot_writer.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "snapshot/snapshot_reader.h"

namespace orvex::snapshot {
namespace {

// Holds values near the limits: phase 4294967295 and address 0xFFFFFFFC would turn negative in a
// signed 32-bit type. The larger phase comes first, so a writer that sorted phases would be
// noticed.
ExchangeScheduleSnapshot two_phase_snapshot() {
  ExchangeScheduleSnapshot s;
  s.tile_count = 1472;
  ExchangeScheduleProblem first;
  first.phase = 4294967295u;
  first.transfers.push_back({.source = 1471,
                             .source_addresses = {0x80000, 0xFFFFFFFCu},
                             .destinations = {{.tile = 0, .address = 0x100}, {.tile = 1, .address = 0x100}},
                             .words = 4148,
                             .width = ExchangeItemWidth::Paired64});
  first.transfers.push_back({.source = 2, .source_addresses = {4}, .destinations = {{.tile = 3, .address = 0}},
                             .words = 1, .width = ExchangeItemWidth::Word32});
  ExchangeScheduleProblem empty;
  empty.phase = 0;
  s.phases = {first, empty};
  return s;
}

TEST(SnapshotWriterTest, WritesRecordsAsObjectsWithKeysInFieldOrder) {
  // Compact output with one line feed at the end; 0x80000 appears as 524288.
  const std::string expected =
      R"({"schema_version":3,"tile_count":1472,"phases":[)"
      R"({"phase":4294967295,"transfers":[)"
      R"({"source":1471,"source_addresses":[524288,4294967292],)"
      R"("destinations":[{"tile":0,"address":256},{"tile":1,"address":256}],"words":4148,"width":"Paired64"},)"
      R"({"source":2,"source_addresses":[4],"destinations":[{"tile":3,"address":0}],"words":1,"width":"Word32"}]},)"
      R"({"phase":0,"transfers":[]}]})"
      "\n";
  EXPECT_EQ(snapshot_to_json(two_phase_snapshot()), expected);
}

TEST(SnapshotWriterTest, ReadsBackAsTheSameSnapshot) {
  const ExchangeScheduleSnapshot s = two_phase_snapshot();
  const tl::expected<ExchangeScheduleSnapshot, std::string> read = read_snapshot_from_string(snapshot_to_json(s));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, s);
}

TEST(SnapshotWriterTest, EmptySnapshotAndInvalidValuesAreWrittenAsGiven) {
  // The writer does not validate: version 2 and zero tiles are written as they stand.
  ExchangeScheduleSnapshot s;
  s.schema_version = 2;
  s.tile_count = 0;
  EXPECT_EQ(snapshot_to_json(s), "{\"schema_version\":2,\"tile_count\":0,\"phases\":[]}\n");
}

TEST(SnapshotWriterTest, FileOutputMatchesStringOutput) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const ExchangeScheduleSnapshot s = two_phase_snapshot();
  ASSERT_TRUE(write_snapshot_json(s, f));
  std::rewind(f);
  std::string read;
  char chunk[256];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) read.append(chunk, n);
  std::fclose(f);
  EXPECT_EQ(read, snapshot_to_json(s));
}

TEST(SnapshotWriterTest, ReportsAWriteError) {
  std::FILE* f = std::fopen("/dev/full", "w");
  if (f == nullptr) GTEST_SKIP() << "/dev/full is not available";
  // Writes to /dev/full fail when stdio flushes. This text fits into a usual stdio buffer, so
  // write_snapshot_json has to flush before it returns to notice the failure.
  EXPECT_FALSE(write_snapshot_json(two_phase_snapshot(), f));
  std::fclose(f);
}

}  // namespace
}  // namespace orvex::snapshot
