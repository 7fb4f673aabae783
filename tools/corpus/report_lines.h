#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "corpus/snapshot_result.h"

namespace orvex::corpus {

// The lines printed when a snapshot finishes, each ending with a line break:
//   PASS corpus/a.json phases=3 elapsedMs=41.250
//   FAIL corpus/b.json exit=1 elapsedMs=3.120: parse corpus/b.json
//   FAIL corpus/c.json phases=2 elapsedMs=40.002: 1 phase differs from the baseline
//       phase 0: horizonCycles 248, expected 240
//   TIMEOUT corpus/d.json elapsedMs=5003.110: still running after 5 s, stopped with SIGTERM
//   CRASH corpus/e.json elapsedMs=12.000: killed by SIGSEGV
// `phases=` counts the phases the export holds; `exit=` is the status of a
// failed child that exited.
std::string snapshot_lines(const SnapshotResult& result);

// The closing line, without a line break: "3 passed, 1 failed", and with
// sharding ", 4 skipped" (the snapshots of the other shards).
std::string summary_line(std::size_t passed, std::size_t failed, std::optional<std::size_t> skipped);

}  // namespace orvex::corpus
