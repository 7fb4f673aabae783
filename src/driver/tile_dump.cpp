/*
 * Writes a tile's activities and then its decoded program through the caller's line writer. Both
 * lists are bounds-checked before the first write, so a bad tile number leaves no partial output.
 */
#include "driver/tile_dump.h"

#include <fmt/format.h>

#include "exchange/decoder.h"

namespace orvex::driver {

runtime::FatalResult<void> dump_tile(const codegen::PhysicalExchangePhase& phase, std::size_t tile, const LineWriter& write) {
  if (tile >= phase.programs.size() || tile >= phase.activities.size()) {
    return runtime::fatal(fmt::format("logical tile {} is out of range", tile));
  }
  for (const codegen::ExchangeActivity& a : phase.activities[tile]) {
    write(fmt::format("phase={} logicalTile={} transfer={} {} cycles={}..{} memoryEnd={} address=0x{:x} words={}",
                      phase.phase, tile, a.transfer, codegen::to_string(a.kind), a.start, a.end, a.memory_end,
                      a.address, a.words));
  }
  // Decoding precedes the second heading, so a program that fails to decode leaves the activity
  // lines above the error but no heading without a listing.
  const exchange::ExchangeResult<exchange::PlanProgramDiagnostic> decoded =
      exchange::diagnose_plan_program(std::span<const uint32_t>(phase.programs[tile]));
  if (!decoded) return tl::unexpected(runtime::FatalError(decoded.error()));
  write(fmt::format("phase={} logicalTile={}", phase.phase, tile));
  write(decoded->render());
  return {};
}

}  // namespace orvex::driver
