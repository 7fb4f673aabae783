#pragma once

#include <string_view>

#include "runtime/fatal_error.h"

namespace orvex::runtime {

// Standard output as the executables use it: everything they print there goes
// through the C stream `stdout` (directly, through these functions, or through
// std::cout, which shares its buffer), and before exiting they check that all
// of it arrived.

// Makes sure descriptors 0, 1 and 2 are open before the program opens any
// file, so that a file it opens never takes the number of a standard stream
// that the caller closed (output meant for standard output would end up in
// it). A closed one is opened as a path-only descriptor of /dev/null, on which
// every read and write fails with "Bad file descriptor" as on a closed one.
// Call it first thing in main.
void reserve_standard_descriptors();

// Writes `text` to standard output, remembering a failure.
void write_standard_output(std::string_view text);

// Flushes standard output, remembering a failure.
void flush_standard_output();

// Remembers a failure (the errno `error`) of a writer that wrote to `stdout`
// through its own buffer.
void note_standard_output_failure(int error);

// True once a write to standard output has failed.
bool standard_output_failed();

// Flushes standard output and checks that everything written to it arrived.
// Fails with "write standard output" caused by the operating system's message
// of the first failed write ("No space left on device (os error 28)",
// "Broken pipe (os error 32)", ...). A write to a closed pipe ends the process
// by SIGPIPE before it gets here, unless the signal is ignored.
FatalResult<void> finish_standard_output();

}  // namespace orvex::runtime
