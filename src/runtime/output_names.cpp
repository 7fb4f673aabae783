#include "runtime/output_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "runtime/shown_text.h"

namespace orvex::runtime {
namespace {

namespace fs = std::filesystem;

// The name made absolute and normal, with symbolic links resolved as far as
// the path exists.
fs::path normal_path(const std::string& name) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(name, error), error);
  if (error) resolved = fs::absolute(name, error).lexically_normal();
  return resolved;
}

bool same_file(const std::string& a, const std::string& b) {
  if (normal_path(a) == normal_path(b)) return true;
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// True for a name of an existing file that is not a regular file (a device
// such as /dev/null, a pipe): it is written in place, and two outputs into it
// destroy nothing.
bool written_in_place(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::string named(const NamedFile& file) {
  return fmt::format("{} {}", file.option, shown_text(file.path, Quotes::None));
}

}  // namespace

tl::expected<void, std::string> check_output_names(std::span<const NamedFile> inputs,
                                                   std::span<const NamedFile> outputs) {
  for (const NamedFile& output : outputs) {
    if (output.path.empty()) return tl::unexpected(fmt::format("{}: empty file name", output.option));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (const NamedFile& input : inputs) {
      if (!input.path.empty() && same_file(outputs[i].path, input.path)) {
        return tl::unexpected(fmt::format("{} would overwrite {}", named(outputs[i]), named(input)));
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (same_file(outputs[i].path, outputs[j].path) && !written_in_place(outputs[i].path)) {
        return tl::unexpected(fmt::format("{} would overwrite {}", named(outputs[i]), named(outputs[j])));
      }
    }
  }
  return {};
}

}  // namespace orvex::runtime
