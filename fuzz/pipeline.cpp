// Fuzz target: the whole pipeline on tiny snapshots. Any bytes are read as a
// snapshot; an accepted and valid one has each phase scheduled twice. Both
// runs must give identical results, and whenever scheduling succeeds the
// published phase must pass `validate_exchange_schedule`. A failure must be a
// value, never a crash. Inputs are kept small (tiles, transfers, words) so
// that one run stays fast; larger inputs are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codegen/problem/snapshot_validation.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/publish/schedule_validation.h"
#include "snapshot/snapshot_reader.h"

namespace {

constexpr uint16_t kMaxTiles = 64;
constexpr size_t kMaxTransfers = 16;
constexpr uint64_t kMaxWords = 4096;  // summed over a phase's transfers

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "pipeline check failed: %s\n", what);
    std::abort();
  }
}

bool tiny(const orvex::snapshot::ExchangeScheduleSnapshot& snapshot) {
  if (snapshot.tile_count > kMaxTiles) return false;
  for (const auto& problem : snapshot.phases) {
    if (problem.transfers.size() > kMaxTransfers) return false;
    uint64_t words = 0;
    for (const auto& t : problem.transfers) words += uint64_t{t.words} * t.source_addresses.size();
    if (words > kMaxWords) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex::codegen;
  const auto read =
      orvex::snapshot::read_snapshot_from_string(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read || !tiny(*read) || !validate_snapshot(*read)) return 0;
  for (const orvex::snapshot::ExchangeScheduleProblem& problem : read->phases) {
    const auto first = schedule_exchange_problem(read->tile_count, problem);
    const auto second = schedule_exchange_problem(read->tile_count, problem);
    check(first.has_value() == second.has_value(), "two runs agree on success");
    if (!first) {
      check(first.error() == second.error(), "two runs fail alike");
      continue;
    }
    check(*first == *second, "two runs give identical results");
    const auto valid = validate_exchange_schedule(read->tile_count, problem, first->phase);
    if (!valid) std::fprintf(stderr, "%s\n", valid.error().message().c_str());
    check(valid.has_value(), "the published phase validates");
  }
  return 0;
}
