/*
 * Decides which tiles exchange data in a phase for each workload family, and leaves buffer
 * placement and the appending of transfers to PhaseComposer. Choices that hold for the whole phase
 * are made at construction; each emit call then adds one transfer and advances any position the
 * pattern keeps. MixedPattern owns one instance of the other patterns and picks among them by
 * weight. All draws come from the composer's one random stream, so adding, removing or reordering
 * a draw changes the transfers generated for a given seed.
 */
#include "snapgen/patterns.h"

#include "exchange/routes.h"

#include <algorithm>
#include <cassert>

namespace orvex::snapgen {

using snapshot::ExchangeItemWidth;

// Counts up to the smallest width whose square reaches `count`: 10 units give width 4 and rows of
// 4, 4 and 2.
TileGrid::TileGrid(uint32_t count) : count(count), width(1) {
  assert(count >= 1);
  while (width * width < count) ++width;
}

// Integer division finds the start of the row. With width 4 and 10 units, unit 9 starts at 8, and
// `count` cuts the row to 8, 9.
void TileGrid::row_of(uint32_t unit, std::vector<uint16_t>& out) const {
  out.clear();
  const uint32_t first = unit / width * width;
  for (uint32_t u = first; u < first + width && u < count; ++u) out.push_back(static_cast<uint16_t>(u));
}

// The remainder is the column's top unit, and each step of `width` goes down one row: with width 4
// and 10 units, unit 6 gives 2, 6.
void TileGrid::column_of(uint32_t unit, std::vector<uint16_t>& out) const {
  out.clear();
  for (uint32_t u = unit % width; u < count; u += width) out.push_back(static_cast<uint16_t>(u));
}

// --- all-to-all -------------------------------------------------------------

AllToAllPattern::AllToAllPattern(PhaseComposer& composer) {
  const uint16_t tiles = composer.tiles();
  assert(tiles >= 2);
  distances_.reserve(tiles - 1);
  for (uint16_t d = 1; d < tiles; ++d) distances_.push_back(d);
  composer.rng().shuffle(std::span<uint16_t>(distances_));
  start_ = static_cast<uint32_t>(composer.rng().below(tiles));
}

// The source advances by one per send, and the distance changes after each full round of `tiles`
// sends. With 4 tiles, start 2 and distances 3, 1, 2, the first round is 2 to 1, 3 to 2, 0 to 3, 1
// to 0, and the next begins with 2 to 3. Distances stay within 1..tiles-1, so a tile is never its
// own destination; after tiles - 1 rounds they repeat.
void AllToAllPattern::emit(PhaseComposer& composer) {
  const uint32_t tiles = composer.tiles();
  const auto source = static_cast<uint16_t>((start_ + sent_) % tiles);
  const uint32_t distance = distances_[(sent_ / tiles) % distances_.size()];
  const auto destination = static_cast<uint16_t>((source + distance) % tiles);
  ++sent_;
  composer.send(source, std::span<const uint16_t>(&destination, 1), composer.draw_words(), ReceiveLayout::PerTile);
}

// --- broadcast --------------------------------------------------------------

namespace {

// Partner pairs (2p, 2p + 1) whose both tiles are in use.
uint32_t whole_pairs(uint16_t tiles) { return tiles / 2u; }

}  // namespace

// Pair mode needs a second whole pair to send to, so below 4 tiles the request falls back to
// single tiles. With an odd tile count the last tile belongs to no whole pair and stays out of the
// pair grid. `pairs_` must stay declared before `grid_`, whose unit count depends on it.
BroadcastPattern::BroadcastPattern(PhaseComposer& composer, bool pairs)
    : pairs_(pairs && whole_pairs(composer.tiles()) >= 2),
      grid_(pairs_ ? whole_pairs(composer.tiles()) : composer.tiles()),
      topology_(*exchange::Topology::q940_prefix(composer.tiles())) {
  assert(composer.tiles() >= 2);
}

void BroadcastPattern::emit(PhaseComposer& composer) {
  SnapgenRandom& rng = composer.rng();
  const auto unit = static_cast<uint16_t>(rng.below(grid_.count));
  // The source's row or column, the other one when the first holds only the
  // source, and every other unit when both do.
  const bool row_first = rng.chance(1, 2);
  // A short last row can leave a unit alone in one direction: 3 units have width 2, so unit 2 is
  // alone in its row but shares a column with unit 0, while unit 1 is alone in its column.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (row_first == (attempt == 0)) {
      grid_.row_of(unit, units_);
    } else {
      grid_.column_of(unit, units_);
    }
    if (units_.size() > 1) break;
  }
  if (units_.size() <= 1) {
    units_.clear();
    for (uint32_t u = 0; u < grid_.count; ++u) units_.push_back(static_cast<uint16_t>(u));
  }
  receivers_.clear();
  if (pairs_) {
    // Units are pair numbers here, so unit 3 stands for tiles 6 and 7, and one of the two is drawn
    // as the sender.
    const auto source = static_cast<uint16_t>(2 * unit + rng.below(2));
    for (uint16_t pair : units_) {
      if (pair == unit) continue;
      receivers_.push_back(static_cast<uint16_t>(2 * pair));
      receivers_.push_back(static_cast<uint16_t>(2 * pair + 1));
    }
    snapshot::ExchangeItemWidth width = rng.chance(1, 4) ? snapshot::ExchangeItemWidth::Paired64 : snapshot::ExchangeItemWidth::Word32;
    // Width and length are both drawn before the route is tested, so falling back to Word32 leaves
    // the random stream where it would have been. The route test takes 64-bit items, two words
    // each: 128 words are 64 items.
    const uint32_t words = composer.draw_paired_words();
    // Some item counts give a paired route whose receive controls coincide,
    // which no scheduler can place; such a broadcast is captured as 32-bit.
    if (width == snapshot::ExchangeItemWidth::Paired64 &&
        !exchange::paired_multicast(topology_, source, receivers_, words / 2).has_value()) {
      width = snapshot::ExchangeItemWidth::Word32;
    }
    composer.send_to_pairs(source, receivers_, words, width);
    return;
  }
  for (uint16_t tile : units_) {
    if (tile != unit) receivers_.push_back(tile);
  }
  const ReceiveLayout layout = rng.chance(1, 2) ? ReceiveLayout::Common : ReceiveLayout::PerTile;
  composer.send(unit, receivers_, composer.draw_words(), layout);
}

