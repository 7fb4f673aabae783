#pragma once

#include <string>

#include "runtime/fatal_error.h"
#include "snapshot/snapshot.h"

namespace orvex::snapshot {

// Opens and reads the snapshot at `path` (as written on the command line).
// Fails with "open {path}" caused by the operating system's message when the
// file cannot be opened, and with "parse {path}" caused by the reader's
// message (with line and column) when it is not a snapshot in JSON form, and
// with "out of memory while reading {path}" when its contents do not fit. Does
// not validate the snapshot's values (the scheduler's `validate_snapshot` does).
runtime::FatalResult<ExchangeScheduleSnapshot> load_snapshot(const std::string& path);

}  // namespace orvex::snapshot
