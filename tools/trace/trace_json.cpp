/*
 * Streams one phase into a single in-memory JSON document: process and thread names first, then
 * slices, tile by tile, with the run summary last. The helpers share one writer and each emits a
 * complete value, so they may be called only where the writer expects one. Thread ids tie the
 * events together: trace_json numbers the lanes, and a slice lands on the right track only if it
 * carries the number its lane was named with.
 */
#include "trace/trace_json.h"

#include <algorithm>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "trace/tile_lanes.h"

namespace orvex::trace {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Shared by metadata and slices, so that viewers group the tracks under one process.
constexpr unsigned kProcess = 1;

const char* width_name(snapshot::ExchangeItemWidth width) {
  return width == snapshot::ExchangeItemWidth::Paired64 ? "Paired64" : "Word32";
}

// Passes the length explicitly, so the writer need not look for a terminator; it also escapes
// quotes and control characters.
void write_string(JsonWriter& w, const std::string& text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// A metadata event ("ph": "M") naming or ordering the process or a thread.
void write_metadata_event(JsonWriter& w, const char* name, const unsigned* tid, const char* arg_key,
                          const std::string* text, unsigned number) {
  w.StartObject();
  w.Key("name");
  w.String(name);
  w.Key("ph");
  w.String("M");
  w.Key("pid");
  w.Uint(kProcess);
  // Without a tid the event describes the process as a whole.
  if (tid != nullptr) {
    w.Key("tid");
    w.Uint(*tid);
  }
  w.Key("args");
  w.StartObject();
  w.Key(arg_key);
  // A non-null text wins and number is then ignored; with null the argument is written as a JSON
  // number, as sort_index needs.
  if (text != nullptr) {
    write_string(w, *text);
  } else {
    w.Uint(number);
  }
  w.EndObject();
  w.EndObject();
}

// A memory tail points at an activity too, so it repeats that activity's arguments and differs in
// name, category, colour and time span.
void write_slice(JsonWriter& w, const TraceSlice& slice, unsigned tid) {
  const codegen::ExchangeActivity& a = *slice.activity;
  const std::string_view kind = slice.memory_tail ? std::string_view("memory") : codegen::to_string(a.kind);
  w.StartObject();
  w.Key("name");
  write_string(w, fmt::format("{} #{}", kind, a.transfer));
  w.Key("cat");
  w.String(kind.data(), static_cast<rapidjson::SizeType>(kind.size()));
  w.Key("ph");
  w.String("X");
  w.Key("ts");
  w.Uint(slice.start);
  w.Key("dur");
  // Unsigned subtraction, so end must not lie before start: a slice from 12 to 20 gets ts 12 and
  // dur 8.
  w.Uint(slice.end - slice.start);
  w.Key("pid");
  w.Uint(kProcess);
  w.Key("tid");
  w.Uint(tid);
  if (slice.memory_tail) {
    w.Key("cname");
    w.String("grey");
  }
  w.Key("args");
  w.StartObject();
  w.Key("transfer");
  w.Uint(a.transfer);
  // The tail's category says only "memory", so the kind of the activity behind it is kept here.
  if (slice.memory_tail) {
    w.Key("activity");
    const std::string_view of = codegen::to_string(a.kind);
    w.String(of.data(), static_cast<rapidjson::SizeType>(of.size()));
  }
  w.Key("words");
  w.Uint(a.words);
  w.Key("width");
  w.String(width_name(a.width));
  w.Key("address");
  write_string(w, address_text(a.address));
  w.Key("destinationCount");
  w.Uint(a.destination_count);
  w.Key("memoryEnd");
  w.Uint(a.memory_end);
  w.EndObject();
  w.EndObject();
}

void write_summary(JsonWriter& w, const TraceSummary& s) {
  w.StartObject();
  w.Key("tool");
  w.String("orvex-trace");
  w.Key("cycleUnit");
  w.String("one cycle is shown as one microsecond");
  w.Key("phase");
  w.Uint(s.phase);
  w.Key("tileCount");
  w.Uint(s.tile_count);
  w.Key("tiles");
  write_string(w, fmt::format("{}:{}", s.tiles.first, s.tiles.last));
  w.Key("transfers");
  w.Uint(s.transfers);
  w.Key("activities");
  w.Uint64(s.activities);
  w.Key("selectWidths");
  w.Bool(s.select_widths);
  w.Key("initialHorizonCycles");
  w.Uint(s.initial_horizon);
  w.Key("horizonCycles");
  w.Uint(s.horizon);
  w.Key("endpointLowerBoundCycles");
  w.Uint(s.endpoint_lower_bound);
  w.Key("lowerBoundGapCycles");
  w.Uint(s.lower_bound_gap);
  w.Key("neighborhoodImprovements");
  w.Uint64(s.neighborhood_improvements);
  w.Key("reused");
  w.Bool(s.reused);
  // Written as text because many JSON readers hold numbers as doubles, which cannot represent
  // every 64-bit value exactly.
  w.Key("rowFingerprint");
  write_string(w, codegen::fingerprint_text(s.row_fingerprint));
  w.EndObject();
}

}  // namespace

std::string trace_json(const TraceSubject& subject) {
  const TraceSummary summary = summarize_trace(subject);
  const codegen::PhysicalExchangePhase& phase = subject.run->phase;
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  w.Key("traceEvents");
  w.StartArray();
  const std::string process = fmt::format("exchange phase {}", phase.phase);
  write_metadata_event(w, "process_name", nullptr, "name", &process, 0);

  unsigned tid = 0;
  // The counter is wider than the 16-bit bounds: with last at 65535, a uint16_t would wrap to 0
  // and the loop would never end.
  for (uint32_t tile = subject.tiles.first; tile <= subject.tiles.last; ++tile) {
    const std::vector<TraceSlice> slices = tile_slices(phase.activities[tile]);
    // A tile without slices still gets one lane, so it appears as an empty named track.
    const uint32_t lanes = std::max(lane_count(slices), 1u);
    const std::string track = fmt::format("tile {} (physical {})", tile, subject.physical[tile]);
    // Saved before the lane loop advances tid. If the first tile has two lanes, they take 0 and 1,
    // its lane 1 slices go to 0 + 1, and the next tile starts at 2.
    const unsigned first_tid = tid;
    for (uint32_t lane = 0; lane < lanes; ++lane, ++tid) {
      const std::string name = lane == 0 ? track : fmt::format("{} lane {}", track, lane + 1);
      write_metadata_event(w, "thread_name", &tid, "name", &name, 0);
      write_metadata_event(w, "thread_sort_index", &tid, "sort_index", nullptr, tid);
    }
    for (const TraceSlice& slice : slices) write_slice(w, slice, first_tid + slice.lane);
  }
  w.EndArray();
  w.Key("otherData");
  write_summary(w, summary);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace orvex::trace
