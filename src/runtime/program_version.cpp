/*
 * Supplies the version string that the build passes in as a macro, alone or after a program's
 * name.
 */
#include "runtime/program_version.h"

#include <fmt/format.h>

#ifndef ORVEX_PROJECT_VERSION
#error "the build defines ORVEX_PROJECT_VERSION"
#endif

namespace orvex::runtime {

std::string_view program_version() { return ORVEX_PROJECT_VERSION; }

std::string version_text(std::string_view program) { return fmt::format("{} {}", program, program_version()); }

}  // namespace orvex::runtime
