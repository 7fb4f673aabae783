#include "runtime/stdout_line.h"

#include <cstdio>

namespace orvex::log {

void write_stdout_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace orvex::log
