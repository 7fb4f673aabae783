/*
 * Writes output through a stdio stream and puts the result in place only at the end. Opening picks
 * one of two modes: other kinds of existing file are written directly, while the rest go to a
 * temporary file that is later renamed. An empty temporary name marks the direct mode, and the
 * later steps test it before renaming or unlinking. Write failures don't surface at once; the
 * first errno is kept and reported by the commit.
 */
#include "runtime/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace orvex::runtime {
namespace {

namespace fs = std::filesystem;

// Permissions of a new file: what the process's file-creation mask allows of
// read and write for everyone.
mode_t new_file_mode() {
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

FatalError open_error(const std::string& path, int error) {
  return FatalError(fmt::format("open {}", path), {os_error_message(error)});
}

}  // namespace

FatalResult<OutputFile> OutputFile::open(const std::string& path) {
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr) return tl::unexpected(open_error(path, errno));
    return OutputFile(path, "", "", stream);
  }

  // The temporary file must lie in the destination's directory so that the
  // rename replaces it in one step; behind a symbolic link that is the
  // directory of the link's target.
  std::string destination = path;
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return tl::unexpected(open_error(path, errno));
    destination = resolved;
  }
  const fs::path target(destination);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (directory / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return tl::unexpected(open_error(path, errno));
  temporary.assign(name.data());
  // mkstemp creates the file for its owner alone, so the mode is set explicitly: an existing file
  // passes on its permission bits, without the file type bits.
  const mode_t mode = exists ? (existing.st_mode & 07777) : new_file_mode();
  std::FILE* stream = ::fchmod(fd, mode) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    // Saved first, because close and unlink may overwrite errno.
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return tl::unexpected(open_error(path, error));
  }
  return OutputFile(path, std::move(temporary), std::move(destination), stream);
}

// Nulling the source's stream makes its destructor return early; otherwise it would close the
// stream and delete the temporary file now owned here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      stream_(std::exchange(other.stream_, nullptr)),
      first_error_(other.first_error_) {}

OutputFile::~OutputFile() {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::note_failure(int error) {
  // Zero means no failure so far, so an unknown cause is stored as EIO.
  if (first_error_ == 0) first_error_ = error != 0 ? error : EIO;
}

void OutputFile::write(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) note_failure(errno);
}

FatalResult<void> OutputFile::commit() {
  errno = 0;
  if (std::fflush(stream_) != 0) note_failure(errno);
  if (std::ferror(stream_) != 0) note_failure(EIO);
  errno = 0;
  // The stream is cleared even when closing fails, so the destructor won't close it again. It then
  // no longer removes the temporary file either, which is why the failure path below does so.
  if (std::fclose(std::exchange(stream_, nullptr)) != 0) note_failure(errno);
  if (first_error_ == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    note_failure(errno);
  }
  if (first_error_ == 0) return {};
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  return fatal(fmt::format("write {}", path_), {os_error_message(first_error_)});
}

FatalResult<void> write_output_file(const std::string& path, std::string_view content) {
  FatalResult<OutputFile> file = OutputFile::open(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  file->write(content);
  return file->commit();
}

}  // namespace orvex::runtime
