#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/fatal_error.h"

namespace orvex::runtime {

// A file that an executable writes, which appears whole or not at all: a new
// name or an existing regular file (also behind a symbolic link) is written
// to a temporary file beside it (".NAME.XXXXXX" in the same directory), which
// replaces it only when `commit` succeeds, so a failed or interrupted run
// leaves the old file or none. An existing file of another kind, such as a
// device (/dev/null, /dev/stdout) or a pipe, is written in place, since it
// cannot be replaced.
//
// Everything is written through `stream()` or `write()`; `commit` then
// checks that all of it arrived. Destroying an uncommitted file removes the
// temporary file.
class OutputFile {
 public:
  // Opens `path` for writing. Fails with "open {path}" caused by the
  // operating system's message.
  static FatalResult<OutputFile> open(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The open stream. Requires: not committed.
  std::FILE* stream() const { return stream_; }

  // Writes `text`, remembering a failure for `commit`.
  void write(std::string_view text);

  // Remembers a failure (the errno `error`) of a writer that wrote to
  // `stream()` through its own buffer.
  void note_failure(int error);

  // Flushes and closes the stream and gives the file its name. Fails with
  // "write {path}" caused by the operating system's message of the first
  // failed write (the destination is then left as it was). Call it once.
  FatalResult<void> commit();

 private:
  OutputFile(std::string path, std::string temporary, std::string destination, std::FILE* stream)
      : path_(std::move(path)),
        temporary_(std::move(temporary)),
        destination_(std::move(destination)),
        stream_(stream) {}

  std::string path_;       // the name as given
  std::string temporary_;  // the temporary file renamed to the destination; empty when written in place
  std::string destination_;  // what the temporary file replaces: the path, or a symbolic link's target
  std::FILE* stream_ = nullptr;
  int first_error_ = 0;  // errno of the first failed write, 0 while none failed
};

// Writes `content` to `path` as an OutputFile and commits it.
FatalResult<void> write_output_file(const std::string& path, std::string_view content);

}  // namespace orvex::runtime
