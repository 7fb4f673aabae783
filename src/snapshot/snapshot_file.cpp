/*
 * Opens the file in binary mode, parses it under an allocation guard and turns each failure into a
 * fatal error naming the path.
 */
#include "snapshot/snapshot_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "runtime/out_of_memory.h"
#include "snapshot/snapshot_reader.h"

namespace orvex::snapshot {
namespace {

struct FileCloser {
  // unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

runtime::FatalResult<ExchangeScheduleSnapshot> load_snapshot(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return runtime::fatal(fmt::format("open {}", path), {runtime::os_error_message(errno)});
  return runtime::guard_allocation(
      fmt::format("reading {}", path), [&]() -> runtime::FatalResult<ExchangeScheduleSnapshot> {
        tl::expected<ExchangeScheduleSnapshot, std::string> snapshot = read_snapshot(file.get());
        if (!snapshot) return runtime::fatal(fmt::format("parse {}", path), {std::move(snapshot.error())});
        // Moves the value out of the parse result, so the phase lists are not copied.
        return std::move(*snapshot);
      });
}

}  // namespace orvex::snapshot
