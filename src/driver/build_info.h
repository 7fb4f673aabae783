#pragma once

#include <string_view>

namespace orvex::driver {

// Facts about the build of this executable, fixed when it was compiled.
struct BuildInfo {
  std::string_view commit;      // the source commit (40 hex digits), empty when unknown
  bool commit_modified = false; // tracked files differed from `commit` (meaningless when it is empty)
  std::string_view build_type;  // CMake build type: "Release", "Debug", ...
  std::string_view compiler;    // compiler name and version, e.g. "g++ 12.2.0"
};

// This executable's build facts. The commit is read from git on every build
// (build_info.cmake); a build outside a git checkout leaves it empty.
const BuildInfo& build_info();

}  // namespace orvex::driver
