#include "runtime/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvex::runtime {
namespace {

// errno of the first failed write to standard output; 0 while none failed.
int g_first_error = 0;

}  // namespace

void note_standard_output_failure(int error) {
  if (g_first_error == 0) g_first_error = error != 0 ? error : EIO;
}

void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd`: the lower ones are
    // open by now.
    const int opened = ::open("/dev/null", O_PATH);
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

void write_standard_output(std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_standard_output_failure(errno);
}

void flush_standard_output() {
  errno = 0;
  if (std::fflush(stdout) != 0) note_standard_output_failure(errno);
}

bool standard_output_failed() { return g_first_error != 0 || std::ferror(stdout) != 0; }

FatalResult<void> finish_standard_output() {
  flush_standard_output();
  // A write through std::cout fails without telling which error it was.
  if (std::ferror(stdout) != 0) note_standard_output_failure(EIO);
  if (g_first_error == 0) return {};
  return fatal("write standard output", {os_error_message(g_first_error)});
}

}  // namespace orvex::runtime
