#pragma once

// A small generated corpus and a runner of the real orvex-corpus for the
// orvex-corpus tests. For tests only.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvex::corpus::testing_support {

namespace fs = std::filesystem;

inline std::string quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh directory for one test.
inline fs::path work_directory(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / fmt::format("orvex_corpus_{}_{}", ::getpid(), name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Writes `count` small generated snapshots (two or three phases each, of
// several families) below `directory`, some in a subdirectory; returns their
// paths in the order orvex-corpus runs them.
inline std::vector<std::string> generate_corpus(const fs::path& directory, int count) {
  static const char* const kFamilies[] = {"mixed", "halo", "all-to-all", "broadcast", "reduce"};
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const fs::path file = directory / (i % 3 == 2 ? fs::path("nested") / fmt::format("s{:02}.json", i)
                                                  : fs::path(fmt::format("s{:02}.json", i)));
    fs::create_directories(file.parent_path());
    const std::string command =
        fmt::format("{} --family {} --tiles 8 --phases {} --transfers 6 --words 4:32 --seed {} --output {}",
                    quote(ORVEX_SNAPGEN_BINARY), kFamilies[i % 5], 2 + i % 2, i, quote(file.string()));
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    paths.push_back(file.string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

struct Run {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `command` (a shell command line in which $CORPUS, $TESTS and $COMPARE
// name the executables) in `directory`, without the sharding variables the
// test process may have been given unless `command` sets them.
inline Run run_shell(const fs::path& directory, const std::string& command) {
  static int runs = 0;
  const fs::path out = directory / fmt::format(".run{}.out", runs);
  const fs::path err = directory / fmt::format(".run{}.err", runs++);
  const std::string script = fmt::format(
      "cd {} && env -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX -u TEST_SHARD_STATUS_FILE -u GTEST_TOTAL_SHARDS "
      "-u GTEST_SHARD_INDEX -u ORVEX_LOG -u ORVEX_TESTS CORPUS={} TESTS={} COMPARE={} bash -c {} >{} 2>{}",
      quote(directory.string()), quote(ORVEX_CORPUS_BINARY), quote(ORVEX_TESTS_BINARY), quote(ORVEX_COMPARE_BINARY),
      quote(command), quote(out.string()), quote(err.string()));
  const int raw = std::system(script.c_str());
  Run run{.out = read_text(out), .err = read_text(err), .status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  fs::remove(out);
  fs::remove(err);
  return run;
}

// The lines of `text` that start with `prefix`.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// The last line of `text`.
inline std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const std::size_t at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

}  // namespace orvex::corpus::testing_support
