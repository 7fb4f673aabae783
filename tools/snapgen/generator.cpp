/*
 * Fills a snapshot phase by phase. Each phase gets its own composer and pattern, and the pattern's
 * emit is called once per requested transfer. The random generator and the tile memory layout are
 * created once and handed to each composer, so what one phase draws or allocates can affect the
 * next. Adding, removing or reordering random draws can therefore change the output for a given
 * seed.
 */
#include "snapgen/generator.h"

#include <cassert>
#include <variant>

#include "snapgen/memory_layout.h"
#include "snapgen/patterns.h"
#include "snapgen/phase_composer.h"
#include "snapgen/random.h"

namespace orvex::snapgen {
namespace {

using Pattern = std::variant<AllToAllPattern, BroadcastPattern, ReducePattern, HaloPattern, MixedPattern>;

Pattern make_pattern(const SnapgenOptions& options, PhaseComposer& composer) {
  switch (options.family) {
    case WorkloadFamily::AllToAll: return AllToAllPattern(composer);
    case WorkloadFamily::Broadcast: return BroadcastPattern(composer, options.pairs);
    case WorkloadFamily::Reduce: return ReducePattern(composer);
    case WorkloadFamily::Halo: return HaloPattern(composer);
    case WorkloadFamily::Mixed: return MixedPattern(composer, options.pairs);
  }
  assert(false && "unknown workload family");
  return MixedPattern(composer, options.pairs);
}

// Draws a number only for odd phases of the mixed family with a repeat of 1: phase 1 gets 2 to 4,
// phase 2 keeps 1. Other cases leave the generator untouched.
uint32_t phase_repeat(const SnapgenOptions& options, uint32_t phase, SnapgenRandom& rng) {
  if (options.family == WorkloadFamily::Mixed && options.repeat == 1 && phase % 2 == 1) {
    return static_cast<uint32_t>(rng.between(2, 4));
  }
  return options.repeat;
}

}  // namespace

snapshot::ExchangeScheduleSnapshot generate_snapshot(const SnapgenOptions& options) {
  assert(check_snapgen_options(options));
  snapshot::ExchangeScheduleSnapshot snapshot;
  snapshot.tile_count = options.tiles;
  snapshot.phases.resize(options.phases);
  SnapgenRandom rng(options.seed);
  TileMemoryLayout layout(options.tiles);
  const std::optional<WordRange> paired_words = options.pairs ? paired_word_range(options.words) : std::nullopt;
  for (uint32_t phase = 0; phase < options.phases; ++phase) {
    // phases already has its final size, so this reference stays valid while the composer works
    // with it.
    snapshot::ExchangeScheduleProblem& problem = snapshot.phases[phase];
    problem.phase = phase;
    if (options.tiles < 2) continue;
    problem.transfers.reserve(options.transfers);
    PhaseComposer composer(options.tiles, options.words, paired_words, phase_repeat(options, phase, rng), rng,
                           layout, problem);
    Pattern pattern = make_pattern(options, composer);
    for (uint32_t i = 0; i < options.transfers; ++i) {
      // The same pattern object serves the whole phase, so it can carry state from one transfer to
      // the next.
      std::visit([&](auto& p) { p.emit(composer); }, pattern);
    }
  }
  return snapshot;
}

}  // namespace orvex::snapgen
