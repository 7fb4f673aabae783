#pragma once

#include <cstdint>

#include "exchange/error.h"
#include "exchange/instruction_words.h"
#include "exchange/phase_program_builder.h"
#include "exchange/transfer_route.h"

namespace orvex::exchange {

// The earliest offset, not before `earliest`, at which a transfer fits the
// programs of every tile it touches: the sender's messages do not overlap and
// carry no incoming control on their first two cycles, the partner tiles are
// idle, each receiver's new stream starts after its previous one ended, and
// controls that share a cycle are compatible. The offset moves forward by
// whole steps derived from the conflicts met until one pass over the sender,
// the partners and the receivers accepts it unchanged.
//
// `route` is the transfer as `PhaseProgramBuilder::append_transfer_at`
// takes it, and `earliest` the first candidate.
//
// This variant also proves the placement encodable: it prepares it with
// encoding at the converged offset (charging the builder's validation budget
// first for every attempt) and moves one cycle on when only the SENDPICP
// alignment rule fails. The result carries the successful preparation, so
// that `append_transfer_at` commits it without preparing or encoding again.
//
// Fails with `Tile`, `ValidationBudgetExceeded` (budget unchanged), or
// `Schedule` naming the broken rule. Changes no tile schedule of the builder
// (validation only fills encoding caches) and nothing else but the budget.
ExchangeResult<FoundPlacement> earliest_transfer_offset(PhaseProgramBuilder& builder, const TransferRoute& route,
                                                        uint32_t earliest);

// The same search without validation: encoding problems are left to
// `PhaseProgramBuilder::finish`, and the result carries no preparation.
// Changes nothing in the builder.
ExchangeResult<FoundPlacement> earliest_transfer_offset_deferred(const PhaseProgramBuilder& builder,
                                                                 const TransferRoute& route, uint32_t earliest);

}  // namespace orvex::exchange
