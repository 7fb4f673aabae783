#pragma once

#include <cassert>
#include <cstdint>
#include <span>
#include <utility>

namespace orvex::snapgen {

// The generator's only source of randomness: xoshiro256** seeded through
// splitmix64. Every draw is plain integer arithmetic, so a seed gives the same
// sequence on every platform and compiler (unlike the standard library's
// distributions, whose results are implementation-defined).
class SnapgenRandom {
 public:
  // The four state words are the first four splitmix64 outputs of `seed`.
  explicit SnapgenRandom(uint64_t seed) {
    for (uint64_t& word : state_) word = splitmix64(seed);
  }

  // One step of splitmix64: advances `state` and returns its next output.
  static uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  // The next 64 random bits.
  uint64_t next() {
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // A uniform value in [0, bound). Requires bound > 0. Unbiased: the
  // multiply-shift method with rejection of the short last interval.
  uint64_t below(uint64_t bound) {
    assert(bound > 0);
    const uint64_t threshold = (0 - bound) % bound;
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
      if (static_cast<uint64_t>(product) >= threshold) return static_cast<uint64_t>(product >> 64);
    }
  }

  // A uniform value in [low, high]. Requires low <= high.
  uint64_t between(uint64_t low, uint64_t high) {
    assert(low <= high);
    if (high - low == UINT64_MAX) return next();
    return low + below(high - low + 1);
  }

  // True with probability numerator / denominator. Requires denominator > 0.
  bool chance(uint64_t numerator, uint64_t denominator) { return below(denominator) < numerator; }

  // Puts `items` into a uniformly random order (Fisher-Yates).
  template <typename T>
  void shuffle(std::span<T> items) {
    for (size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[below(i)]);
    }
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  uint64_t state_[4];
};

}  // namespace orvex::snapgen
