#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "snapshot/snapshot.h"

namespace orvex::codegen {

// What one tile does for one transfer.
enum class ExchangeActivityKind : uint8_t {
  Send,         // the source tile transmits
  Receive,      // a destination tile receives
  PartnerBusy,  // the paired tile of a Paired64 transfer is occupied by the send
};

// The variant name, used by debugging output and the tile dump.
constexpr std::string_view to_string(ExchangeActivityKind kind) {
  switch (kind) {
    case ExchangeActivityKind::Send: return "Send";
    case ExchangeActivityKind::Receive: return "Receive";
    case ExchangeActivityKind::PartnerBusy: return "PartnerBusy";
  }
  return "?";
}

// One activity of one transfer on one tile, in cycles counted from the
// phase-entry synchronisation. A published activity satisfies
// start <= end <= memory_end.
struct ExchangeActivity {
  uint32_t transfer = 0;    // the transfer's position in the pending list
  uint32_t start = 0;       // first cycle of the activity
  uint32_t end = 0;         // cycle at which transmission or reception ends
  uint32_t memory_end = 0;  // cycle until which the tile's memory is in use
  uint32_t address = 0;     // first source address (Send, PartnerBusy) or destination address (Receive)
  uint32_t words = 0;       // the transfer's word count
  uint16_t destination_count = 0;
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  snapshot::ExchangeItemWidth width = snapshot::ExchangeItemWidth::Word32;

  friend bool operator==(const ExchangeActivity&, const ExchangeActivity&) = default;
};

// A patch of one exchange-program row of a tile. Only structured-repeat
// phases carry patches; standalone phases publish empty lists.
struct ExchangeRowPatch {
  std::vector<uint32_t> words;
  uint32_t value = 0;

  friend bool operator==(const ExchangeRowPatch&, const ExchangeRowPatch&) = default;
};

}  // namespace orvex::codegen
