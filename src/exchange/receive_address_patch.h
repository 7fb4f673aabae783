#pragma once

#include <cstdint>

#include "exchange/error.h"
#include "exchange/instruction_words.h"

namespace orvex::exchange {

// Writes the byte address `address` as the receive pointer of a multicast or
// paired receiver row: the row's first receive pointer gets the word address
// (address / 4, 18 bits). The pointer is either a PIC control whose value has
// bit 18 clear (its low 18 bits are replaced) or the second word of a SENDPICP
// pair whose first word has bit 27 clear (its low 18 bits are replaced).
// Pairs with bit 27 set carry no pointer and are skipped with their second
// word; every other word is skipped alone. The scan covers the row's nine
// words.
//
// Fails with `Address` carrying `address` when it is not a multiple of 4, is
// above 0xFFFFC, or the row has no receive pointer; with "truncated SENDPICP
// payload" when a pointer-carrying pair starts at the row's last word. The
// row is unchanged on failure.
exchange::ExchangeResult<void> patch_receive_address(exchange::ExchangeRow& row, uint32_t address);

}  // namespace orvex::exchange
