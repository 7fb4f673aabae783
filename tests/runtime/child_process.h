#pragma once

// Runs one of the project's executables in a child process whose standard
// output, signals and memory the test chooses, and collects what it printed.
// For tests of what the executables do when their surroundings fail them.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvex::testing_support {

// Where the child's standard output goes.
enum class ChildOutput {
  File,               // a file, read back into ChildResult::out
  DeviceFull,         // /dev/full: every write fails with ENOSPC
  Closed,             // no descriptor 1 at all
  PipeWithoutReader,  // a pipe whose reading end is closed: writes fail with EPIPE or raise SIGPIPE
};

struct ChildSetup {
  std::vector<std::string> args;  // args[0] is the executable's path
  ChildOutput output = ChildOutput::File;
  bool ignore_sigpipe = false;                      // start with SIGPIPE ignored
  std::optional<rlim_t> address_space_bytes;        // RLIMIT_AS of the child
  std::optional<rlim_t> file_size_bytes;            // RLIMIT_FSIZE, with SIGXFSZ ignored: longer writes fail
  std::string directory;                            // working directory; empty: the test's
  std::vector<std::string> environment;             // "NAME=value" set in the child
};

struct ChildResult {
  int status = -1;  // exit status, -1 when killed by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
  long peak_resident_kib = 0;  // the child's largest resident set size
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the child to its end. ORVEX_LOG is removed from its environment.
inline ChildResult run_child(const ChildSetup& setup) {
  static int runs = 0;
  const std::string stem = fmt::format("{}child{}_{}", ::testing::TempDir(), ::getpid(), runs++);
  const std::string out_path = stem + ".out";
  const std::string err_path = stem + ".err";
  int reader_gone[2] = {-1, -1};
  if (setup.output == ChildOutput::PipeWithoutReader) {
    EXPECT_EQ(::pipe(reader_gone), 0);
    ::close(reader_gone[0]);
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto redirect = [](const char* path, int flags, int target) {
      const int fd = ::open(path, flags, 0644);
      if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(126);
      ::close(fd);
    };
    redirect(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
    switch (setup.output) {
      case ChildOutput::File: redirect(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1); break;
      case ChildOutput::DeviceFull: redirect("/dev/full", O_WRONLY, 1); break;
      case ChildOutput::Closed: ::close(1); break;
      case ChildOutput::PipeWithoutReader:
        if (::dup2(reader_gone[1], 1) < 0) ::_exit(126);
        ::close(reader_gone[1]);
        break;
    }
    ::signal(SIGPIPE, setup.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (setup.address_space_bytes) {
      const rlimit limit{*setup.address_space_bytes, *setup.address_space_bytes};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (setup.file_size_bytes) {
      const rlimit limit{*setup.file_size_bytes, *setup.file_size_bytes};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (!setup.directory.empty() && ::chdir(setup.directory.c_str()) != 0) ::_exit(126);
    ::unsetenv("ORVEX_LOG");
    for (const std::string& variable : setup.environment) ::putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (reader_gone[1] >= 0) ::close(reader_gone[1]);
  int raw = 0;
  rusage usage{};
  EXPECT_EQ(::wait4(pid, &raw, 0, &usage), pid);
  ChildResult result;
  result.peak_resident_kib = usage.ru_maxrss;
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

}  // namespace orvex::testing_support
