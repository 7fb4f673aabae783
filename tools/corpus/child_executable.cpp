/*
 * Finds the test executable by trying the option, then the environment variable, then two places
 * derived from the running program's own path. A candidate counts once the system grants execute
 * permission on it.
 */
#include "corpus/child_executable.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

namespace orvex::corpus {
namespace {

namespace fs = std::filesystem;

runtime::FatalResult<std::string> runnable(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0) return runtime::fatal("cannot run " + path, {runtime::os_error_message(errno)});
  return path;
}

}  // namespace

runtime::FatalResult<std::string> find_orvex_tests(const std::optional<std::string>& option,
                                                  const runtime::Environment& environment) {
  // An explicit choice is final: if it cannot be run, the error is returned and the later places
  // are not tried.
  if (option) return runnable(*option);
  if (const char* variable = environment("ORVEX_TESTS"); variable != nullptr && *variable != '\0') {
    return runnable(variable);
  }
  std::error_code error;
  // On failure error is set, which makes the loop below skip both candidates.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const fs::path directory = self.parent_path();
  const fs::path beside = directory / "orvex-tests";
  // For /b/tools/orvex-corpus this gives /b/src/driver/orvex-tests.
  const fs::path in_build_tree = directory.parent_path() / "src" / "driver" / "orvex-tests";
  for (const fs::path& candidate : {beside, in_build_tree}) {
    if (!error && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return runtime::fatal(fmt::format("orvex-tests is not beside {} nor at {}; name it with --orvex-tests or ORVEX_TESTS",
                                    directory.string(), in_build_tree.string()));
}

}  // namespace orvex::corpus
