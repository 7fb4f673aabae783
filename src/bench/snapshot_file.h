#pragma once

#include <string>

#include "bench/fatal_error.h"
#include "codegen/snapshot.h"

namespace orvex::bench {

// Opens and reads the snapshot at `path` (as written on the command line).
// Fails with "open {path}" caused by the operating system's message when the
// file cannot be opened, and with "parse {path}" caused by the reader's
// message (with line and column) when it is not a snapshot in JSON form. Does
// not validate the snapshot's values.
DriverResult<codegen::ExchangeScheduleSnapshot> load_snapshot(const std::string& path);

}  // namespace orvex::bench
