/*
 * Records when a tile's memory elements are busy with sends or receives, and tells how far a new
 * transfer must move to stay clear of the other side. Filing goes through `add`, which keeps an
 * element's uses sorted by start inside one shared array and updates that element's summary.
 * Queries find elements by binary search, then read the summary or scan a narrow stretch of uses.
 * The delay functions cross the sides: a send is tested against receives, a receive against sends.
 */
#include "codegen/placement/tile_memory_schedule.h"

#include <algorithm>
#include <cassert>

namespace orvex::codegen {
namespace {

// The largest cycle value. A use that starts here is stored but left out of `latest_end`.
constexpr uint32_t kForever = 0xFFFFFFFFu;

// The most uses that filing one moves out of its way; behind a full block
// that has more after it, the block moves instead.
constexpr uint32_t kShortTail = 64;

// The delay that clears uses ending at `latest` for a use starting at `start`.
uint32_t delay_past(uint32_t latest, uint32_t start) { return latest > start ? latest - start : 0; }

}  // namespace

// The old block stays in the array as room that no element owns. Once a block has moved, array
// order no longer follows element order, so later insertions must check every element's position.
void ElementUses::relocate(Element& e) {
  assert(uses_.size() < UINT32_MAX / 2 && "element uses fit 32-bit positions");
  const auto size = static_cast<uint32_t>(uses_.size());
  e.capacity = std::max<uint32_t>(1, 2 * e.capacity);
  uses_.resize(size + e.capacity);
  std::copy_n(uses_.begin() + e.first, e.count, uses_.begin() + size);
  e.first = size;
  in_element_order_ = false;
}

void ElementUses::add(ExchangeMemoryElement element, uint32_t start, uint32_t end) {
  auto e = std::lower_bound(elements_.begin(), elements_.end(), element,
                            [](const Element& x, const ExchangeMemoryElement& y) { return x.element < y; });
  if (e == elements_.end() || e->element != element) {
    // A new element's block goes where the next element's starts, which
    // keeps blocks in element order while that is cheap (see below).
    const auto first = e == elements_.end() ? static_cast<uint32_t>(uses_.size()) : e->first;
    e = elements_.insert(e, Element{.element = element, .latest_end = 0, .longest = 0, .first = first, .count = 0,
                                    .capacity = 0, .last_start = 0});
  }
  const ElementUse use{start, end};
  const auto size = static_cast<uint32_t>(uses_.size());
  const uint32_t block_end = e->first + e->capacity;
  // Relocation comes before any iterator into `uses_` is taken, since its resize can invalidate
  // them. It leaves at least one free place, so the insertion below does not grow the block and
  // the outdated `block_end` is not read.
  if (e->count == e->capacity && size - block_end > kShortTail) relocate(*e);
  // Uses arrive roughly in time order: the place is usually the element's
  // end, which the latest start tells without reading the uses.
  const auto begin = uses_.begin() + e->first;
  auto at = begin + e->count;
  // Stopping at an equal start keeps filing order: with starts 10, 20, 30, a new use at 20 lands
  // between 20 and 30.
  if (e->count > 0 && e->last_start > start) {
    while (at != begin && (at - 1)->start > start) --at;
  }
  e->last_start = e->count > 0 ? std::max(e->last_start, start) : start;
  if (e->count < e->capacity) {
    std::move_backward(at, begin + e->count, begin + e->count + 1);
    *at = use;
  } else {
    // A full block with few uses behind it grows by one place, and those
    // uses shift, as when every block lay back to back in element order.
    assert(size < UINT32_MAX && "element uses fit 32-bit positions");
    uses_.insert(at, use);
    ++e->capacity;
    if (block_end != size) {
      if (in_element_order_) {
        for (auto later = e + 1; later != elements_.end(); ++later) ++later->first;
      } else {
        // Blocks can lie anywhere now, so position decides which ones shift. The element itself is
        // skipped because a new one has no room yet and starts exactly at `block_end`: with
        // `first` 5 it stays at 5 while the next block moves from 5 to 6.
        for (Element& other : elements_) {
          if (&other != &*e && other.first >= block_end) ++other.first;
        }
      }
    }
  }
  ++e->count;
  if (start < kForever) e->latest_end = std::max(e->latest_end, end);
  e->longest = std::max(e->longest, end - start);
}

bool operator==(const ElementUses& a, const ElementUses& b) {
  if (a.elements_.size() != b.elements_.size()) return false;
  for (size_t i = 0; i < a.elements_.size(); ++i) {
    const ElementUses::Element& x = a.elements_[i];
    const ElementUses::Element& y = b.elements_[i];
    // Positions and capacities are left out because they depend on filing order. Counts are
    // compared before the uses, so the second range is long enough for `std::equal`.
    if (x.element != y.element || x.latest_end != y.latest_end || x.longest != y.longest || x.count != y.count ||
        !std::equal(a.uses_.begin() + x.first, a.uses_.begin() + x.first + x.count, b.uses_.begin() + y.first)) {
      return false;
    }
  }
  return true;
}

std::span<const ElementUse> ElementUses::of(ExchangeMemoryElement element) const {
  const auto e = std::lower_bound(elements_.begin(), elements_.end(), element,
                                  [](const Element& x, const ExchangeMemoryElement& y) { return x.element < y; });
  if (e == elements_.end() || e->element != element) return {};
  // The block's spare room is not exposed. The view holds until the next `add`, which may shift or
  // reallocate the uses.
  return std::span<const ElementUse>(uses_).subspan(e->first, e->count);
}

template <typename F>
void ElementUses::for_each_of(std::span<const ExchangeMemoryElement> elements, F&& f) const {
  auto from = elements_.begin();
  for (const ExchangeMemoryElement& x : elements) {
    // The search resumes from the previous position, so an element out of ascending order could be
    // missed.
    from = std::lower_bound(from, elements_.end(), x,
                            [](const Element& e, const ExchangeMemoryElement& y) { return e.element < y; });
    if (from == elements_.end()) return;
    if (from->element == x) f(*from);
  }
}

template <typename F>
void ElementUses::for_each_in(const MemoryElementRange& span, F&& f) const {
  auto it = std::lower_bound(elements_.begin(), elements_.end(), span.first,
                             [](const Element& e, const ExchangeMemoryElement& y) { return e.element < y; });
  for (; it != elements_.end() && it->element <= span.last; ++it) f(*it);
}

// With `start` 100 and a longest use of 30, uses starting at or before 70 are skipped, as they end
// by 100. If `start` does not exceed the longest use, the subtraction could wrap, so the scan
// begins at the first use. Ends need not ascend with starts, so the maximum is taken over the
// whole stretch.
uint32_t ElementUses::latest_overlapping_end(const Element& e, uint32_t start, uint32_t end) const {
  const auto begin = uses_.begin() + e.first;
  const auto stop = begin + e.count;
  // A use that ends after `start` started after start - longest.
  const auto first = start > e.longest ? std::partition_point(begin, stop,
                                                              [&](const ElementUse& u) {
                                                                return u.start <= start - e.longest;
                                                              })
                                       : begin;
  uint32_t latest = 0;
  for (auto it = first; it != stop && it->start < end; ++it) {
    if (it->end > start) latest = std::max(latest, it->end);
  }
  return latest;
}

uint32_t ElementUses::latest_end(std::span<const ExchangeMemoryElement> elements) const {
  uint32_t latest = 0;
  for_each_of(elements, [&](const Element& e) { latest = std::max(latest, e.latest_end); });
  return latest;
}

uint32_t ElementUses::latest_end(const MemoryElementRange& span) const {
  uint32_t latest = 0;
  for_each_in(span, [&](const Element& e) { latest = std::max(latest, e.latest_end); });
  return latest;
}

uint32_t ElementUses::latest_overlapping_end(std::span<const ExchangeMemoryElement> elements, uint32_t start,
                                             uint32_t end) const {
  uint32_t latest = 0;
  for_each_of(elements, [&](const Element& e) { latest = std::max(latest, latest_overlapping_end(e, start, end)); });
  return latest;
}

uint32_t ElementUses::latest_overlapping_end(const MemoryElementRange& span, uint32_t start, uint32_t end) const {
  uint32_t latest = 0;
  for_each_in(span, [&](const Element& e) { latest = std::max(latest, latest_overlapping_end(e, start, end)); });
  return latest;
}

void TileMemorySchedule::add_send(std::span<const ExchangeMemoryElement> elements, uint32_t start, uint32_t end) {
  for (const ExchangeMemoryElement& e : elements) sends.add(e, start, end);
}

void TileMemorySchedule::add_receive(const MemoryElementRange& span, uint32_t start, uint32_t end) {
  if (span.last < span.first) return;
  // The exit test follows the filing so that `last` is included. Stepping passes from low element
  // 31 to high element 0.
  for (ExchangeMemoryElement e = span.first;; e = next_memory_element(e)) {
    receives.add(e, start, end);
    if (e == span.last) return;
  }
}

uint32_t latest_receive_end_touching(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements) {
  return tile.receives.latest_end(elements);
}

uint32_t latest_send_end_touching(const TileMemorySchedule& tile, const MemoryElementRange& span) {
  return tile.sends.latest_end(span);
}

// A send during [100, 140) against a receive during [90, 130) on a shared element gives 30. Only
// uses that overlap the given interval count: moved to [130, 170), the send may meet a receive
// starting at 145, so the new place needs its own query.
uint32_t send_memory_delay(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements,
                           uint32_t start, uint32_t end) {
  return delay_past(tile.receives.latest_overlapping_end(elements, start, end), start);
}

uint32_t receive_memory_delay(const TileMemorySchedule& tile, const MemoryElementRange& span, uint32_t start,
                              uint32_t end) {
  return delay_past(tile.sends.latest_overlapping_end(span, start, end), start);
}

}  // namespace orvex::codegen
