/*
 * Checks how the paths given to orvex-corpus become the list of snapshots to run, along with the
 * name under which the results of each are kept. Both tests lay out real files in a fresh
 * directory and call list_corpus on them, one for the resulting order and names, the other for the
 * error messages.
 */
#include "corpus/corpus_listing.h"

#include <gtest/gtest.h>

#include "corpus_fixture.h"

namespace orvex::corpus {
namespace {

using testing_support::work_directory;
namespace fs = std::filesystem;
using testing_support::write_text;

TEST(CorpusListingTest, DirectoriesAreSearchedRecursivelyAndEverythingIsSortedByPath) {
  const fs::path dir = work_directory("listing");
  // The names c.txt and notes.JSON must be left out: the extension is matched with its case. The
  // directory 100% puts a character into a path that result names have to escape.
  for (const char* file : {"b.json", "a/z.json", "a/y/x.json", "c.txt", "a/notes.JSON", "100%/p.json"}) {
    fs::create_directories((dir / file).parent_path());
    write_text(dir / file, "{}");
  }
  fs::create_directories(dir / "d.json");  // a directory named like a snapshot is searched, not run
  write_text(dir / "d.json" / "e.json", "{}");
  write_text(dir / "other.snapshot", "{}");
  const std::string root = dir.string();
  // A file named directly is taken whatever its extension, as other.snapshot shows. b.json is
  // reached twice, by name and through root, but must be listed once.
  const runtime::FatalResult<std::vector<CorpusItem>> items =
      list_corpus({root + "/other.snapshot", root, root + "/b.json"});
  ASSERT_TRUE(items.has_value()) << items.error().message;
  // Result names are paths relative to the searched directory, with % written as %25 and / as %2F,
  // so 100%/p.json becomes 100%25%2Fp.json. A name that lacks .json gets it appended.
  const std::vector<CorpusItem> expected = {
      {root + "/100%/p.json", "100%25%2Fp.json"}, {root + "/a/y/x.json", "a%2Fy%2Fx.json"},
      {root + "/a/z.json", "a%2Fz.json"},         {root + "/b.json", "b.json"},
      {root + "/d.json/e.json", "d.json%2Fe.json"}, {root + "/other.snapshot", "other.snapshot.json"},
  };
  EXPECT_EQ(*items, expected);
}

TEST(CorpusListingTest, UnreadableEmptyAndClashingCorporaFail) {
  const fs::path dir = work_directory("listing_errors");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "one");
  write_text(dir / "one" / "s.json", "{}");
  fs::create_directories(dir / "two");
  write_text(dir / "two" / "s.json", "{}");
  const std::string root = dir.string();
  struct Case {
    std::vector<std::string> paths;
    std::string message;
  };
  // The last case fails because names are relative to the directory given: both files reduce to
  // s.json, and one result would overwrite the other.
  const std::vector<Case> cases = {
      {{root + "/missing"}, "read " + root + "/missing"},
      {{root + "/empty"}, "no snapshots (*.json) in " + root + "/empty"},
      {{root + "/one", root + "/two"},
       root + "/one/s.json and " + root + "/two/s.json would keep their results under the same name s.json"},
  };
  for (const Case& c : cases) {
    const runtime::FatalResult<std::vector<CorpusItem>> items = list_corpus(c.paths);
    ASSERT_FALSE(items.has_value()) << c.message;
    EXPECT_EQ(items.error().message, c.message);
  }
}

}  // namespace
}  // namespace orvex::corpus
