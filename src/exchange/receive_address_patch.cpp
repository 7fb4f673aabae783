/*
 * Walks the row by single words and pairs, rewrites the first pointer in place and stops there.
 */
#include "exchange/receive_address_patch.h"

namespace orvex::exchange {

using exchange::ExchangeError;

exchange::ExchangeResult<void> patch_receive_address(exchange::ExchangeRow& row, uint32_t address) {
  // The largest address, 0xFFFFC, gives word address 0x3FFFF, which just fills the 18 bits ORed in
  // below.
  if (address % 4 != 0 || address > 0xFFFFC) return tl::unexpected(ExchangeError::address(address));
  const uint32_t word_address = address / 4;
  for (std::size_t i = 0; i < exchange::kRowWords;) {
    const uint32_t w = row[i];
    if (w < 0xF0000000u) {
      if ((w & 0xFC040000u) == 0x60000000u) {
        row[i] = (w & 0x63F80000u) | word_address;
        return {};
      }
      i += 1;
      continue;
    }
    // Stepping over the second word too keeps its bits from being read as an instruction.
    if (w & (1u << 27)) {
      i += 2;
      continue;
    }
    if (i + 1 >= exchange::kRowWords) return exchange::schedule_error(ScheduleRule::TruncatedSendpicpPayload);
    row[i + 1] = (row[i + 1] & 0xFFFC0000u) | word_address;
    return {};
  }
  return tl::unexpected(ExchangeError::address(address));
}

}  // namespace orvex::exchange
