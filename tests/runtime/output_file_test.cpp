/*
 * Tests writing an output file so that its name shows either the old state or the complete new
 * contents. Each test works in its own fresh directory, and counting the directory's entries
 * exposes temporary files left behind. The usual path is open, write, commit; dropping the object
 * without a commit must leave nothing. Devices, links and failures are covered as special cases.
 */
#include "runtime/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orvex::runtime {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::path(::testing::TempDir()) / ("output_file_" + std::to_string(::getpid()));
    // Clears what an earlier, interrupted run with the same process id may have left, since
    // entries() expects to start from zero.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Names in the directory, temporary files included.
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  fs::path dir_;
};

TEST_F(OutputFileTest, TheFileAppearsOnlyWhenCommitted) {
  const std::string target = path("out.json");
  {
    // The inner scope matters: the object's destructor runs at its end, and the checks after it
    // look at what that leaves behind.
    FatalResult<OutputFile> file = OutputFile::open(target);
    ASSERT_TRUE(file) << file.error().message;
    file->write("half of it");
    EXPECT_FALSE(fs::exists(target));
    // Dropped without a commit: no file, no temporary file.
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(entries(), 0u);

  ASSERT_TRUE(write_output_file(target, "all of it"));
  EXPECT_EQ(contents(target), "all of it");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, AnExistingFileIsReplacedWholeAndKeepsItsPermissions) {
  const std::string target = path("old.json");
  // The temporary stream is closed at the end of the statement, so the text is on disk before it
  // is read. Its 28 characters against the 3 of "new" would expose a leftover tail.
  std::ofstream(target) << "old contents that are longer";
  // Sets mode 0640 explicitly, so that the replacement has to take over the old mode and cannot
  // match by getting a default one.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    FatalResult<OutputFile> file = OutputFile::open(target);
    ASSERT_TRUE(file);
    file->write("new");
    EXPECT_EQ(contents(target), "old contents that are longer");  // untouched until the commit
    ASSERT_TRUE(file->commit());
  }
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  const std::string target = path("target.json");
  const std::string link = path("link.json");
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);
  ASSERT_TRUE(write_output_file(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(target), "new");
}

// Renaming a finished file over a device name would replace the device itself, so such targets are
// opened directly. /dev/full refuses every write with ENOSPC, and that error has to reach the
// caller.
TEST_F(OutputFileTest, DevicesAreWrittenInPlace) {
  EXPECT_TRUE(write_output_file("/dev/null", "nothing"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  const FatalResult<void> full = write_output_file("/dev/full", "too much");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), FatalError("write /dev/full", {"No space left on device (os error 28)"}));
}

TEST_F(OutputFileTest, FailuresNameTheFileAndTheReason) {
  const FatalResult<void> missing = write_output_file(path("no/such/dir.json"), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            FatalError("open " + path("no/such/dir.json"), {"No such file or directory (os error 2)"}));
  fs::create_directories(dir_ / "a_directory");
  EXPECT_FALSE(write_output_file(path("a_directory"), "x"));
  // The failed write must not have removed or replaced the directory.
  EXPECT_TRUE(fs::is_directory(dir_ / "a_directory"));
}

}  // namespace
}  // namespace orvex::runtime
