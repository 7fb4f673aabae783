/*
 * Loads JSON exports into ExportFile values. read_export parses a whole file and pulls its members
 * through a Fields object that writes to a problem string owned by read_export. Reading goes on
 * with zero or empty values after a bad member, and the string is tested once at the end, so a
 * partly filled result is not returned. read_exports applies this to one file or to a sorted
 * directory listing and stops at the first failure.
 */
#include "exports/export_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace orvex::exports {
namespace {

namespace fs = std::filesystem;

// The export layout this reader understands.
constexpr uint64_t kSchema = 1;

runtime::FatalResult<std::string> read_text(const std::string& file) {
  const auto fail = [&file](int error) { return runtime::fatal("read " + file, {runtime::os_error_message(error)}); };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return fail(errno);
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof(buffer), in.get());
    text.append(buffer, got);
    // A short read means end of file or an error, which ferror tells apart after the loop. A file
    // of exactly 65536 bytes needs a second read that returns 0.
    if (got < sizeof(buffer)) break;
  }
  // The C standard does not require fread to set errno, so EIO stands in when it is zero.
  if (std::ferror(in.get())) return fail(errno != 0 ? errno : EIO);
  return text;
}

// Reads the typed members of an export, remembering the first problem.
class Fields {
 public:
  explicit Fields(std::string* problem) : problem_(problem) {}

  // Returns a pointer into the parsed document, valid only while that document lives, or null once
  // the problem is recorded. The object test has to come first because FindMember asserts on a
  // value of another type.
  const rapidjson::Value* member(const rapidjson::Value& object, const char* key, const char* where) {
    if (!object.IsObject()) return fail(fmt::format("{} is not an object", where));
    const auto found = object.FindMember(key);
    if (found == object.MemberEnd()) return fail(fmt::format("{} has no \"{}\"", where, key));
    return &found->value;
  }
  uint64_t count(const rapidjson::Value& object, const char* key, const char* where) {
    const rapidjson::Value* v = member(object, key, where);
    if (v == nullptr) return 0;
    // Rejects -1 and also 3.0, which rapidjson stores as a double even though its value is whole.
    if (!v->IsUint64()) return fail_value<uint64_t>(where, key, "an unsigned integer");
    return v->GetUint64();
  }
  bool flag(const rapidjson::Value& object, const char* key, const char* where) {
    const rapidjson::Value* v = member(object, key, where);
    if (v == nullptr) return false;
    if (!v->IsBool()) return fail_value<bool>(where, key, "true or false");
    return v->GetBool();
  }
  std::string text(const rapidjson::Value& object, const char* key, const char* where) {
    const rapidjson::Value* v = member(object, key, where);
    if (v == nullptr) return {};
    if (!v->IsString()) return fail_value<std::string>(where, key, "a string");
    // Passing the length keeps a string with an embedded null character whole.
    return std::string(v->GetString(), v->GetStringLength());
  }
  std::vector<double> milliseconds(const rapidjson::Value& object, const char* key, const char* where) {
    const rapidjson::Value* v = member(object, key, where);
    std::vector<double> values;
    if (v == nullptr) return values;
    if (!v->IsArray()) return fail_value<std::vector<double>>(where, key, "an array of numbers");
    values.reserve(v->Size());
    for (const rapidjson::Value& x : v->GetArray()) {
      // One bad entry drops the whole list: [1.5, -2] records a problem and gives an empty vector,
      // not one holding 1.5.
      if (!x.IsNumber() || x.GetDouble() < 0) return fail_value<std::vector<double>>(where, key, "an array of numbers");
      values.push_back(x.GetDouble());
    }
    return values;
  }

 private:
  // Later problems are dropped, so the message names the first one in reading order. The null
  // result lets member report and return in one statement.
  std::nullptr_t fail(std::string problem) {
    if (problem_->empty()) *problem_ = std::move(problem);
    return nullptr;
  }
  template <typename T>
  T fail_value(const char* where, const char* key, const char* expected) {
    fail(fmt::format("\"{}\" of {} is not {}", key, where, expected));
    return T{};
  }

  std::string* problem_;
};

// An incomplete phase needs only "phase" and "complete"; its other members are not looked up and
// keep their defaults. For a complete phase each of them is required, and a missing one fails the
// whole export.
ExportedPhase read_phase(Fields& fields, const rapidjson::Value& value) {
  constexpr const char* kWhere = "a phase";
  ExportedPhase phase;
  phase.phase = static_cast<uint32_t>(fields.count(value, "phase", kWhere));
  phase.complete = fields.flag(value, "complete", kWhere);
  if (phase.complete) {
    phase.transfers = fields.count(value, "transfers", kWhere);
    phase.destinations = fields.count(value, "destinations", kWhere);
    phase.initial_horizon = fields.count(value, "initialHorizonCycles", kWhere);
    phase.horizon = fields.count(value, "horizonCycles", kWhere);
    phase.endpoint_lower_bound = fields.count(value, "endpointLowerBoundCycles", kWhere);
    phase.lower_bound_gap = fields.count(value, "lowerBoundGapCycles", kWhere);
    phase.neighborhood_improvements = fields.count(value, "neighborhoodImprovements", kWhere);
    phase.row_words = fields.count(value, "rowWords", kWhere);
    phase.maximum_row_words = fields.count(value, "maximumRowWords", kWhere);
    phase.reused = fields.flag(value, "reused", kWhere);
    phase.row_fingerprint = fields.text(value, "rowFingerprint", kWhere);
    if (const rapidjson::Value* runs = fields.member(value, "timedRuns", kWhere)) {
      phase.schedule_ms = fields.milliseconds(*runs, "scheduleCodegenMs", "\"timedRuns\"");
    }
  }
  return phase;
}

}  // namespace

