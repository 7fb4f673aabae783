#pragma once

#include <string>
#include <string_view>

#include "trace/trace_subject.h"

namespace orvex::trace {

// The phase as a self-contained SVG Gantt chart: one row per drawn tile
// (labelled "tile N (physical P)" while rows are tall enough, else every few
// tiles), cycles along x scaled to a fixed plot width. The upper half of a row
// shows the send side (Send, PartnerBusy), the lower half the receive side
// (Receive); memory tails are drawn lighter behind the activities. Every
// activity of the drawn tiles is one <rect class="activity"> with a <title>
// tooltip; dashed lines mark the horizon and the endpoint lower bound; a
// header states the phase, horizon, lower bound and row fingerprint. Uses no
// external resource, script or font file, and is well-formed XML.
std::string svg_gantt(const TraceSubject& subject);

// `text` with &, <, >, " and ' replaced by their XML entities.
std::string xml_escape(std::string_view text);

}  // namespace orvex::trace
