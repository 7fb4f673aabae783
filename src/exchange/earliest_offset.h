#pragma once

#include <cstdint>
#include <span>

#include "exchange/error.h"
#include "exchange/instruction_words.h"
#include "exchange/phase_program_builder.h"

namespace orvex::exchange {

// The earliest offset, not before `earliest`, at which a transfer fits the
// programs of every tile it touches: the sender's messages do not overlap and
// carry no incoming control on their first two cycles, the partner tiles are
// idle, each receiver's new stream starts after its previous one ended, and
// controls that share a cycle are compatible. The offset moves forward by
// whole steps derived from the conflicts met until one pass over the sender,
// the partners and the receivers accepts it unchanged.
//
// The arguments are those of `PhaseProgramBuilder::append_transfer_at`, with
// `items` the transfer's item count and `earliest` the first candidate.
//
// This variant also proves the placement encodable: it prepares it with
// encoding at the converged offset (charging the builder's validation budget
// first), moves one cycle on when only the SENDPICP alignment rule fails, and
// leaves the successful preparation staged in the builder so that the
// following matching `append_transfer_at` commits it without encoding again.
// A staged transfer that already matches the result is reused free of charge.
//
// Fails with `Tile`, `ValidationBudgetExceeded` (budget unchanged), or
// `Schedule` naming the broken rule. Changes no tile schedule of the builder
// (validation only fills encoding caches); may replace the staged transfer.
ExchangeResult<uint32_t> earliest_transfer_offset(PhaseProgramBuilder& builder, uint16_t sender,
                                                  std::span<const uint16_t> partner_tiles,
                                                  std::span<const uint16_t> receivers, const ExchangeRow& sender_row,
                                                  std::span<const ExchangeRow> receiver_rows, uint32_t items,
                                                  uint32_t earliest);

// The same search without validation: encoding problems are left to
// `PhaseProgramBuilder::finish`. Changes nothing in the builder.
ExchangeResult<uint32_t> earliest_transfer_offset_deferred(const PhaseProgramBuilder& builder, uint16_t sender,
                                                           std::span<const uint16_t> partner_tiles,
                                                           std::span<const uint16_t> receivers,
                                                           const ExchangeRow& sender_row,
                                                           std::span<const ExchangeRow> receiver_rows,
                                                           uint32_t items, uint32_t earliest);

}  // namespace orvex::exchange
