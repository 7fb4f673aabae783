// A corpus split over GNU parallel, two shards at once, gathered into one
// directory: it passes the golden check against the unsharded run, and
// orvex-compare finds no change in any exact field. GNU parallel is
// installed by scripts/install-deps, so this runs wherever the suite does.
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "corpus_fixture.h"

namespace orvex::corpus {
namespace {

using testing_support::generate_corpus;
using testing_support::last_line;
using testing_support::run_shell;
using testing_support::work_directory;
namespace fs = std::filesystem;

TEST(ParallelShardsTest, GatheredShardsMatchTheUnshardedBaseline) {
  const fs::path dir = work_directory("parallel");
  ASSERT_EQ(run_shell(dir, "parallel --version").status, 0) << "GNU parallel is missing: run scripts/install-deps";
  generate_corpus(dir / "corpus", 9);
  const auto baseline = run_shell(dir, "$CORPUS corpus --out baseline");
  ASSERT_EQ(baseline.status, 0) << baseline.out << baseline.err;
  EXPECT_EQ(last_line(baseline.out), "9 passed, 0 failed");

  const auto shards = run_shell(
      dir, "parallel --will-cite --halt never -j 2 $CORPUS corpus --shard {}/2 --out gathered --expect baseline "
           "--junit shard-{}.xml ::: 0 1");
  ASSERT_EQ(shards.status, 0) << shards.out << shards.err;
  EXPECT_NE(shards.out.find("5 passed, 0 failed, 4 skipped\n"), std::string::npos) << shards.out;
  EXPECT_NE(shards.out.find("4 passed, 0 failed, 5 skipped\n"), std::string::npos) << shards.out;

  // The gathered directory as a whole, checked again and compared.
  const auto compared = run_shell(dir, "$COMPARE baseline gathered --format json");
  ASSERT_EQ(compared.status, 0) << compared.err;
  rapidjson::Document report;
  report.Parse(compared.out.c_str());
  ASSERT_FALSE(report.HasParseError()) << compared.out;
  EXPECT_EQ(report["notCompared"].Size(), 0u) << compared.out;
  ASSERT_EQ(report["phases"].Size(), 22u) << compared.out;  // 9 snapshots of 2 or 3 phases
  for (const rapidjson::Value& phase : report["phases"].GetArray()) {
    EXPECT_STREQ(phase["horizon"].GetString(), "same");
    EXPECT_FALSE(phase["fingerprintChanged"].GetBool());
    for (const char* field : {"horizonCycles", "lowerBoundGapCycles", "neighborhoodImprovements"}) {
      EXPECT_EQ(phase["base"][field].GetUint64(), phase["new"][field].GetUint64()) << field;
    }
  }
}

}  // namespace
}  // namespace orvex::corpus
