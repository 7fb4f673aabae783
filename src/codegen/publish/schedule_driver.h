#pragma once

#include <cstdint>
#include <vector>

#include "codegen/error.h"
#include "codegen/order/improve.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/phase_context.h"
#include "codegen/problem/receive_configuration.h"
#include "codegen/publish/physical_phase.h"
#include "exchange/topology.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

// A pending set that the caller built, with its receive configuration and
// its schedule, as `optimize_owned_pending` returns it.
struct ScheduledPending {
  std::vector<PendingTransfer> pending;  // the transfers, owned
  ReceiveConfiguration receive;          // of `pending`
  ImprovedSchedule improved;             // the schedule of `pending`
};

// The scheduler's front door: schedules one snapshot phase on the first
// `tile_count` tiles of the Q940 device and publishes it with the statistics
// of the search (greedy schedule, one incremental retry on the instruction
// alignment rule, improvement search, run finish).
//
// Fails with `InvalidSnapshot` "tile count {} is outside the Q940 topology"
// for 0 or more than 1472 tiles; otherwise returns the first error of the
// pending-transfer checks, the receive configuration, the scheduling or the
// finish, unchanged. Deterministic: equal inputs give equal results, and
// `reused` is always false.
LoweringResult<ExchangeRunResult> schedule_exchange_problem(uint16_t tile_count,
                                                            const snapshot::ExchangeScheduleProblem& problem);

// Schedules the phase of `context` greedily and hands the result to the
// improvement search. When the greedy schedule cannot be
// finished because of the SENDPICP instruction alignment rule, it is rebuilt
// once with incremental validation (two INFO events on
// "orvex_codegen::exchange" frame the retry); any other finish failure, and a
// failing retry, is returned as the error. The returned schedule has passed
// the finish check and its `initial_horizon` is the greedy horizon.
LoweringResult<ImprovedSchedule> optimize_pending_schedule(const PhaseContext& context);

// `optimize_pending_schedule` for a pending set the caller built itself:
// builds its context on `topology` (receive configuration and scheduling
// problem), schedules it, and returns the set with its configuration and
// schedule. On error everything is dropped.
LoweringResult<ScheduledPending> optimize_owned_pending(const exchange::Topology& topology,
                                                        std::vector<PendingTransfer>&& pending,
                                                        uint16_t tile_count);

// Publishes phase `phase` with the finished programs of `improved`'s schedule
// (those of its finish check; the schedule is finished now if it never was):
// per tile the encoded program (the lone word `kInactiveTileProgramWord` for
// a tile without one), the incoming bases, the per-tile horizons, the
// activities and empty repeat patches, followed by the search statistics.
// Fails with `Exchange` when a program cannot be finished and with
// `Invariant` "phase {} row horizon {} differs from scheduled horizon {}" when
// the finished programs disagree with the schedule's horizon; nothing is
// published then.
LoweringResult<ExchangeRunResult> finish_exchange_run(uint16_t tile_count, uint32_t phase,
                                                      std::vector<uint32_t>&& incoming_bases,
                                                      ImprovedSchedule&& improved);

}  // namespace orvex::codegen
