#pragma once

#include <string>

#include "trace/trace_subject.h"

namespace orvex::trace {

// The phase as a Trace Event Format document, which Perfetto and
// chrome://tracing open directly. One cycle is shown as one microsecond.
//
// Layout:
//  - "traceEvents": the process "exchange phase N"; per drawn tile a thread
//    "tile N (physical P)" (further threads "tile N (physical P) lane K" only
//    when the tile's slices overlap, see tile_slices), sorted by tile; every
//    activity of the drawn tiles exactly once as a complete event named
//    "Send #T", "Receive #T" or "PartnerBusy #T" with category "Send",
//    "Receive" or "PartnerBusy" from start to end, and each memory tail as a
//    grey complete event "memory #T" (category "memory") from end to memory
//    end. Arguments: transfer, words, width, address (hexadecimal text),
//    destinationCount, memoryEnd.
//  - "otherData": the summary (phase, horizon, lower bound, strategy
//    statistics, rowFingerprint as 16 hexadecimal digits, tile range).
// All text goes through a JSON writer, so it is always valid JSON.
std::string trace_json(const TraceSubject& subject);

}  // namespace orvex::trace
