#include "codegen/problem/snapshot_validation.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codegen/problem/pending_transfer.h"
#include "exchange/topology_size.h"

namespace orvex::codegen {

LoweringResult<void> validate_snapshot(const snapshot::ExchangeScheduleSnapshot& snapshot) {
  if (snapshot.schema_version != snapshot::kSnapshotSchemaVersion) {
    return invalid_snapshot(
        fmt::format("unsupported schema version {} (expected {})", snapshot.schema_version, snapshot::kSnapshotSchemaVersion));
  }
  if (snapshot.tile_count == 0 || snapshot.tile_count > exchange::kQ940TileCount) {
    return invalid_snapshot(fmt::format("tile count {} is outside the Q940 topology", snapshot.tile_count));
  }
  std::set<uint32_t> seen;
  for (const snapshot::ExchangeScheduleProblem& problem : snapshot.phases) {
    if (!seen.insert(problem.phase).second) {
      return invalid_snapshot(fmt::format("duplicate phase {}", problem.phase));
    }
    // Each phase's transfers are checked completely before the next phase's
    // identifier is looked at, by the very conversion the scheduler runs, so
    // that validation accepts exactly what scheduling accepts. The converted
    // transfers are dropped at once.
    LoweringResult<std::vector<PendingTransfer>> pending = pending_from_problem(problem, snapshot.tile_count);
    if (!pending) return tl::unexpected(std::move(pending.error()));
  }
  return {};
}

}  // namespace orvex::codegen
