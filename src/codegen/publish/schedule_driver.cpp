#include "codegen/publish/schedule_driver.h"

#include <cassert>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "codegen/greedy/greedy.h"
#include "codegen/order/improve.h"
#include "codegen/publish/alignment_retry.h"
#include "exchange/topology_size.h"

namespace orvex::codegen {

namespace {

// The greedy schedule of `context` with the alignment retry: the first
// schedule is finished as the check, and when that fails on the alignment
// rule the schedule is rebuilt once with incremental validation. The rebuild
// is kept as built; it is finished when its programs are first needed, and a
// failure to finish it surfaces only if it is still the schedule published.
// The first build and its check count as the greedy stage of `stages`, the
// rebuild as its alignment retry (and sets `retried`).
LoweringResult<MaterializedSchedule> checked_greedy_schedule(const PhaseContext& context, StageTimes& stages,
                                                             bool& retried) {
  return build_with_alignment_retry(
      [&](bool incremental) {
        retried = retried || incremental;
        return timed(incremental ? stages.alignment_retry : stages.greedy,
                     [&]() -> LoweringResult<MaterializedSchedule> {
                       LoweringResult<MaterializedSchedule> greedy =
                           materialize_greedy_schedule_impl(context, incremental);
                       if (!greedy || incremental) return greedy;
                       if (const auto& finished = greedy->finish(); !finished) {
                         return tl::unexpected(ExchangeLoweringError(finished.error()));
                       }
                       return greedy;
                     });
      },
      RetryAnnouncement{context.pending().size()});
}

}  // namespace

LoweringResult<ExchangeRunResult> schedule_exchange_problem(uint16_t tile_count,
                                                            const snapshot::ExchangeScheduleProblem& problem) {
  if (tile_count == 0 || tile_count > exchange::kQ940TileCount) {
    return invalid_snapshot(fmt::format("tile count {} is outside the Q940 topology", tile_count));
  }
  const auto started = std::chrono::steady_clock::now();
  exchange::ExchangeResult<exchange::Topology> topology = exchange::Topology::q940_prefix(tile_count);
  if (!topology) return tl::unexpected(ExchangeLoweringError(topology.error()));
  LoweringResult<std::vector<PendingTransfer>> pending = pending_from_problem(problem, tile_count);
  if (!pending) return tl::unexpected(pending.error());
  LoweringResult<PhaseContext> context = PhaseContext::create(*topology, *pending, tile_count);
  if (!context) return tl::unexpected(context.error());
  const std::chrono::nanoseconds preparation = std::chrono::steady_clock::now() - started;
  LoweringResult<ImprovedSchedule> improved = optimize_pending_schedule(*context);
  if (!improved) return tl::unexpected(improved.error());
  improved->stages.preparation += preparation;
  return finish_exchange_run(tile_count, problem.phase, std::move(context->receive.incoming_bases),
                             std::move(*improved));
}

LoweringResult<ImprovedSchedule> optimize_pending_schedule(const PhaseContext& context) {
  StageTimes greedy_stages;
  bool retried = false;
  LoweringResult<MaterializedSchedule> greedy = checked_greedy_schedule(context, greedy_stages, retried);
  if (!greedy) return tl::unexpected(greedy.error());
  ImprovedSchedule improved = improve_pending_schedule(context, std::move(*greedy));
  improved.stages += greedy_stages;
  improved.alignment_retry = retried;
  return improved;
}

LoweringResult<ScheduledPending> optimize_owned_pending(const exchange::Topology& topology,
                                                        std::vector<PendingTransfer>&& pending,
                                                        uint16_t tile_count) {
  std::vector<PendingTransfer> owned = std::move(pending);
  std::chrono::nanoseconds preparation{};
  LoweringResult<PhaseContext> context =
      timed(preparation, [&] { return PhaseContext::create(topology, owned, tile_count); });
  if (!context) return tl::unexpected(context.error());
  LoweringResult<ImprovedSchedule> improved = optimize_pending_schedule(*context);
  if (!improved) return tl::unexpected(improved.error());
  improved->stages.preparation += preparation;
  // The context borrows `owned`; moving the vector keeps its elements where
  // they are, and the context is not used afterwards.
  return ScheduledPending{std::move(owned), std::move(context->receive), std::move(*improved)};
}

LoweringResult<ExchangeRunResult> finish_exchange_run(uint16_t tile_count, uint32_t phase,
                                                      std::vector<uint32_t>&& incoming_bases,
                                                      ImprovedSchedule&& improved) {
  const auto started = std::chrono::steady_clock::now();
  MaterializedSchedule& schedule = improved.schedule;
  // The programs the search's finish check produced, taken over.
  schedule.finish();
  exchange::ExchangeResult<exchange::FinishedPhasePrograms> finished = std::move(*schedule.finished);
  schedule.finished.reset();
  if (!finished) return tl::unexpected(ExchangeLoweringError(finished.error()));
  if (finished->horizon != schedule.horizon) {
    return invariant_error(fmt::format("phase {} row horizon {} differs from scheduled horizon {}", phase,
                                       finished->horizon, schedule.horizon));
  }

  // The schedule was built for this phase's tiles.
  assert(finished->programs.size() == tile_count && finished->horizons.size() == tile_count);

  ExchangeRunResult result;
  PhysicalExchangePhase& published = result.phase;
  published.active.resize(tile_count);
  published.programs.resize(tile_count);
  for (size_t tile = 0; tile < tile_count; ++tile) {
    std::optional<std::vector<uint32_t>>& program = finished->programs[tile];
    published.active[tile] = program.has_value();
    published.programs[tile] = program ? std::move(*program) : std::vector<uint32_t>{kInactiveTileProgramWord};
  }
  published.incoming_bases = std::move(incoming_bases);
  published.tile_horizons = std::move(finished->horizons);
  published.activities = std::move(schedule.activities);
  published.repeat_patches.assign(tile_count, {});
  published.phase = phase;
  published.horizon = schedule.horizon;

  result.neighborhood_improvements = improved.neighborhood_improvements;
  result.initial_horizon = improved.initial_horizon;
  result.endpoint_lower_bound = improved.endpoint_lower_bound;
  result.reused = improved.strategy == kReusedStrategy;
  RunProfile& profile = result.profile;
  profile.strategy = std::move(improved.strategy);
  profile.alignment_retry = improved.alignment_retry;
  profile.materializations = improved.materializations;
  profile.stages = improved.stages;
  profile.stages.finish += std::chrono::steady_clock::now() - started;
  return result;
}

}  // namespace orvex::codegen
