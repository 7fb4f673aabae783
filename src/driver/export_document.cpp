/*
 * Renders an ExportDocument as JSON text in memory and leaves storing it to the caller.
 * render_export_json writes the top-level members in a fixed order and passes a single Writer
 * through the helpers, which append to the same buffer. The writer is a stream, so calls must
 * follow the document's structure: within an object each key is followed directly by one value,
 * and Start and End calls must pair up. Missing top-level, context and option values become null,
 * so those keys are present in every export.
 */
#include "driver/export_document.h"

#include <algorithm>
#include <variant>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "driver/run_statistics.h"

namespace orvex::driver {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The length is passed explicitly because a string_view need not end in a null character.
void write_string(Writer& w, std::string_view text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void write_key(Writer& w, std::string_view key) { w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); }

void write_optional_string(Writer& w, const std::optional<std::string>& text) {
  if (text) {
    write_string(w, *text);
  } else {
    w.Null();
  }
}

void write_ms(Writer& w, std::chrono::nanoseconds d) { w.Double(duration_ms(d)); }

void write_context(Writer& w, const RunContext& c) {
  w.StartObject();
  write_key(w, "tool");
  write_string(w, c.tool);
  write_key(w, "version");
  write_string(w, c.version);
  write_key(w, "commit");
  write_optional_string(w, c.commit);
  write_key(w, "commitModified");
  // Null keeps "not known" apart from false, which would claim an unmodified checkout.
  if (c.commit_modified) {
    w.Bool(*c.commit_modified);
  } else {
    w.Null();
  }
  write_key(w, "buildType");
  write_string(w, c.build_type);
  write_key(w, "compiler");
  write_string(w, c.compiler);
  write_key(w, "host");
  write_string(w, c.host);
  write_key(w, "cpuModel");
  write_optional_string(w, c.cpu_model);
  write_key(w, "cpus");
  w.Uint64(c.cpus);
  write_key(w, "loadAverage");
  if (c.load_average) {
    w.StartArray();
    for (double load : *c.load_average) w.Double(load);
    w.EndArray();
  } else {
    w.Null();
  }
  write_key(w, "dateUtc");
  write_string(w, c.date_utc);
  w.EndObject();
}

// Writes the options by hand, so a field added to Arguments appears in the export only once it is
// added here. The snapshot path and the export path are left out; the former has its place in the
// snapshot object. An empty phases array means that --phase did not restrict the run.
void write_options(Writer& w, const Arguments& a) {
  w.StartObject();
  write_key(w, "phases");
  w.StartArray();
  for (uint32_t phase : a.phases) w.Uint(phase);
  w.EndArray();
  write_key(w, "warmup");
  w.Uint64(a.warmup);
  write_key(w, "iterations");
  w.Uint64(a.iterations);
  write_key(w, "firstIterationOnly");
  w.Bool(a.first_iteration_only);
  write_key(w, "selectWidths");
  w.Bool(a.select_widths);
  write_key(w, "replayCache");
  w.Bool(a.replay_cache);
  write_key(w, "relocateBy");
  w.Uint(a.relocate_by);
  write_key(w, "dumpTile");
  // The test is for presence, not for a nonzero value: tile 0 is written as 0, and only an absent
  // option as null.
  if (a.dump_tile) {
    w.Uint64(*a.dump_tile);
  } else {
    w.Null();
  }
  write_key(w, "noProgress");
  w.Bool(a.no_progress);
  write_key(w, "shard");
  if (a.shard) {
    w.StartObject();
    write_key(w, "index");
    w.Uint64(a.shard->index);
    write_key(w, "count");
    w.Uint64(a.shard->count);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

void write_snapshot(Writer& w, const SnapshotIdentity& s) {
  w.StartObject();
  write_key(w, "path");
  write_string(w, s.path);
  write_key(w, "sha256");
  write_string(w, s.sha256);
  write_key(w, "bytes");
  w.Uint64(s.bytes);
  write_key(w, "tiles");
  w.Uint(s.tile_count);
  write_key(w, "phases");
  w.Uint64(s.phases);
  w.EndObject();
}

// A series without runs still gives both keys, each with an empty array, so readers need no test
// for missing members.
void write_series(Writer& w, const RunSeries& series) {
  w.StartObject();
  write_key(w, "scheduleCodegenMs");
  w.StartArray();
  for (std::chrono::nanoseconds d : series.schedule) write_ms(w, d);
  w.EndArray();
  write_key(w, "validationMs");
  w.StartArray();
  for (std::chrono::nanoseconds d : series.validation) write_ms(w, d);
  w.EndArray();
  w.EndObject();
}

void write_line_value(Writer& w, const PhaseLineValue& value) {
  // std::visit picks the overload for the type the value holds, so counts, times and flags keep a
  // native JSON type, while a fingerprint is written as formatted text. A type added to
  // PhaseLineValue needs an overload here too.
  struct ValueWriter {
    Writer& w;
    void operator()(uint64_t n) const { w.Uint64(n); }
    void operator()(std::chrono::nanoseconds d) const { write_ms(w, d); }
    void operator()(bool b) const { w.Bool(b); }
    void operator()(RowFingerprint f) const { write_string(w, format_phase_line_value(f)); }
    void operator()(std::string_view text) const { write_string(w, text); }
  };
  std::visit(ValueWriter{w}, value);
}

void write_stage(Writer& w, std::string_view key, std::chrono::nanoseconds d) {
  write_key(w, key);
  write_ms(w, d);
}

// The latest timed run: strategy, retry, materialisations, and the time of
// every stage, with what the scheduling call spent outside the stages as
// "other" and the run's validation last.
void write_last_run(Writer& w, const RunDetails& run) {
  const codegen::StageTimes& stages = run.profile.stages;
  w.StartObject();
  write_key(w, "strategy");
  write_string(w, run.profile.strategy);
  write_key(w, "alignmentRetry");
  w.Bool(run.profile.alignment_retry);
  write_key(w, "materializations");
  w.Uint64(run.profile.materializations);
  // Inside this object alignmentRetry and materializations are times, whereas the same names one
  // level up are a flag and a count.
  write_key(w, "stagesMs");
  w.StartObject();
  write_stage(w, "preparation", stages.preparation);
  write_stage(w, "greedy", stages.greedy);
  write_stage(w, "alignmentRetry", stages.alignment_retry);
  write_stage(w, "waveOrder", stages.wave_order);
  write_stage(w, "neighborhoodOrders", stages.neighborhood_orders);
  write_stage(w, "materializations", stages.materializations);
  write_stage(w, "finish", stages.finish);
  // The remainder is held at zero or above: a 10 ms call with 8 ms in its stages gives 2 ms, and
  // stages adding up to 10.5 ms give 0 instead of -0.5.
  write_stage(w, "other", std::max(run.schedule_time - stages.total(), std::chrono::nanoseconds(0)));
  write_stage(w, "validation", run.validation_time);
  w.EndObject();
  w.EndObject();
}

void write_phase(Writer& w, const PhaseExport& p) {
  w.StartObject();
  write_key(w, "phase");
  w.Uint(p.phase);
  write_key(w, "complete");
  // Without a report the phase counts as incomplete and its result members are left out
  // altogether, but the run series below are still written, so the times recorded up to that point
  // are kept.
  w.Bool(p.report.has_value());
  if (p.report) {
    // Keys and values come from phase_line_fields, so a field added there shows up here as well.
    // The phase number is skipped because it is already written above, where it does not depend on
    // a report, and a second one would duplicate the key.
    for (const PhaseLineField& field : phase_line_fields(*p.report)) {
      if (field.key == "phase") continue;  // written first
      write_key(w, field.key);
      write_line_value(w, field.value);
    }
  }
  // This depends on last_run alone, so an incomplete phase can carry it too.
  if (p.last_run) {
    write_key(w, "lastRun");
    write_last_run(w, *p.last_run);
  }
  write_key(w, "warmupRuns");
  write_series(w, p.warmup);
  write_key(w, "timedRuns");
  write_series(w, p.timed);
  w.EndObject();
}

const char* end_name(ExportEnd end) {
  // Having no default case lets compilers warn about an unhandled enumerator; the return after the
  // switch still gives every path a value.
  switch (end) {
    case ExportEnd::kCompleted:
      return "completed";
    case ExportEnd::kInterrupted:
      return "interrupted";
    case ExportEnd::kFailed:
      return "failed";
  }
  return "failed";
}

}  // namespace

std::string render_export_json(const ExportDocument& d) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.SetIndent(' ', 2);
  // Keeps an array of numbers, such as a series of run times, on one line instead of one line per
  // element.
  w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  w.StartObject();
  write_key(w, "schema");
  w.Uint64(kExportSchemaVersion);
  write_key(w, "complete");
  // Derived from the same value as "end", so the two cannot contradict each other.
  w.Bool(d.end == ExportEnd::kCompleted);
  write_key(w, "end");
  write_string(w, end_name(d.end));
  write_key(w, "interruption");
  // At most one of "interruption" and "error" holds a string: a completed run has null in both, an
  // interrupted one only the first, a failed one only the second.
  if (d.end == ExportEnd::kInterrupted) {
    write_string(w, d.interruption);
  } else {
    w.Null();
  }
  write_key(w, "error");
  if (d.end == ExportEnd::kFailed) {
    write_string(w, d.error);
  } else {
    w.Null();
  }
  write_key(w, "context");
  write_context(w, d.context);
  write_key(w, "commandLine");
  w.StartArray();
  for (const std::string& word : d.command_line) write_string(w, word);
  w.EndArray();
  write_key(w, "options");
  write_options(w, d.options);
  write_key(w, "snapshot");
  write_snapshot(w, d.snapshot);
  write_key(w, "phases");
  w.StartArray();
  for (const PhaseExport& phase : d.phases) write_phase(w, phase);
  w.EndArray();
  write_key(w, "totalMs");
  // run_benchmark reports a total only after the last phase, so a run that was stopped or failed
  // earlier has none to give.
  if (d.total) {
    write_ms(w, *d.total);
  } else {
    w.Null();
  }
  w.EndObject();
  // GetString points into the buffer, which is destroyed on return, so the text is copied out
  // before the final newline is added.
  std::string text(buffer.GetString(), buffer.GetSize());
  text += '\n';
  return text;
}

}  // namespace orvex::driver
