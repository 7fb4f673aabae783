/*
 * Builds export documents in memory from short phase descriptions and writes them as JSON files
 * for tests to read. A test lists its phases, fixture_export expands them into a document with
 * fixed context values, and write_export renders that document to a path, which can lie below the
 * directory fixture_directory has just emptied. Because the rest is constant, two fixtures differ
 * just where their arguments do.
 */
#pragma once

// Export files for the orvex-compare tests, written by the driver's own
// export writer so that they have exactly the layout orvex-tests writes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "driver/export_document.h"

namespace orvex::compare::testing_support {

// One phase of a fixture export.
struct FixturePhase {
  uint32_t phase = 0;
  uint32_t horizon = 1000;
  uint32_t lower_bound = 600;
  uint64_t improvements = 0;
  uint64_t fingerprint = 0x1234;
  std::vector<double> schedule_ms = {10, 11, 12};
  bool complete = true;
};

// An export of `phases` run on a snapshot at `snapshot_path` whose content
// hash is `sha256_digit` repeated 64 times.
inline driver::ExportDocument fixture_export(const std::string& snapshot_path, char sha256_digit,
                                             const std::vector<FixturePhase>& phases, bool select_widths = false) {
  driver::ExportDocument d;
  d.context.tool = "orvex-tests";
  d.context.version = "0.1.0";
  d.context.build_type = "Release";
  d.context.compiler = "g++";
  d.context.host = "h";
  d.context.cpus = 2;
  d.context.date_utc = "2026-12-12T00:00:00Z";
  d.options.snapshot = snapshot_path;
  // The sample count of the first phase stands for the whole export, so later phases with another
  // count do not change it.
  d.options.iterations = phases.empty() ? 1 : phases[0].schedule_ms.size();
  d.options.select_widths = select_widths;
  d.snapshot = {.path = snapshot_path, .sha256 = std::string(64, sha256_digit), .bytes = 100, .tile_count = 8,
                .phases = phases.size()};
  for (const FixturePhase& p : phases) {
    driver::PhaseExport& e = d.phases.emplace_back();
    e.phase = p.phase;
    for (double ms : p.schedule_ms) {
      // Milliseconds become whole nanoseconds, with any remaining fraction cut off: 10 gives
      // 10000000 ns.
      e.timed.schedule.push_back(std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6)));
      e.timed.validation.push_back(std::chrono::nanoseconds(1000));
    }
    // A phase without samples keeps just its identifier, even if marked complete; back() below
    // needs a non-empty list.
    if (p.schedule_ms.empty()) continue;
    e.last_run = driver::RunDetails{.profile = {},
                                    .schedule_time = e.timed.schedule.back(),
                                    .validation_time = e.timed.validation.back()};
    e.last_run->profile.strategy = "full-duplex";
    // An incomplete phase keeps its timings and last run but gets no report.
    if (!p.complete) continue;
    driver::PhaseReport r;
    r.phase = p.phase;
    r.horizon = p.horizon;
    r.initial_horizon = p.horizon;
    r.endpoint_lower_bound = p.lower_bound;
    r.neighborhood_improvements = p.improvements;
    r.row_fingerprint = p.fingerprint;
    e.report = r;
  }
  d.total = std::chrono::nanoseconds(1);
  // One incomplete phase is enough to mark the whole export as interrupted and to drop its total
  // time.
  if (std::any_of(phases.begin(), phases.end(), [](const FixturePhase& p) { return !p.complete; })) {
    d.end = driver::ExportEnd::kInterrupted;
    d.interruption = "SIGINT";
    d.total.reset();
  }
  return d;
}

// A fresh directory for one test's files.
inline std::filesystem::path fixture_directory(const std::string& name) {
  // The process id keeps test processes running at the same time apart, and the name separates
  // tests within one process.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / fmt::format("orvex_compare_{}_{}", ::getpid(), name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Creates missing parent directories and replaces an existing file. The temporary stream is closed
// at the end of its statement, so the file can be read as soon as the path is returned.
inline std::string write_export(const std::filesystem::path& path, const driver::ExportDocument& document) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << driver::render_export_json(document);
  return path.string();
}

}  // namespace orvex::compare::testing_support
