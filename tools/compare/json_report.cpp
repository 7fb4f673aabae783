/*
 * Writes a comparison as one indented JSON object, streaming it through a rapidjson writer into a
 * memory buffer. render_json opens and closes the outer object and its two arrays, and the helpers
 * add the parts inside. The writer keeps the nesting state, so keys and values have to be emitted
 * strictly in turn and each start needs its matching end.
 */
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "compare/report.h"

namespace orvex::compare {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Passes the length explicitly, so the view needs no terminating zero.
void string(Writer& w, std::string_view text) { w.String(text.data(), static_cast<rapidjson::SizeType>(text.size())); }

// Adds members to an object the caller has already opened and will close. Compared and unmatched
// phases both use it, so the two arrays identify a phase by the same keys.
void key_fields(Writer& w, const PhaseKey& key, const std::string& snapshot) {
  w.Key("snapshot");
  string(w, snapshot);
  w.Key("sha256");
  string(w, key.snapshot_sha256);
  w.Key("mode");
  string(w, describe(key.mode));
  w.Key("phase");
  w.Uint(key.phase);
}

void side(Writer& w, const PhaseSide& s) {
  w.StartObject();
  w.Key("file");
  string(w, s.file);
  w.Key("horizonCycles");
  w.Uint64(s.horizon);
  w.Key("lowerBoundGapCycles");
  w.Uint64(s.lower_bound_gap);
  w.Key("neighborhoodImprovements");
  w.Uint64(s.neighborhood_improvements);
  w.Key("rowFingerprint");
  string(w, s.row_fingerprint);
  w.Key("runs");
  w.Uint64(s.runs);
  w.Key("scheduleCodegenMedianMs");
  w.Double(s.median_ms);
  w.EndObject();
}

void phase(Writer& w, const PhaseComparison& c) {
  w.StartObject();
  key_fields(w, c.key, c.snapshot);
  w.Key("base");
  side(w, c.base);
  w.Key("new");
  side(w, c.next);
  w.Key("horizon");
  string(w, to_string(c.horizon));
  w.Key("fingerprintChanged");
  w.Bool(c.fingerprint_changed);
  w.Key("medianChangePercent");
  // The key is already written, so something must follow it. Null keeps the member present when
  // there is no percentage.
  if (c.median_change_percent) {
    // The number goes out without the rounding to one decimal that the table forms apply.
    w.Double(*c.median_change_percent);
  } else {
    w.Null();
  }
  w.Key("u");
  w.Double(c.test.u);
  w.Key("pValue");
  w.Double(c.test.p_value);
  w.Key("pValueMethod");
  string(w, c.test.method == PValueMethod::kExact ? "exact" : "normal");
  w.Key("verdict");
  string(w, to_string(c.verdict));
  w.EndObject();
}

}  // namespace

std::string render_json(const Comparison& comparison) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key("schema");
  w.Uint(1);
  w.Key("alpha");
  w.Double(comparison.alpha);
  w.Key("phases");
  w.StartArray();
  for (const PhaseComparison& c : comparison.phases) phase(w, c);
  w.EndArray();
  w.Key("notCompared");
  w.StartArray();
  for (const UnmatchedPhase& u : comparison.unmatched) {
    w.StartObject();
    key_fields(w, u.key, u.snapshot);
    w.Key("file");
    string(w, u.file);
    w.Key("reason");
    string(w, to_string(u.reason));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace orvex::compare
