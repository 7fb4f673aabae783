#pragma once

#include <functional>
#include <string_view>

namespace orvex::driver {

// Receives each complete report line, without its line break. The program
// writes them to standard output at once (log::write_stdout_line); tests
// collect them.
using LineWriter = std::function<void(std::string_view)>;

}  // namespace orvex::driver
