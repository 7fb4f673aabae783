#pragma once

#include <functional>

#include "runtime/fatal_error.h"

namespace orvex::runtime {

// Prints `error` on standard error as render_fatal_error shows it, every byte
// of it.
void print_fatal_error(const FatalError& error);

// Ends a run of an executable. Prints the error of `outcome` on standard
// error; when `outcome` succeeded but something written to standard output
// did not arrive (finish_standard_output), prints that error instead. Returns
// the exit status: kExitSuccess, or kExitFailure after an error.
int finish_program(const FatalResult<void>& outcome);

// Runs the body of an executable's main and returns its exit status. An
// allocation failure that no narrower guard (guard_allocation) turned into
// an error ends it with "Error: out of memory" and kExitFailure.
int run_main(const std::function<int()>& body);

}  // namespace orvex::runtime
