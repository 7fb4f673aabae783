#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/fatal_error.h"

namespace orvex::corpus {

// How a child process ended.
struct ChildEnd {
  std::optional<int> exit_status;  // set when it exited
  std::optional<int> signal;       // set when a signal ended it
};

// What to start: the executable, its arguments (without the program name,
// which is the executable's path), its environment ("NAME=value") and the
// files its standard output and error are written to (created or
// truncated). Standard input is /dev/null.
struct ChildCommand {
  std::string executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string stdout_path;
  std::string stderr_path;
};

// A running child process, watched through a process file descriptor so
// that several can be waited for at once with poll. The owner must reap it
// (`reap`) once `descriptor()` is readable; destroying an unreaped child
// kills it with SIGKILL and reaps it.
class ChildProcess {
 public:
  // Starts `command`. Fails with "start {executable}" and the operating
  // system's message (an executable that cannot be run included).
  static runtime::FatalResult<ChildProcess> start(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Readable (POLLIN) once the child has ended.
  int descriptor() const { return pidfd_; }

  // Sends `signal` to the child (nothing once it is reaped).
  void send(int signal) const;

  // Waits for the child to end and collects its status.
  ChildEnd reap();

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void release();

  pid_t pid_ = -1;  // -1 once reaped
  int pidfd_ = -1;
};

// The environment of this process without the variables named in `dropped`.
std::vector<std::string> environment_without(const std::vector<std::string>& dropped);

// "SIGSEGV" for a known signal, else "signal 42".
std::string signal_name(int signal);

}  // namespace orvex::corpus