// --- reduce -----------------------------------------------------------------

ReducePattern::ReducePattern(PhaseComposer& composer) {
  const uint16_t tiles = composer.tiles();
  assert(tiles >= 2);
  // Rounds up to one reducer per 128 tiles: 128 tiles give 1, 129 give 2 and 1472 give 12.
  const size_t count = std::clamp<size_t>((tiles + 127u) / 128u, 1, 16);
  // A partial Fisher-Yates draw of `count` distinct tiles.
  std::vector<uint16_t> all(tiles);
  for (uint16_t t = 0; t < tiles; ++t) all[t] = t;
  for (size_t i = 0; i < count; ++i) {
    // Swapping only with positions from i onward leaves earlier picks untouched, which keeps the
    // reducers distinct.
    std::swap(all[i], all[i + composer.rng().below(tiles - i)]);
  }
  reducers_.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

void ReducePattern::emit(PhaseComposer& composer) {
  SnapgenRandom& rng = composer.rng();
  const size_t a = rng.below(reducers_.size());
  const size_t b = rng.below(reducers_.size());
  // With 12 reducers the first is chosen in 23 of 144 cases and the last in 1 of 144.
  const uint16_t reducer = reducers_[std::min(a, b)];
  const uint16_t source = composer.other_tile(reducer);
  composer.send(source, std::span<const uint16_t>(&reducer, 1), composer.draw_words(), ReceiveLayout::PerTile);
}

// --- halo -------------------------------------------------------------------

HaloPattern::HaloPattern(PhaseComposer& composer)
    : k_(TileGrid(composer.tiles()).width),
      near_words_(composer.draw_words()),
      far_words_(composer.draw_words()),
      tile_(static_cast<uint32_t>(composer.rng().below(composer.tiles()))) {
  assert(composer.tiles() >= 2);
  // The first emit needs a loaded list, because it compares `next_` with the list's size before
  // reading from it.
  load_neighbours(composer.tiles());
}

// Rebuilds the two parallel lists for `tile_` and rewinds `next_`. Candidates that land on the
// tile itself or repeat an earlier one are dropped: with 4 tiles and k = 2, tile 0 has candidates
// 1, 3, 2, 2 and keeps 1, 3, 2. Adding n before subtracting keeps the unsigned arithmetic from
// wrapping.
void HaloPattern::load_neighbours(uint16_t tiles) {
  neighbours_.clear();
  distances_.clear();
  const uint32_t n = tiles;
  // With 2 tiles the grid width is 2, which reduces to 0 here, so both far candidates are the tile
  // itself and only the near neighbour remains.
  const uint32_t k = k_ % n;
  const uint32_t candidates[4] = {(tile_ + 1) % n, (tile_ + n - 1) % n, (tile_ + k) % n, (tile_ + n - k) % n};
  for (int i = 0; i < 4; ++i) {
    const auto t = static_cast<uint16_t>(candidates[i]);
    if (t == tile_ || std::find(neighbours_.begin(), neighbours_.end(), t) != neighbours_.end()) continue;
    neighbours_.push_back(t);
    distances_.push_back(i < 2 ? 1 : k_);
  }
  assert(!neighbours_.empty());
  next_ = 0;
}

void HaloPattern::emit(PhaseComposer& composer) {
  if (next_ == neighbours_.size()) {
    tile_ = (tile_ + 1) % composer.tiles();
    load_neighbours(composer.tiles());
  }
  const uint16_t neighbour = neighbours_[next_];
  // The grid width is at least 2 for two or more tiles, so a stored distance of 1 can only mean a
  // near strip.
  const uint32_t words = distances_[next_] == 1 ? near_words_ : far_words_;
  ++next_;
  composer.send(static_cast<uint16_t>(tile_), std::span<const uint16_t>(&neighbour, 1), words,
                ReceiveLayout::PerTile);
}

// --- mixed ------------------------------------------------------------------

namespace {

// Kinds of transfer of the blend, with their weights out of kMixedWeightTotal.
enum class MixedKind : uint8_t { AllToAll, Broadcast, Reduce, Halo, ReadAfterWrite, WriteAfterRead, Loopback };

struct MixedWeight {
  MixedKind kind;
  uint32_t weight;
};

constexpr MixedWeight kMixedWeights[] = {
    {MixedKind::AllToAll, 3},       {MixedKind::Broadcast, 2},      {MixedKind::Reduce, 2},
    {MixedKind::Halo, 2},           {MixedKind::ReadAfterWrite, 2}, {MixedKind::WriteAfterRead, 1},
    {MixedKind::Loopback, 1},
};

// Summed from the table, now 13, so a weight can be changed without touching the draw.
constexpr uint32_t kMixedWeightTotal = [] {
  uint32_t total = 0;
  for (const MixedWeight& w : kMixedWeights) total += w.weight;
  return total;
}();

// Walks the table, subtracting weights until the pick falls inside one: a pick of 6 passes
// AllToAll (3 left) and Broadcast (1 left) and lands in Reduce.
MixedKind draw_kind(SnapgenRandom& rng) {
  uint64_t pick = rng.below(kMixedWeightTotal);
  for (const MixedWeight& w : kMixedWeights) {
    if (pick < w.weight) return w.kind;
    pick -= w.weight;
  }
  assert(false && "weights cover every draw");
  return MixedKind::AllToAll;
}

}  // namespace

// The all-to-all, reduce and halo members make their per-phase draws here, even if their kind is
// never picked later.
MixedPattern::MixedPattern(PhaseComposer& composer, bool pairs)
    : all_to_all_(composer), broadcast_(composer, pairs), reduce_(composer), halo_(composer) {}

void MixedPattern::emit(PhaseComposer& composer) {
  SnapgenRandom& rng = composer.rng();
  const size_t earlier = composer.problem().transfers.size();
  MixedKind kind = draw_kind(rng);
  // A dependency needs an earlier transfer to refer to, so an empty phase starts with an
  // all-to-all send instead.
  if (earlier == 0 && (kind == MixedKind::ReadAfterWrite || kind == MixedKind::WriteAfterRead)) {
    kind = MixedKind::AllToAll;
  }
  switch (kind) {
    case MixedKind::AllToAll: all_to_all_.emit(composer); return;
    case MixedKind::Broadcast: broadcast_.emit(composer); return;
    case MixedKind::Reduce: reduce_.emit(composer); return;
    case MixedKind::Halo: halo_.emit(composer); return;
    case MixedKind::ReadAfterWrite: {
      // Any earlier transfer qualifies, including one that was itself a dependency, so chains can
      // form.
      const size_t e = rng.below(earlier);
      composer.forward_received(e, rng.below(composer.problem().transfers[e].destinations.size()));
      return;
    }
    case MixedKind::WriteAfterRead: {
      const size_t e = rng.below(earlier);
      composer.overwrite_source(e, rng.below(composer.problem().transfers[e].source_addresses.size()));
      return;
    }
    case MixedKind::Loopback: {
      const uint16_t source = static_cast<uint16_t>(rng.below(composer.tiles()));
      // Capped at the number of tiles other than the source; otherwise the loop below, which
      // rejects repeats, could not finish. With 3 tiles, a draw of 3 becomes 2.
      const size_t count = std::min<size_t>(1 + rng.below(3), composer.tiles() - 1u);
      others_.clear();
      while (others_.size() < count) {
        const uint16_t t = composer.other_tile(source);
        if (std::find(others_.begin(), others_.end(), t) == others_.end()) others_.push_back(t);
      }
      composer.send_with_loopback(source, others_, composer.draw_words());
      return;
    }
  }
}

}  // namespace orvex::snapgen
