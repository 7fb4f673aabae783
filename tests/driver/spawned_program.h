#pragma once

// Starts the real orvex-tests executable as a child process whose standard
// output is a pipe the test reads line by line, and whose standard error is
// a pipe or the slave side of a pseudo-terminal, so that tests can signal it
// mid-run or watch what it draws on a terminal. For tests only.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace orvex::driver::testing_support {

// Where the child's standard output and standard error go.
enum class Terminal {
  kNone,       // both are pipes
  kStderr,     // standard error is a pseudo-terminal, standard output a pipe
  kBoth,       // both go to one pseudo-terminal (read back as err())
};

class SpawnedProgram {
 public:
  // Starts orvex-tests with `args`, without ORVEX_LOG and the test runners'
  // sharding variables in its environment.
  SpawnedProgram(const std::vector<std::string>& args, Terminal terminal) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    int err_read = -1;
    int err_write = -1;
    if (terminal != Terminal::kNone) {
      EXPECT_EQ(::openpty(&err_read, &err_write, nullptr, nullptr, nullptr), 0);
    } else {
      int err[2];
      EXPECT_EQ(::pipe(err), 0);
      err_read = err[0];
      err_write = err[1];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal == Terminal::kBoth ? err_write : out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err_read);
    std::vector<std::string> words = {ORVEX_TESTS_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const bool dropped = entry.starts_with("ORVEX_LOG=") || entry.starts_with("TEST_TOTAL_SHARDS=") ||
                           entry.starts_with("TEST_SHARD_INDEX=") || entry.starts_with("TEST_SHARD_STATUS_FILE=") ||
                           entry.starts_with("GTEST_TOTAL_SHARDS=") || entry.starts_with("GTEST_SHARD_INDEX=");
      if (!dropped) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, ORVEX_TESTS_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err_write);
    out_ = out[0];
    err_ = err_read;
  }

  ~SpawnedProgram() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until a complete line starting with `prefix` has
  // arrived (or the output ends); returns everything read so far.
  std::string read_until_line(const std::string& prefix) {
    for (;;) {
      for (std::size_t start = 0; start < out_text_.size();) {
        const std::size_t end = out_text_.find('\n', start);
        if (end == std::string::npos) break;
        if (out_text_.compare(start, prefix.size(), prefix) == 0) return out_text_;
        start = end + 1;
      }
      if (!pump(-1)) return out_text_;
    }
  }

  void send(int signal) { ::kill(pid_, signal); }

  // Waits for the program to end while collecting both outputs; returns its
  // exit status (-1 when a signal killed it).
  int wait() {
    while (pump(-1)) {
    }
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  // Reads what is available from either output; false once both have ended.
  bool pump(int timeout_ms) {
    pollfd fds[2] = {{out_open_ ? out_ : -1, POLLIN, 0}, {err_open_ ? err_ : -1, POLLIN, 0}};
    if (!out_open_ && !err_open_) return false;
    if (::poll(fds, 2, timeout_ms) < 0) return false;
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out_, buffer, sizeof(buffer));
      if (n > 0) out_text_.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) out_open_ = false;
    }
    if (fds[1].revents != 0) {
      // A pseudo-terminal's master reads EIO once the child has gone.
      const ssize_t n = ::read(err_, buffer, sizeof(buffer));
      if (n > 0) err_text_.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) err_open_ = false;
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool out_open_ = true;
  bool err_open_ = true;
  std::string out_text_;
  std::string err_text_;
  int status_ = -1;
};

}  // namespace orvex::driver::testing_support