std::string describe(const SchedulingMode& mode) {
  std::string text;
  // Puts a space before each option but the first, so the default mode yields an empty string.
  const auto add = [&text](const std::string& option) { text += text.empty() ? option : " " + option; };
  if (mode.first_iteration_only) add("--first-iteration-only");
  if (mode.select_widths) add("--select-widths");
  if (mode.replay_cache) add("--replay-cache");
  if (mode.relocate_by != 0) add(fmt::format("--relocate-by {}", mode.relocate_by));
  return text;
}

runtime::FatalResult<ExportFile> read_export(const std::string& file) {
  runtime::FatalResult<std::string> text = read_text(file);
  if (!text) return tl::unexpected(std::move(text.error()));
  rapidjson::Document d;
  d.Parse(text->c_str(), text->size());
  if (d.HasParseError()) {
    return runtime::fatal("parse " + file, {fmt::format("{} at offset {}", rapidjson::GetParseError_En(d.GetParseError()),
                                                        d.GetErrorOffset())});
  }

  std::string problem;
  Fields fields(&problem);
  ExportFile result;
  result.file = file;
  // count has to run before problem is tested. If "schema" is missing or mistyped, it records that
  // and returns 0, which also differs from kSchema; the second condition then keeps the more exact
  // message from being overwritten.
  if (fields.count(d, "schema", "the document") != kSchema && problem.empty()) {
    problem = fmt::format("\"schema\" is not {}", kSchema);
  }
  if (const rapidjson::Value* snapshot = fields.member(d, "snapshot", "the document")) {
    result.snapshot_path = fields.text(*snapshot, "path", "\"snapshot\"");
    result.snapshot_sha256 = fields.text(*snapshot, "sha256", "\"snapshot\"");
  }
  if (const rapidjson::Value* options = fields.member(d, "options", "the document")) {
    constexpr const char* kWhere = "\"options\"";
    result.mode.first_iteration_only = fields.flag(*options, "firstIterationOnly", kWhere);
    result.mode.select_widths = fields.flag(*options, "selectWidths", kWhere);
    result.mode.replay_cache = fields.flag(*options, "replayCache", kWhere);
    result.mode.relocate_by = fields.count(*options, "relocateBy", kWhere);
  }
  if (const rapidjson::Value* phases = fields.member(d, "phases", "the document")) {
    if (!phases->IsArray()) {
      // Set directly because Fields has no array accessor, so the rule that the first problem wins
      // is repeated here.
      if (problem.empty()) problem = "\"phases\" is not an array";
    } else {
      for (const rapidjson::Value& phase : phases->GetArray()) result.phases.push_back(read_phase(fields, phase));
    }
  }
  // Content problems found above all end here, whichever member caused them. When the document is
  // not an object, each lookup fails, but only the first failure is kept.
  if (!problem.empty()) {
    return runtime::fatal(fmt::format("{} is not an orvex-tests export of schema {}", file, kSchema), {problem});
  }
  return result;
}

runtime::FatalResult<std::vector<ExportFile>> read_exports(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return runtime::fatal("read " + path, {runtime::os_error_message(error.value())});
  std::vector<std::string> files;
  if (fs::is_directory(status)) {
    // The overloads taking an error code do not throw. A failed increment also ends the loop, so
    // the check after it is what keeps a partial listing from passing as a full one.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      // The comparison is case-sensitive, so "a.JSON" is skipped. A file named just ".json" is
      // skipped too, because std::filesystem gives it no extension.
      if (it->path().extension() == ".json" && !it->is_directory()) files.push_back(it->path().string());
    }
    if (error) return runtime::fatal("read " + path, {runtime::os_error_message(error.value())});
    if (files.empty()) return runtime::fatal(fmt::format("{} holds no export files (*.json)", path));
    // Directory iteration has no specified order. Sorting compares characters, not numbers, so
    // "10.json" comes before "2.json".
    std::sort(files.begin(), files.end());
  } else {
    // A path that is not a directory is taken as it is, whatever its extension.
    files.push_back(path);
  }
  std::vector<ExportFile> exports;
  exports.reserve(files.size());
  for (const std::string& file : files) {
    runtime::FatalResult<ExportFile> read = read_export(file);
    // A single bad file fails the whole call, and the exports already read are discarded.
    if (!read) return tl::unexpected(std::move(read.error()));
    exports.push_back(std::move(*read));
  }
  return exports;
}

}  // namespace orvex::exports
