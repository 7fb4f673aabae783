/*
 * Loads a snapshot from disk, turning open and parse failures into a FatalError with one cause.
 */
#include "bench/snapshot_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "codegen/snapshot_reader.h"

namespace orvex::bench {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// On Linux, error 2 gives "No such file or directory (os error 2)".
std::string os_error_message(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace

DriverResult<codegen::ExchangeScheduleSnapshot> load_snapshot(const std::string& path) {
  // Cleared so that a failed open cannot report a stale code from an earlier call.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fatal(fmt::format("open {}", path), {os_error_message(errno)});
  tl::expected<codegen::ExchangeScheduleSnapshot, std::string> snapshot = codegen::read_snapshot(file.get());
  if (!snapshot) return fatal(fmt::format("parse {}", path), {std::move(snapshot.error())});
  return std::move(*snapshot);
}

}  // namespace orvex::bench
