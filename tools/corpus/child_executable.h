#pragma once

#include <optional>
#include <string>

#include "runtime/sharding.h"
#include "runtime/fatal_error.h"

namespace orvex::corpus {

// The orvex-tests executable the children run: `option` (--orvex-tests) when
// given, else the ORVEX_TESTS variable when set and not empty, else
// "orvex-tests" in the directory of the running executable, else the build
// tree's src/driver/orvex-tests beside that directory's parent (orvex-corpus
// is built in tools/). Fails with "cannot run {path}" (cause: the operating
// system's message) when the chosen file is not executable, or with
// "orvex-tests is not beside {dir} nor at {path}; name it with
// --orvex-tests or ORVEX_TESTS".
runtime::FatalResult<std::string> find_orvex_tests(const std::optional<std::string>& option,
                                                  const runtime::Environment& environment);

}  // namespace orvex::corpus
