#pragma once

// Small deterministic phases for the scheduler's tests, built directly as
// pending transfers. Every transfer reads and writes its own 1 KiB slots, so
// only the transfers that `mixed` makes dependent on purpose share bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "codegen/problem/pending_transfer.h"

namespace orvex::codegen::test_phases {

// A fixed linear congruential sequence; the same seed gives the same phase.
class Sequence {
 public:
  explicit Sequence(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t below(uint32_t bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state_ >> 33) % bound);
  }

 private:
  uint64_t state_;
};

inline constexpr uint32_t kSourceBase = 0x1000;
inline constexpr uint32_t kDestinationBase = 0x80000;
inline constexpr uint32_t kSlot = 0x400;  // bytes per transfer: up to 256 words

inline PendingTransfer make_transfer(uint32_t index, uint16_t source, const std::vector<uint16_t>& destinations,
                                     uint32_t words) {
  PendingTransfer t;
  t.index = index;
  t.source = source;
  t.words = words;
  t.source_addresses = {kSourceBase + index * kSlot};
  for (uint16_t d : destinations) t.destinations.push_back({d, kDestinationBase + index * kSlot});
  t.refresh_source_elements();
  return t;
}

// `fan` distinct random tiles below `tiles`, none equal to `source`.
inline std::vector<uint16_t> distinct_destinations(Sequence& rng, uint16_t source, uint16_t tiles, uint32_t fan) {
  std::vector<uint16_t> destinations;
  while (destinations.size() < fan) {
    const auto d = static_cast<uint16_t>(rng.below(tiles));
    if (d == source || std::find(destinations.begin(), destinations.end(), d) != destinations.end()) continue;
    destinations.push_back(d);
  }
  return destinations;
}

// `count` transfers from tile `source` to tiles source + 1, source + 2, ...
inline std::vector<PendingTransfer> fan_out(uint16_t source, uint32_t count) {
  std::vector<PendingTransfer> pending;
  for (uint32_t i = 0; i < count; ++i) {
    pending.push_back(make_transfer(i, source, {static_cast<uint16_t>(source + 1 + i)}, 64));
  }
  return pending;
}

// `count` point-to-point transfers between random distinct tiles below
// `tiles` (at least 2), 8 to 256 words each.
inline std::vector<PendingTransfer> point_to_point(uint32_t count, uint16_t tiles, uint64_t seed) {
  Sequence rng(seed);
  std::vector<PendingTransfer> pending;
  for (uint32_t i = 0; i < count; ++i) {
    const auto source = static_cast<uint16_t>(rng.below(tiles));
    const auto destination = static_cast<uint16_t>((source + 1 + rng.below(tiles - 1)) % tiles);
    pending.push_back(make_transfer(i, source, {destination}, 8 + rng.below(249)));
  }
  return pending;
}

// `count` multicasts to 2 to 6 distinct tiles other than the source, on
// `tiles` tiles (at least 8).
inline std::vector<PendingTransfer> multicast(uint32_t count, uint16_t tiles, uint64_t seed) {
  Sequence rng(seed);
  std::vector<PendingTransfer> pending;
  for (uint32_t i = 0; i < count; ++i) {
    const auto source = static_cast<uint16_t>(rng.below(tiles));
    const std::vector<uint16_t> destinations = distinct_destinations(rng, source, tiles, 2 + rng.below(5));
    pending.push_back(make_transfer(i, source, destinations, 8 + rng.below(249)));
  }
  return pending;
}

// Point-to-point transfers and multicasts in which about every fourth
// transfer forwards what an earlier one delivered (so it depends on it).
inline std::vector<PendingTransfer> mixed(uint32_t count, uint16_t tiles, uint64_t seed) {
  Sequence rng(seed);
  std::vector<PendingTransfer> pending;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0 && rng.below(4) == 0) {
      const PendingTransfer& earlier = pending[rng.below(i)];
      const uint16_t source = earlier.destinations.front().tile;
      const auto destination = static_cast<uint16_t>((source + 1 + rng.below(tiles - 1)) % tiles);
      PendingTransfer t = make_transfer(i, source, {destination}, 1 + rng.below(earlier.words));
      t.source_addresses = {earlier.destinations.front().address};
      t.refresh_source_elements();
      pending.push_back(std::move(t));
      continue;
    }
    const auto source = static_cast<uint16_t>(rng.below(tiles));
    const uint32_t fan = rng.below(3) == 0 ? 2 + rng.below(3) : 1;
    const std::vector<uint16_t> destinations = distinct_destinations(rng, source, tiles, fan);
    pending.push_back(make_transfer(i, source, destinations, 8 + rng.below(249)));
  }
  return pending;
}

}  // namespace orvex::codegen::test_phases
