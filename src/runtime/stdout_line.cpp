/*
 * Queues text and line break in the stdout buffer, then flushes; failures don't stop it.
 */
#include "runtime/stdout_line.h"

#include "runtime/standard_output.h"

namespace orvex::log {

void write_stdout_line(std::string_view line) {
  runtime::write_standard_output(line);
  runtime::write_standard_output("\n");
  runtime::flush_standard_output();
}

}  // namespace orvex::log
