#pragma once

#include <string>
#include <vector>

#include "corpus/snapshot_result.h"

namespace orvex::corpus {

// The results as a JUnit XML document, as CI servers read it: one
// <testsuite> per snapshot (named by its path), one <testcase> per phase of
// its export (classname: the snapshot's path, name: "phase N", time: the sum
// of its timed scheduling runs in seconds). A phase fails (<failure>) when
// it differs from the baseline (message: the differences) or did not
// complete (message: the snapshot's reason). A snapshot that did not pass
// and has no failed phase to show it (no export, a crash before the first
// phase) gets one more case named "snapshot" with the reason. `results` are
// written in the given order.
std::string junit_report(const std::vector<SnapshotResult>& results);

// `text` with the five XML special characters escaped and every control
// character other than tab, line feed and carriage return dropped (XML 1.0
// cannot carry them).
std::string xml_escape(const std::string& text);

}  // namespace orvex::corpus
