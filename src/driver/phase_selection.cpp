/*
 * Narrows down what a benchmark runs. One function shortens the address lists in the snapshot
 * itself; the others leave the snapshot alone and work on a list of positions in it, first chosen
 * by phase identifier and then thinned out by shard.
 */
#include "driver/phase_selection.h"

#include <set>

#include <fmt/format.h>

namespace orvex::driver {

void keep_first_iteration_only(snapshot::ExchangeScheduleSnapshot& snapshot) {
  for (snapshot::ExchangeScheduleProblem& phase : snapshot.phases) {
    for (snapshot::ExchangeScheduleTransfer& transfer : phase.transfers) {
      std::vector<uint32_t>& addresses = transfer.source_addresses;
      if (addresses.size() > 1) addresses.erase(addresses.begin() + 1, addresses.end());
    }
  }
}

runtime::FatalResult<std::vector<std::size_t>> select_phases(const snapshot::ExchangeScheduleSnapshot& snapshot,
                                                     const std::vector<uint32_t>& requested) {
  const std::set<uint32_t> wanted(requested.begin(), requested.end());
  // The set drops repeats, so {3, 5, 3} leaves 2 of 3 values and is rejected.
  if (wanted.size() < requested.size()) return runtime::fatal("--phase contains a duplicate phase ID");
  std::set<uint32_t> present;
  for (const snapshot::ExchangeScheduleProblem& phase : snapshot.phases) present.insert(phase.phase);
  // The set iterates in ascending order, so the smallest missing identifier is the one reported.
  for (uint32_t id : wanted) {
    if (!present.contains(id)) return runtime::fatal(fmt::format("snapshot does not contain phase {}", id));
  }
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < snapshot.phases.size(); ++i) {
    if (wanted.empty() || wanted.contains(snapshot.phases[i].phase)) selected.push_back(i);
  }
  return selected;
}

void keep_shard(const runtime::Shard& shard, std::vector<std::size_t>& selected) {
  std::size_t kept = 0;
  for (std::size_t position = 0; position < selected.size(); ++position) {
    // Compacts in place: kept never exceeds position, so no unread entry is overwritten. If the
    // shard holds positions 1 and 3, {4, 7, 9, 12} becomes {7, 12}.
    if (shard.contains(position)) selected[kept++] = selected[position];
  }
  selected.resize(kept);
}

}  // namespace orvex::driver
