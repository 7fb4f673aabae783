#include "codegen/problem/memory_element.h"

#include <algorithm>

namespace orvex::codegen {
namespace {

// Start of the element after `e`, saturating at 0xFFFFFFFF at the top of
// memory.
uint32_t next_element_start(ExchangeMemoryElement e) {
  const uint64_t base = e.region == 0 ? 0 : kHighRegionBase;
  const uint64_t size = e.region == 0 ? kLowElementBytes : kHighElementBytes;
  const uint64_t next = base + (uint64_t{e.index} + 1) * size;
  return next > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(next);
}

}  // namespace

std::optional<MemoryElementRange> span_element_range(uint32_t address, uint32_t words) {
  const uint32_t end = span_end(address, words);
  if (end <= address) return std::nullopt;
  // Elements tile the address space without gaps, so the span touches exactly
  // the elements from that of its first byte to that of its last.
  return MemoryElementRange{memory_element_of(address), memory_element_of(end - 1)};
}

void append_span_memory_elements(uint32_t address, uint32_t words, std::vector<ExchangeMemoryElement>& out) {
  const uint32_t end = span_end(address, words);
  if (end <= address) return;
  uint32_t position = address;
  for (;;) {
    const ExchangeMemoryElement element = memory_element_of(position);
    out.push_back(element);
    const uint32_t next = next_element_start(element);
    if (next >= end) break;
    position = next;
  }
}

std::vector<ExchangeMemoryElement> span_memory_elements(uint32_t address, uint32_t words) {
  std::vector<ExchangeMemoryElement> out;
  append_span_memory_elements(address, words, out);
  return out;
}

bool spans_share_effective_memory_element(uint32_t first_address, uint32_t first_words, uint32_t second_address,
                                          uint32_t second_words) {
  const std::optional<MemoryElementRange> a = span_element_range(first_address, first_words);
  const std::optional<MemoryElementRange> b = span_element_range(second_address, second_words);
  if (!a || !b) return false;
  return std::max(a->first, b->first) <= std::min(a->last, b->last);
}

}  // namespace orvex::codegen
