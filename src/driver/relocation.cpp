/*
 * Shifts a copy of a schedule problem to new addresses and accepts it only if the address rules
 * still hold. The offset is first applied throughout the copy; then the transfers are checked in
 * index order, and the first broken rule becomes the fatal error. The caller's problem stays
 * untouched on success and failure alike.
 */
#include "driver/relocation.h"

#include <fmt/format.h>

#include "codegen/problem/memory_element.h"
#include "codegen/problem/pending_transfer.h"

namespace orvex::driver {
namespace {

// Compares with UINT32_MAX - offset because the sum itself would wrap. With offset 0x10 the
// highest address that passes is 0xffffffef, which becomes 0xffffffff.
bool relocate(uint32_t& address, uint32_t offset) {
  if (address > UINT32_MAX - offset) return false;
  address += offset;
  return true;
}

// The first address rule that the moved transfer `i` of `moved` breaks,
// checked in the order the scheduler checks them, as a sentence saying that
// the relocation caused it; nothing when it breaks none. Only the address
// rules can change: the snapshot passed every other check before the move.
std::optional<std::string> relocation_defect(const snapshot::ExchangeScheduleProblem& moved, std::size_t i,
                                             uint32_t offset) {
  const snapshot::ExchangeScheduleTransfer& t = moved.transfers[i];
  // The mask relies on a power-of-two alignment: alignment 4 gives mask 3, and 0x4002 & 3 is 2, so
  // that address is unaligned.
  const uint32_t mask = codegen::address_alignment(t.width) - 1;
  const auto caused = [&](std::string what) {
    return fmt::format("relocating by {} bytes makes phase {} transfer {}'s {}", offset, moved.phase, i, what);
  };
  for (uint32_t address : t.source_addresses) {
    if ((address & mask) != 0) return caused(fmt::format("source address {:#x} unaligned", address));
    if (!codegen::span_fits_memory(address, t.words)) {
      return caused(fmt::format("source span at {:#x} pass the end of memory", address));
    }
  }
  for (const snapshot::ExchangeScheduleDestination& d : t.destinations) {
    // This comes before the destination's own alignment and span checks, so a loopback that breaks
    // several rules is reported for the sharing.
    if (d.tile == t.source) {
      for (uint32_t source : t.source_addresses) {
        if (codegen::spans_share_effective_memory_element(source, t.words, d.address, t.words)) {
          return caused(fmt::format("destination address {:#x} on its own source tile {} share an SRAM element with "
                                    "its source span at {:#x}",
                                    d.address, d.tile, source));
        }
      }
    }
    if ((d.address & mask) != 0) return caused(fmt::format("destination address {:#x} unaligned", d.address));
    if (!codegen::span_fits_memory(d.address, t.words)) {
      return caused(fmt::format("destination span at {:#x} pass the end of memory", d.address));
    }
  }
  return std::nullopt;
}

}  // namespace

runtime::FatalResult<snapshot::ExchangeScheduleProblem> relocate_problem(const snapshot::ExchangeScheduleProblem& problem,
                                                                uint32_t offset) {
  snapshot::ExchangeScheduleProblem moved = problem;
  for (snapshot::ExchangeScheduleTransfer& transfer : moved.transfers) {
    for (uint32_t& address : transfer.source_addresses) {
      if (!relocate(address, offset)) return runtime::fatal("relocated address overflow");
    }
    for (snapshot::ExchangeScheduleDestination& destination : transfer.destinations) {
      if (!relocate(destination.address, offset)) return runtime::fatal("relocated address overflow");
    }
  }
  // Needs every address moved already, since a loopback check compares destinations with sources.
  // An overflow in a late transfer is therefore reported ahead of a broken rule in an earlier one.
  for (std::size_t i = 0; i < moved.transfers.size(); ++i) {
    if (std::optional<std::string> defect = relocation_defect(moved, i, offset)) return runtime::fatal(*defect);
  }
  return moved;
}

}  // namespace orvex::driver
