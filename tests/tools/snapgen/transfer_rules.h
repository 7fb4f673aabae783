#pragma once

// Test helper: the rules a snapshot transfer must satisfy to be accepted and
// scheduled, written out independently of the generator so that tests can
// check generated snapshots transfer by transfer.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "snapshot/snapshot.h"

namespace orvex::snapgen::testing {

using snapshot::ExchangeItemWidth;
using snapshot::ExchangeScheduleSnapshot;
using snapshot::ExchangeScheduleTransfer;

// An SRAM element: region 0 below 0x80000 in 16 KiB elements, region 1 above
// in 32 KiB elements.
struct Element {
  uint8_t region;
  uint32_t index;
  auto operator<=>(const Element&) const = default;
};

inline Element element_of(uint32_t address) {
  if (address < 0x80000) return {0, address >> 14};
  return {1, (address - 0x80000) >> 15};
}

// The elements touched by `words` words from `address`, with saturating ends.
inline std::vector<Element> span_elements(uint32_t address, uint32_t words) {
  std::vector<Element> out;
  const uint64_t bytes = words > 0x3FFFFFFF ? 0xFFFFFFFFull : uint64_t{words} * 4;
  const uint64_t end = std::min<uint64_t>(uint64_t{address} + bytes, 0xFFFFFFFFull);
  uint64_t p = address;
  if (end <= p) return out;
  for (;;) {
    const Element e = element_of(static_cast<uint32_t>(p));
    out.push_back(e);
    const uint64_t base = e.region == 0 ? 0 : 0x80000;
    const uint64_t size = e.region == 0 ? 0x4000 : 0x8000;
    const uint64_t next = std::min<uint64_t>(base + (uint64_t{e.index} + 1) * size, 0xFFFFFFFFull);
    if (next >= end) break;
    p = next;
  }
  return out;
}

inline bool spans_share_element(uint32_t a, uint32_t a_words, uint32_t b, uint32_t b_words) {
  const std::vector<Element> first = span_elements(a, a_words);
  const std::vector<Element> second = span_elements(b, b_words);
  for (const Element& e : first) {
    for (const Element& f : second) {
      if (e == f) return true;
    }
  }
  return false;
}

// The first rule that transfer `i` of phase `phase` breaks, as a sentence,
// or an empty string. Covers the acceptance rules of snapshot validation
// and, beyond them, what placement needs: every span below 1 MiB (sender and
// receive address fields) and paired transfers to whole receiving pairs at
// equal addresses, away from the source's own pair.
inline std::string transfer_violation(const snapshot::ExchangeScheduleTransfer& t, uint32_t phase, size_t i,
                                      uint16_t tile_count) {
  const auto fail = [&](std::string what) { return fmt::format("phase {} transfer {}: {}", phase, i, what); };
  const bool paired = t.width == snapshot::ExchangeItemWidth::Paired64;
  const uint32_t mask = paired ? 7 : 3;
  const uint64_t bytes = uint64_t{t.words} * 4;
  if (t.source >= tile_count) return fail("source tile outside the tiles in use");
  if (t.words == 0 || t.words > 4148) return fail(fmt::format("word count {}", t.words));
  if (paired && (t.words < 128 || t.words % 2 != 0)) return fail("paired payload");
  if (t.source_addresses.empty()) return fail("no source addresses");
  for (uint32_t a : t.source_addresses) {
    if ((a & mask) != 0) return fail(fmt::format("unaligned source address {:#x}", a));
    if (a + bytes > 0xFFFFFFFFull) return fail("source overflow");
    if (a + bytes > 0x100000) return fail(fmt::format("source span {:#x} reaches past 1 MiB", a));
  }
  if (t.destinations.empty()) return fail("no destinations");
  std::set<uint16_t> seen;
  for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
    if (d.tile >= tile_count) return fail(fmt::format("destination tile {} out of range", d.tile));
    if (d.tile == t.source) {
      if (paired || t.destinations.size() < 2) return fail("loopback outside a Word32 multicast");
      for (uint32_t a : t.source_addresses) {
        if (spans_share_element(a, t.words, d.address, t.words)) return fail("loopback shares a memory element");
      }
    }
    if (!seen.insert(d.tile).second) return fail(fmt::format("destination tile {} twice", d.tile));
    if ((d.address & mask) != 0) return fail(fmt::format("unaligned destination address {:#x}", d.address));
    if (d.address + bytes > 0xFFFFFFFFull) return fail("destination overflow");
    if (d.address + bytes > 0x100000) return fail(fmt::format("destination span {:#x} reaches past 1 MiB", d.address));
  }
  if (paired) {
    const uint32_t partner = t.source ^ 1u;
    if (partner >= tile_count) return fail("paired source without a partner");
    if (t.destinations.size() % 2 != 0) return fail("paired receivers are not whole pairs");
    for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
      if ((d.tile ^ 1u) == t.source) return fail("paired receiver in the source's own pair");
      bool partner_found = false;
      for (const snapshot::ExchangeScheduleDestination& e : t.destinations) {
        if (e.tile == (d.tile ^ 1u)) partner_found = e.address == d.address;
      }
      if (!partner_found) return fail(fmt::format("receiver {} without its partner at the same address", d.tile));
    }
  }
  return {};
}

// The first violation in the whole snapshot (header, phase identifiers and
// every transfer), or an empty string.
inline std::string snapshot_violation(const snapshot::ExchangeScheduleSnapshot& s) {
  if (s.schema_version != 3) return "schema version";
  if (s.tile_count == 0 || s.tile_count > 1472) return "tile count";
  std::set<uint32_t> phases;
  for (const snapshot::ExchangeScheduleProblem& p : s.phases) {
    if (!phases.insert(p.phase).second) return fmt::format("duplicate phase {}", p.phase);
    for (size_t i = 0; i < p.transfers.size(); ++i) {
      std::string v = transfer_violation(p.transfers[i], p.phase, i, s.tile_count);
      if (!v.empty()) return v;
    }
  }
  return {};
}

}  // namespace orvex::snapgen::testing
