#pragma once

#include <string_view>

namespace orvex::log {

// Writes `line` and one line break to standard output and flushes, so that
// report lines and log lines appear in the order they were produced, each as
// soon as it is complete. Every writer of standard output in this program goes
// through here. A failed write is remembered for the program's final check
// (runtime::finish_standard_output).
void write_stdout_line(std::string_view line);

}  // namespace orvex::log
