#pragma once

#include <string>
#include <string_view>

namespace orvex::runtime {

// The version of the project's executables ("0.1.0"), which the build takes
// from the project's version.
std::string_view program_version();

// What `--version` prints for the executable `program`: "orvex-tests 0.1.0".
std::string version_text(std::string_view program);

}  // namespace orvex::runtime
