/*
 * Tests the check that runs on file names before anything is written, refusing outputs that are
 * empty, that would overwrite an input or that coincide with each other. A fixture supplies a
 * directory with one existing input file, and its helper checks a list of outputs against that
 * input. Success is an empty expected, failure a message naming both files by their labels.
 */
#include "runtime/output_names.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::runtime {
namespace {

namespace fs = std::filesystem;

class OutputNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("output_names_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The subdirectory must exist for names such as "sub/../snap.json" to resolve on disk.
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "snap.json") << "{}";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Pairs the outputs under test with one fixed input, labelled SNAPSHOT, so the cases list only
  // the outputs.
  tl::expected<void, std::string> check(std::vector<NamedFile> outputs) const {
    const NamedFile inputs[] = {{"SNAPSHOT", path("snap.json")}};
    return check_output_names(inputs, outputs);
  }

  fs::path dir_;
};

TEST_F(OutputNamesTest, DistinctNewFilesAreFine) {
  EXPECT_TRUE(check({{"--output", path("t.json")}, {"--svg", path("t.svg")}}));
  EXPECT_TRUE(check({{"--output", "/dev/null"}, {"--svg", "/dev/null"}}));  // a device overwrites nothing
}

TEST_F(OutputNamesTest, RefusesEmptyNamesTheInputAndOneFileTwice) {
  fs::create_symlink(dir_ / "snap.json", dir_ / "link.json");
  // A hard link is a second, equal name of the file. Resolving paths cannot connect the two, so
  // the files themselves have to be compared.
  fs::create_hard_link(dir_ / "snap.json", dir_ / "hard.json");
  struct Case {
    std::vector<NamedFile> outputs;
    std::string message;
  };
  const std::string snap = path("snap.json");
  // The message repeats each name as it was given, not its resolved form. In the last two cases
  // t.json does not exist yet, so the clash has to be found from the names, and the later output
  // is the one reported.
  const Case kCases[] = {
      {{{"--output", ""}}, "--output: empty file name"},
      {{{"--output", path("t.json")}, {"--svg", ""}}, "--svg: empty file name"},
      {{{"--output", snap}}, "--output " + snap + " would overwrite SNAPSHOT " + snap},
      {{{"--output", path("sub/../snap.json")}}, "--output " + path("sub/../snap.json") + " would overwrite SNAPSHOT " + snap},
      {{{"--output", path("link.json")}}, "--output " + path("link.json") + " would overwrite SNAPSHOT " + snap},
      {{{"--output", path("hard.json")}}, "--output " + path("hard.json") + " would overwrite SNAPSHOT " + snap},
      {{{"--output", path("t.json")}, {"--svg", path("t.json")}},
       "--svg " + path("t.json") + " would overwrite --output " + path("t.json")},
      {{{"--output", path("t.json")}, {"--svg", path("./sub/../t.json")}},
       "--svg " + path("./sub/../t.json") + " would overwrite --output " + path("t.json")},
  };
  for (const Case& c : kCases) {
    const tl::expected<void, std::string> checked = check(c.outputs);
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error(), c.message);
  }
}

TEST_F(OutputNamesTest, ARelativeNameMeetsItsAbsoluteForm) {
  // The working directory belongs to the whole process. It is restored before the result is
  // examined and before TearDown deletes the directory.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const NamedFile inputs[] = {{"SNAPSHOT", "snap.json"}};
  const NamedFile outputs[] = {{"--output", path("snap.json")}};
  const tl::expected<void, std::string> checked = check_output_names(inputs, outputs);
  fs::current_path(before);
  EXPECT_FALSE(checked);
}

}  // namespace
}  // namespace orvex::runtime
