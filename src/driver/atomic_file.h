#pragma once

#include <string>
#include <string_view>

#include "runtime/fatal_error.h"

namespace orvex::driver {

// A file that appears at its path complete or not at all: its content goes to
// a temporary file beside it ("PATH.tmp-XXXXXX", same directory and so the
// same file system), which is flushed to disk and then renamed over the path.
// Until then an older file at the path stays as it was. A temporary file that
// is never committed is removed when the object goes away.
class AtomicFile {
 public:
  // Creates the temporary file at once, so that a path that cannot be
  // written fails before any work: "create {path}" with the operating
  // system's message as the cause. The final file gets the usual permissions
  // (0666 less the umask).
  static runtime::FatalResult<AtomicFile> create(std::string path);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Writes `content` to the temporary file, flushes it and renames it to the
  // path. Fails with "write {path}" and the operating system's message; the
  // temporary file is then removed and the path left alone.
  // Requires: not committed before.
  runtime::FatalResult<void> commit(std::string_view content);

  const std::string& path() const { return path_; }

 private:
  AtomicFile(std::string path, std::string temporary, int fd)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}
  void discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;  // the open temporary file, -1 once committed or discarded
};

}  // namespace orvex::driver
