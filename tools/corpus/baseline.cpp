/*
 * Checks the phases of a corpus run against stored golden results. The stored exports are
 * flattened into one map from phase key to phase, and a run is then checked by looking up its own
 * phases in that map. Fields that differ are collected as pairs of strings, which describe joins
 * into one line. Incomplete phases are ignored on both sides.
 */
#include "corpus/baseline.h"

#include <fmt/format.h>

namespace orvex::corpus {
namespace {

// Every exact result of a phase line, by its key, in line order.
std::vector<FieldDifference> compare_fields(const exports::ExportedPhase& expected, const exports::ExportedPhase& actual) {
  std::vector<FieldDifference> differences;
  // Compares as integers and formats the values once they differ. The order of the calls below
  // sets the order of the fields in the result and so in the text of describe.
  const auto count = [&](const char* field, uint64_t e, uint64_t a) {
    if (e != a) differences.push_back({field, fmt::format("{}", e), fmt::format("{}", a)});
  };
  count("transfers", expected.transfers, actual.transfers);
  count("destinations", expected.destinations, actual.destinations);
  count("initialHorizonCycles", expected.initial_horizon, actual.initial_horizon);
  count("horizonCycles", expected.horizon, actual.horizon);
  count("endpointLowerBoundCycles", expected.endpoint_lower_bound, actual.endpoint_lower_bound);
  count("lowerBoundGapCycles", expected.lower_bound_gap, actual.lower_bound_gap);
  count("neighborhoodImprovements", expected.neighborhood_improvements, actual.neighborhood_improvements);
  count("rowWords", expected.row_words, actual.row_words);
  count("maximumRowWords", expected.maximum_row_words, actual.maximum_row_words);
  if (expected.reused != actual.reused) {
    differences.push_back({"reused", fmt::format("{}", expected.reused), fmt::format("{}", actual.reused)});
  }
  if (expected.row_fingerprint != actual.row_fingerprint) {
    differences.push_back({"rowFingerprint", expected.row_fingerprint, actual.row_fingerprint});
  }
  return differences;
}

}  // namespace

runtime::FatalResult<Baseline> Baseline::read(const std::string& directory) {
  runtime::FatalResult<std::vector<exports::ExportFile>> files = exports::read_exports(directory);
  if (!files) return tl::unexpected(std::move(files.error()));
  return Baseline(*files);
}

Baseline::Baseline(const std::vector<exports::ExportFile>& files) {
  for (const exports::ExportFile& file : files) {
    for (const exports::ExportedPhase& phase : file.phases) {
      // emplace leaves an existing entry alone, so the first file holding a key wins. Skipping
      // incomplete phases beforehand keeps them from taking the key ahead of a complete one.
      if (phase.complete) phases_.emplace(file.key(phase), phase);
    }
  }
}

// Walks the run and not the map, so baseline phases that the run lacks add nothing to the result.
std::vector<PhaseDifference> Baseline::differences(const exports::ExportFile& run) const {
  std::vector<PhaseDifference> differences;
  for (const exports::ExportedPhase& phase : run.phases) {
    if (!phase.complete) continue;
    // The lookup works because the key is built by the same ExportFile::key call that filled the
    // map.
    const auto found = phases_.find(run.key(phase));
    if (found == phases_.end()) {
      // A phase without a counterpart is reported with no fields, and in_baseline tells it apart
      // from one whose values differ.
      differences.push_back({.phase = phase.phase, .in_baseline = false, .fields = {}});
      continue;
    }
    std::vector<FieldDifference> fields = compare_fields(found->second, phase);
    if (!fields.empty()) differences.push_back({.phase = phase.phase, .in_baseline = true, .fields = std::move(fields)});
  }
  return differences;
}

std::string describe(const PhaseDifference& difference) {
  // Without this case a missing phase would give an empty text, since it has no fields.
  if (!difference.in_baseline) return "not in the baseline";
  std::string text;
  for (const FieldDifference& field : difference.fields) {
    if (!text.empty()) text += "; ";
    text += fmt::format("{} {}, expected {}", field.field, field.actual, field.expected);
  }
  return text;
}

}  // namespace orvex::corpus
