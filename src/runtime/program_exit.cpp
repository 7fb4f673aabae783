/*
 * Ends a program by turning its outcome into an exit status, with errors going to standard error.
 */
#include "runtime/program_exit.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/exit_status.h"
#include "runtime/standard_output.h"

namespace orvex::runtime {

void print_fatal_error(const FatalError& error) {
  const std::string text = render_fatal_error(error);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int finish_program(const FatalResult<void>& outcome) {
  if (!outcome) {
    // Pushes out buffered standard output before the error is printed; the flush's own result is
    // ignored, since the run has failed anyway.
    flush_standard_output();
    print_fatal_error(outcome.error());
    return kExitFailure;
  }
  if (FatalResult<void> written = finish_standard_output(); !written) {
    print_fatal_error(written.error());
    return kExitFailure;
  }
  return kExitSuccess;
}

int run_main(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Reached only from the empty handlers above, after unwinding has released what the body held.
  print_fatal_error(FatalError("out of memory"));
  return kExitFailure;
}

}  // namespace orvex::runtime
