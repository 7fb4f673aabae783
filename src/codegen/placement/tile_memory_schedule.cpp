#include "codegen/placement/tile_memory_schedule.h"

#include <algorithm>

namespace orvex::codegen {
namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

// The largest (access end - start) over the accesses that overlap
// [start, end) and satisfy `touches`; 0 when there is none.
template <typename Touches>
uint32_t conflict_delay(std::span<const MemoryAccess> accesses, uint32_t start, uint32_t end, Touches&& touches) {
  uint32_t delay = 0;
  for (const MemoryAccess& a : accesses) {
    const bool overlaps = a.start < end && start < a.end;
    if (!overlaps || a.end - start <= delay) continue;
    if (touches(a)) delay = a.end - start;
  }
  return delay;
}

uint32_t read_delay(std::span<const MemoryAccess> receives, std::span<const ExchangeMemoryElement> elements,
                    uint32_t start, uint32_t end) {
  return conflict_delay(receives, start, end, [&](const MemoryAccess& a) {
    return std::any_of(a.elements.begin(), a.elements.end(), [&](const ExchangeMemoryElement& e) {
      return std::binary_search(elements.begin(), elements.end(), e);
    });
  });
}

uint32_t write_delay(std::span<const MemoryAccess> sends, const MemoryElementRange& span, uint32_t start,
                     uint32_t end) {
  return conflict_delay(sends, start, end, [&](const MemoryAccess& a) {
    // The span's elements are every element from `first` to `last`.
    const auto it = std::lower_bound(a.elements.begin(), a.elements.end(), span.first);
    return it != a.elements.end() && *it <= span.last;
  });
}

// The digest bit of one element.
uint64_t digest_bit(const ExchangeMemoryElement& e) { return uint64_t{1} << ((e.region * 32u + e.index) & 63u); }

void add_access(std::vector<MemoryAccess>& list, AccessDigest& digest, MemoryAccess access) {
  if (digest.covered == list.size()) {
    digest.bits |= element_digest(access.elements);
    digest.covered = list.size() + 1;
  }
  list.push_back(std::move(access));
}

// The accesses of `list` that `digest` does not cover.
std::span<const MemoryAccess> uncovered(const std::vector<MemoryAccess>& list, const AccessDigest& digest) {
  return std::span<const MemoryAccess>(list).subspan(std::min(digest.covered, list.size()));
}

}  // namespace

uint64_t element_digest(std::span<const ExchangeMemoryElement> elements) {
  uint64_t bits = 0;
  for (const ExchangeMemoryElement& e : elements) bits |= digest_bit(e);
  return bits;
}

uint64_t element_digest(const MemoryElementRange& span) {
  if (span.last < span.first) return 0;
  uint64_t bits = 0;
  ExchangeMemoryElement e = span.first;
  for (int n = 0; n < 64; ++n) {
    bits |= digest_bit(e);
    if (e == span.last) return bits;
    e = next_memory_element(e);
  }
  return ~uint64_t{0};
}

void TileMemorySchedule::add_send(MemoryAccess access) { add_access(sends, send_digest, std::move(access)); }

void TileMemorySchedule::add_receive(MemoryAccess access) { add_access(receives, receive_digest, std::move(access)); }

// A delay over all time is the latest end of the touching accesses. The
// digest rules out the covered accesses when it shares no bit.
uint32_t latest_receive_end_touching(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements) {
  const bool covered_may_touch = (tile.receive_digest.bits & element_digest(elements)) != 0;
  const std::span<const MemoryAccess> candidates =
      covered_may_touch ? std::span<const MemoryAccess>(tile.receives) : uncovered(tile.receives, tile.receive_digest);
  return read_delay(candidates, elements, 0, kForever);
}

uint32_t latest_send_end_touching(const TileMemorySchedule& tile, const MemoryElementRange& span) {
  const bool covered_may_touch = (tile.send_digest.bits & element_digest(span)) != 0;
  const std::span<const MemoryAccess> candidates =
      covered_may_touch ? std::span<const MemoryAccess>(tile.sends) : uncovered(tile.sends, tile.send_digest);
  return write_delay(candidates, span, 0, kForever);
}

uint32_t send_memory_delay(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements,
                           uint32_t start, uint32_t end) {
  return read_delay(tile.receives, elements, start, end);
}

uint32_t receive_memory_delay(const TileMemorySchedule& tile, const MemoryElementRange& span, uint32_t start,
                              uint32_t end) {
  return write_delay(tile.sends, span, start, end);
}

}  // namespace orvex::codegen
