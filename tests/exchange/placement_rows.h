#pragma once

// Rows for placement tests of the phase program builder and its search.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "exchange/instruction_words.h"
#include "exchange/phase_program_builder.h"
#include "exchange/transfer_route.h"

namespace orvex::exchange::testing_rows {

// A row: the entry word, `body`, then Return, zero-filled to nine words.
inline ExchangeRow row_of(std::initializer_list<uint32_t> body) {
  ExchangeRow row{};
  std::size_t i = 0;
  row[i++] = kRowEntryWord;
  for (uint32_t word : body) row[i++] = word;
  row[i] = kReturnWord;
  return row;
}

// A sender row that waits `lead` cycles and sends `items` (1..4160) items.
inline ExchangeRow send_row(uint32_t lead, uint32_t items) {
  const uint32_t first = items < kMaxSendItems ? items : kMaxSendItems;
  if (lead == 0 && items <= kMaxSendItems) return row_of({explicit_send_word(first, 1)});
  if (lead == 0) return row_of({explicit_send_word(first, 1), offset_send_word(items - first, 1)});
  if (items <= kMaxSendItems) return row_of({delay_word(lead), explicit_send_word(first, 1)});
  return row_of({delay_word(lead), explicit_send_word(first, 1), offset_send_word(items - first, 1)});
}

// The ordinary receiver row of a point-to-point route: source select after
// 113 cycles, teardown, pointer after 165 cycles, covering delay.
inline ExchangeRow routed_receiver_row(uint32_t source, uint32_t pointer_word_address) {
  return row_of({xpic_control_word(112, source), xpic_control_word(0, kXpicTeardownSelect),
                 pic_control_word(50, pointer_word_address), delay_word(6)});
}

// An ordinary receiver row with single controls: source select at
// `source_at`, pointer one cycle later, teardown one cycle after that.
inline ExchangeRow stepped_receiver_row(uint32_t source_at, uint32_t source, uint32_t pointer_word_address) {
  return row_of({xpic_control_word(source_at - 1, source), pic_control_word(0, pointer_word_address),
                 xpic_control_word(0, kXpicTeardownSelect)});
}

// An ordinary receiver row whose source select and pointer take effect
// together at cycle 1 (one SENDPICP pair of one cycle that sends nothing),
// followed by a teardown.
inline ExchangeRow paired_controls_receiver_row(uint32_t source, uint32_t pointer_word_address) {
  const auto pair = send_pic_pair_words(1, 0, 0, pointer_word_address, source);
  return row_of({pair[0], pair[1], xpic_control_word(0, kXpicTeardownSelect)});
}

// One placement's transfer, owning the lists its route views.
struct Placement {
  uint16_t sender = 0;
  std::vector<uint16_t> partners;
  std::vector<uint16_t> receivers;
  ExchangeRow sender_row{};
  std::vector<ExchangeRow> receiver_rows;
  uint32_t items = 0;

  // The route over this placement's lists, valid while it lives unchanged.
  TransferRoute route() const {
    return TransferRoute{sender, partners, receivers, sender_row, receiver_rows, items, {}, nullptr};
  }

  ExchangeResult<PhaseTransferTiming> append(PhaseProgramBuilder& builder, uint32_t offset) const {
    return builder.append_transfer_at(route(), offset);
  }
  ExchangeResult<PhaseTransferTiming> timing(const PhaseProgramBuilder& builder, uint32_t offset) const {
    return builder.transfer_timing_at(route(), offset);
  }
  ExchangeResult<PreparedTiles> prepare(const PhaseProgramBuilder& builder, uint32_t offset, bool validate) const {
    return prepare_transfer_at(builder.tiles(), route(), offset, validate);
  }
};

// A point-to-point placement from `sender` to `receiver` of `items` items
// with the routed receiver row.
inline Placement point(uint16_t sender, uint16_t receiver, uint32_t items, uint32_t lead = 0,
                       uint32_t pointer_word_address = 0x100) {
  return Placement{sender, {}, {receiver}, send_row(lead, items),
                   {routed_receiver_row(5, pointer_word_address)}, items};
}

}  // namespace orvex::exchange::testing_rows
