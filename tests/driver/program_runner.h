#pragma once

// Runs the real orvex-tests executable in a shell and collects its standard
// output, standard error and exit status. For tests only.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace orvex::driver::testing_support {

struct ProgramOutput {
  std::string out;
  std::string err;
  int status = -1;
};

inline std::string shell_quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string temp_path(const std::string& name) { return ::testing::TempDir() + "orvex_tests_" + std::to_string(::getpid()) + "_" + name; }

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the executable with `args`; `environment` holds "NAME=value" words
// for `env`. ORVEX_LOG and the test runners' sharding variables (which the
// test process itself may have been given) are unset unless given there.
inline ProgramOutput run_orvex_tests(const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment = {}) {
  // Tests run in parallel processes: every run gets its own output files.
  static int runs = 0;
  const std::string stem = fmt::format("run{}_{}", ::getpid(), runs++);
  const std::string out_path = temp_path(stem + ".stdout");
  const std::string err_path = temp_path(stem + ".stderr");
  std::vector<std::string> words = {"env", "-u", "ORVEX_LOG"};
  for (const char* variable : {"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "GTEST_TOTAL_SHARDS",
                               "GTEST_SHARD_INDEX"}) {
    words.insert(words.end(), {"-u", variable});
  }
  words.insert(words.end(), environment.begin(), environment.end());
  words.push_back(shell_quote(ORVEX_TESTS_BINARY));
  for (const std::string& a : args) words.push_back(shell_quote(a));
  words.push_back(fmt::format(">{}", shell_quote(out_path)));
  words.push_back(fmt::format("2>{}", shell_quote(err_path)));
  const std::string command = fmt::format("{}", fmt::join(words, " "));
  const int raw = std::system(command.c_str());
  ProgramOutput output;
  output.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  output.out = read_file(out_path);
  output.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return output;
}

}  // namespace orvex::driver::testing_support
