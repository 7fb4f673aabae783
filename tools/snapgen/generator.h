#pragma once

#include "snapgen/options.h"
#include "snapshot/snapshot.h"

namespace orvex::snapgen {

// Generates a schema-3 snapshot of `options.phases` phases (identifiers 0,
// 1, ...) of `options.transfers` transfers each, in the pattern of
// `options.family`, for `options.tiles` tiles. Deterministic: the same
// options give the same snapshot on every platform. Every transfer is
// acceptable to `snapshot::ExchangeScheduleSnapshot::validate`. With a single tile no
// transfer is possible (a tile cannot send only to itself), so every phase
// is empty.
//
// Each transfer has `options.repeat` source addresses; the mixed family
// gives the transfers of every odd-numbered phase 2 to 4 Repeat iterations
// when `options.repeat` is 1.
//
// Requires options that pass `check_snapgen_options`.
snapshot::ExchangeScheduleSnapshot generate_snapshot(const SnapgenOptions& options);

}  // namespace orvex::snapgen
