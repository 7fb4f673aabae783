/*
 * Replaces a file's content in one step: create opens a uniquely named temporary file, commit
 * writes, syncs, closes and renames it, and discard drops it when that does not happen. fd_
 * carries the state: a non-negative value means the object still has an open temporary file to
 * remove, -1 that nothing is left to clean up.
 */
#include "driver/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

namespace orvex::driver {
namespace {

tl::unexpected<runtime::FatalError> os_failure(std::string message, int error) {
  return runtime::fatal(std::move(message), {runtime::os_error_message(error)});
}

// Writes every byte, resuming after partial writes and interruptions.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // With 10 bytes left and 4 written, the next pass sends the remaining 6.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

runtime::FatalResult<AtomicFile> AtomicFile::create(std::string path) {
  std::string name_template = path + ".tmp-XXXXXX";
  // mkstemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(name_template.begin(), name_template.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return os_failure(fmt::format("create {}", path), errno);
  // mkstemp makes the file private; give it the permissions of an ordinary new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return AtomicFile(std::move(path), std::string(name.data()), fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
  // Without this the moved-from object's destructor would close the descriptor that the new object
  // now owns.
  other.fd_ = -1;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
  fd_ = -1;
}

runtime::FatalResult<void> AtomicFile::commit(std::string_view content) {
  assert(fd_ >= 0);
  int error = write_all(fd_, content);
  if (error == 0 && ::fsync(fd_) != 0) error = errno;
  if (error != 0) {
    discard();
    return os_failure(fmt::format("write {}", path_), error);
  }
  // Ownership ends before close, so that the destructor cannot close the descriptor a second time;
  // the failure path below unlinks the temporary file itself.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = errno;
    ::unlink(temporary_.c_str());
    return os_failure(fmt::format("write {}", path_), error);
  }
  return {};
}

}  // namespace orvex::driver
