/*
 * Starts child processes with their output sent to files and owns them until they end. A
 * ChildProcess holds a process id and a pidfd, with -1 meaning that it holds none. reap collects
 * the child's end and gives up the id, whereas destroying or overwriting an object that still has
 * its id kills the child and waits for it. The remaining functions prepare a child's environment
 * and name the signal that ended it.
 */
#include "corpus/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace orvex::corpus {
namespace {

// posix_spawn file actions that are destroyed on every path.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  // A copy would destroy the same underlying actions twice.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The pointers refer into words, which must outlive the result and stay unmodified. The closing
// null marks the end of the list for posix_spawn.
std::vector<char*> null_terminated(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

runtime::FatalResult<ChildProcess> ChildProcess::start(const ChildCommand& command) {
  const auto fail = [&command](int error) {
    return runtime::fatal("start " + command.executable, {runtime::os_error_message(error)});
  };
  FileActions actions;
  constexpr int kOutputFlags = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, command.stdout_path.c_str(), kOutputFlags, 0666);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, command.stderr_path.c_str(), kOutputFlags, 0666);
  // The child starts with the default signal mask and actions, whatever this
  // process blocks or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The mask and the default set take effect only if their flags are set here.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // By convention the first argument is the program itself, so the command's arguments follow it.
  std::vector<std::string> argument_words = {command.executable};
  argument_words.insert(argument_words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment_words = command.environment;
  std::vector<char*> argv = null_terminated(argument_words);
  std::vector<char*> envp = null_terminated(environment_words);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, command.executable.c_str(), actions.get(), &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number directly, so errno is not consulted.
  if (spawned != 0) return fail(spawned);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Saved first, because the clean-up calls below may overwrite errno. The child is already
    // running and has to be ended before the failure is returned.
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(error);
  }
  return ChildProcess(pid, pidfd);
}

// The source is left with -1 in both members, so its destructor neither kills the child nor closes
// the descriptor.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and waited for before its id is overwritten.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Waiting after the kill keeps the child from staying behind as a zombie. Resetting the members
// makes a second call do nothing.
void ChildProcess::release() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (pidfd_ >= 0) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
}

void ChildProcess::send(int signal) const {
  // The check matters because kill with -1 would signal all processes this one may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

// Blocks until the child ends, and must be called while the id is still held, as waitpid with -1
// would take any child. An interrupted wait is repeated.
ChildEnd ChildProcess::reap() {
  int status = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // Cleared even if the wait failed, so that release cannot kill a process that has since been
  // given the same id. The pidfd stays open until release.
  pid_ = -1;
  ChildEnd end;
  if (got < 0) return end;
  if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

std::vector<std::string> environment_without(const std::vector<std::string>& dropped) {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without "=" counts as a name in full. Names must match exactly, so dropping "ORVEX"
    // keeps "ORVEX_TESTS".
    const std::string_view name = text.substr(0, text.find('='));
    bool drop = false;
    for (const std::string& d : dropped) drop = drop || name == d;
    if (!drop) kept.emplace_back(text);
  }
  return kept;
}

std::string signal_name(int signal) {
  // The result lacks the "SIG" prefix, so 15 gives "TERM" and then "SIGTERM". It is null for a
  // number without a name, which is then printed as a number.
  const char* abbreviation = ::sigabbrev_np(signal);
  if (abbreviation == nullptr) return fmt::format("signal {}", signal);
  return fmt::format("SIG{}", abbreviation);
}

}  // namespace orvex::corpus
