/*
 * Builds the transfers of one phase: it draws lengths, takes buffer addresses from the shared
 * TileMemoryLayout and appends the result to the caller's problem. Patterns choose the tiles and
 * call one of the send methods, or name an earlier transfer whose memory a new one should read or
 * overwrite. Random source, layout and problem are held by reference, so each call moves state
 * that later calls continue from, and the order of draws and allocations shapes the output.
 */
#include "snapgen/phase_composer.h"

#include "exchange/earliest_offset.h"
#include "exchange/routes.h"
#include "exchange/transfer_route.h"

#include <algorithm>
#include <cassert>

namespace orvex::snapgen {

using snapshot::ExchangeItemWidth;
using snapshot::ExchangeScheduleDestination;
using snapshot::ExchangeScheduleTransfer;

PhaseComposer::PhaseComposer(uint16_t tiles, WordRange words, std::optional<WordRange> paired_words,
                             uint32_t repeat, SnapgenRandom& rng, TileMemoryLayout& layout,
                             snapshot::ExchangeScheduleProblem& problem)
    : tiles_(tiles),
      words_(words),
      paired_words_(paired_words),
      repeat_(repeat),
      rng_(rng),
      layout_(layout),
      problem_(problem) {
  assert(tiles >= 1 && repeat >= 1);
}

uint32_t PhaseComposer::draw_words() { return static_cast<uint32_t>(rng_.between(words_.min, words_.max)); }

// Draws half the count and doubles it, which keeps the result even: a range of 130:134 draws 65 to
// 67 and gives 130, 132 or 134.
uint32_t PhaseComposer::draw_paired_words() {
  assert(paired_words_);
  return 2 * static_cast<uint32_t>(rng_.between(paired_words_->min / 2, paired_words_->max / 2));
}

// Draws from one tile fewer and shifts picks at or above `tile` up by one, so no retry is needed:
// with 4 tiles and tile 1, picks 0, 1, 2 become 0, 2, 3.
uint16_t PhaseComposer::other_tile(uint16_t tile) {
  assert(tiles_ >= 2);
  const auto pick = static_cast<uint16_t>(rng_.below(tiles_ - 1));
  return pick >= tile ? pick + 1 : pick;
}

// Reads the sender and length from `t`, so both must be set before the call. Addresses are
// appended, which lets a caller put its own address for iteration 0 in place and start from
// `first` = 1.
void PhaseComposer::add_source_buffers(snapshot::ExchangeScheduleTransfer& t, uint32_t first, uint32_t align,
                                       MemoryRegion region) {
  t.source_addresses.reserve(repeat_);
  for (uint32_t i = first; i < repeat_; ++i) {
    t.source_addresses.push_back(layout_.allocate(t.source, t.words * 4, align, region));
  }
}

void PhaseComposer::send(uint16_t source, std::span<const uint16_t> receivers, uint32_t words,
                         ReceiveLayout layout) {
  assert(!receivers.empty());
  snapshot::ExchangeScheduleTransfer& t = problem_.transfers.emplace_back();
  t.source = source;
  t.words = words;
  t.width = snapshot::ExchangeItemWidth::Word32;
  add_source_buffers(t, 0, 4, MemoryRegion::Any);
  t.destinations.reserve(receivers.size());
  // A single receiver has no one to share an address with, so it is placed per tile even under
  // Common. The 0 is a filler that the loop does not use in that case.
  const uint32_t common = layout == ReceiveLayout::Common && receivers.size() > 1
                              ? layout_.allocate_common(receivers, words * 4, 4, MemoryRegion::Any)
                              : 0;
  for (uint16_t r : receivers) {
    assert(r != source && r < tiles_);
    const uint32_t address = layout == ReceiveLayout::Common && receivers.size() > 1
                                 ? common
                                 : layout_.allocate(r, words * 4, 4, MemoryRegion::Any);
    t.destinations.push_back({.tile = r, .address = address});
  }
}

void PhaseComposer::send_to_pairs(uint16_t source, std::span<const uint16_t> receivers, uint32_t words,
                                  snapshot::ExchangeItemWidth width) {
  assert(!receivers.empty() && receivers.size() % 2 == 0);
  assert(words >= kMinPairedWords && words % 2 == 0);
  // Flipping the lowest bit gives the partner tile, 6 for 7 and 7 for 6. With an odd tile count
  // the last tile has no partner in use and cannot be the source.
  assert((source ^ 1u) < tiles_);
  snapshot::ExchangeScheduleTransfer& t = problem_.transfers.emplace_back();
  t.source = source;
  t.words = words;
  t.width = width;
  add_source_buffers(t, 0, 8, MemoryRegion::Any);
  // One allocation covers the whole list, which gives both tiles of each pair the same address.
  const uint32_t address = layout_.allocate_common(receivers, words * 4, 8, MemoryRegion::Any);
  t.destinations.reserve(receivers.size());
  for (uint16_t r : receivers) {
    assert((r ^ 1u) != source && r != source && r < tiles_);
    t.destinations.push_back({.tile = r, .address = address});
  }
}

void PhaseComposer::send_with_loopback(uint16_t source, std::span<const uint16_t> others, uint32_t words) {
  assert(!others.empty());
  snapshot::ExchangeScheduleTransfer& t = problem_.transfers.emplace_back();
  t.source = source;
  t.words = words;
  t.width = snapshot::ExchangeItemWidth::Word32;
  add_source_buffers(t, 0, 4, MemoryRegion::Low);
  // One more slot than there are other tiles: with 2 others the loopback can come first, between
  // them or last. The loop below therefore runs to `i == others.size()` inclusive.
  const size_t loop_position = rng_.below(others.size() + 1);
  t.destinations.reserve(others.size() + 1);
  for (size_t i = 0; i <= others.size(); ++i) {
    if (i == loop_position) {
      const uint32_t address = layout_.allocate(source, words * 4, 4, MemoryRegion::High);
      t.destinations.push_back({.tile = source, .address = address});
    }
    if (i < others.size()) {
      assert(others[i] != source);
      const uint32_t address = layout_.allocate(others[i], words * 4, 4, MemoryRegion::Any);
      t.destinations.push_back({.tile = others[i], .address = address});
    }
  }
  // For some word counts the source's own receive controls fall on the first
  // cycles of its send wherever the transfer is placed, so no scheduler can
  // encode it; such a transfer goes to the other tiles only.
  if (!loopback_placeable(t)) {
    // Exactly `loop_position` other tiles were appended before the loopback, so the same number is
    // its index. Only the list entry goes; the buffer taken from the high region is not given
    // back, as the layout has no release.
    t.destinations.erase(t.destinations.begin() + static_cast<std::ptrdiff_t>(loop_position));
  }
}

// Routes the multicast, then looks for an offset in a phase without other transfers, so a failure
// comes from the transfer itself and not from competition. A multicast that cannot be routed
// counts as not placeable.
bool PhaseComposer::loopback_placeable(const snapshot::ExchangeScheduleTransfer& t) {
  // `tiles_` does not change after construction, so the topology and the empty phase made here fit
  // later calls too.
  if (!topology_) {
    topology_ = *exchange::Topology::q940_prefix(tiles_);
    empty_phase_ = exchange::PhaseProgramBuilder::create(tiles_);
  }
  std::vector<uint16_t> receivers;
  for (const auto& d : t.destinations) receivers.push_back(d.tile);
  auto route = exchange::multicast(*topology_, t.source, receivers, t.words, 0);
  if (!route) return false;
  const exchange::TransferRoute placed{.sender = t.source,
                                      .partners = {},
                                      .receivers = receivers,
                                      .sender_row = route->sender_row,
                                      .receiver_rows = route->receiver_rows,
                                      .items = t.words,
                                      .receiver_timings = {}};
  return exchange::earliest_transfer_offset(*empty_phase_, placed, 0).has_value();
}

// Builds the transfer in a local and appends it last, because `e` refers into the vector being
// appended to and growth may move its elements.
void PhaseComposer::forward_received(size_t earlier, size_t destination) {
  const snapshot::ExchangeScheduleTransfer& e = problem_.transfers.at(earlier);
  const snapshot::ExchangeScheduleDestination written = e.destinations.at(destination);
  // Capped so the read stays within what the earlier transfer wrote: a draw of 500 against 200
  // words gives 200.
  const uint32_t words = std::min(draw_words(), e.words);
  const uint16_t receiver = other_tile(written.tile);
  snapshot::ExchangeScheduleTransfer t;
  t.source = written.tile;
  t.words = words;
  t.width = snapshot::ExchangeItemWidth::Word32;
  // Only iteration 0 reads the earlier buffer. With repeat 4, this address is followed by three
  // fresh ones.
  t.source_addresses.push_back(written.address);
  add_source_buffers(t, 1, 4, MemoryRegion::Any);
  const uint32_t address = layout_.allocate(receiver, words * 4, 4, MemoryRegion::Any);
  t.destinations.push_back({.tile = receiver, .address = address});
  problem_.transfers.push_back(std::move(t));
}

// The destination is the address the earlier transfer read, not a new allocation, so the reader's
// layout cursors do not move. The length cap keeps the write inside the bytes that were read, and
// `e` must not be used after the append.
void PhaseComposer::overwrite_source(size_t earlier, size_t iteration) {
  const snapshot::ExchangeScheduleTransfer& e = problem_.transfers.at(earlier);
  const uint16_t reader = e.source;
  const uint32_t read_address = e.source_addresses.at(iteration);
  const uint32_t words = std::min(draw_words(), e.words);
  snapshot::ExchangeScheduleTransfer t;
  t.source = other_tile(reader);
  t.words = words;
  t.width = snapshot::ExchangeItemWidth::Word32;
  add_source_buffers(t, 0, 4, MemoryRegion::Any);
  t.destinations.push_back({.tile = reader, .address = read_address});
  problem_.transfers.push_back(std::move(t));
}

}  // namespace orvex::snapgen
