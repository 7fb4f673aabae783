#pragma once

#include <cstddef>

#include "codegen/publish/physical_phase.h"
#include "driver/line_writer.h"
#include "runtime/fatal_error.h"

namespace orvex::driver {

// Prints what the scheduler produced for logical tile `tile` of `phase`: one
// line per activity, in list order,
//   "phase={} logicalTile={} transfer={} {kind} cycles={start}..{end} memoryEnd={} address=0x{hex} words={}",
// then "phase={} logicalTile={}" and the tile's program as decoded and
// rendered by the program decoder, followed by one more line break (the
// rendered text ends every instruction with its own).
//
// Fails with "logical tile {} is out of range" when the tile has no program or
// no activity list (programs are looked up first), printing nothing, and with
// the decoder's error when the program does not decode, after the activity
// lines.
runtime::FatalResult<void> dump_tile(const codegen::PhysicalExchangePhase& phase, std::size_t tile, const LineWriter& write);

}  // namespace orvex::driver
