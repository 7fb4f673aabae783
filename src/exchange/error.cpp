/*
 * Renders an exchange error as text, once as a sentence for display and once as a compact
 * structural form for debugging. Both switch on the kind, read just the payload that kind carries,
 * and share the rule's reason text.
 */
#include "exchange/error.h"

namespace orvex::exchange {

std::string ExchangeError::message() const {
  switch (kind_) {
    case Kind::ValidationBudgetExceeded:
      return "exchange incremental-encoding work budget exhausted";
    case Kind::Tile:
      return fmt::format("logical tile {} is out of range", value_);
    case Kind::DuplicateTile:
      return "exchange endpoints must be distinct";
    case Kind::Count:
      // The printed range includes both ends, so 4149 is reported as outside 1..=4148.
      return fmt::format("exchange count {} is outside 1..={}", value_, kMaxExchangeCount);
    case Kind::ReceiverSet:
      return "invalid multicast receiver set";
    case Kind::Schedule:
      return fmt::format("exchange schedule is not encodable: {}", schedule_rule_text(rule_));
    case Kind::PlanOffsetRange:
      return fmt::format(
          "exchange event offset {} cycles from the phase-entry sync exceeds the encodable maximum of {} cycles",
          value_, maximum_);
    case Kind::Address:
      // Hexadecimal here but decimal in debug_string: address 4096 gives 0x1000 here and
      // Address(4096) there.
      return fmt::format("tile address 0x{:x} is not encodable", value_);
    case Kind::HostPacket:
      return "host exchange address or length is not encodable";
  }
  // Reached only when kind_ matches no enumerator; having no default case lets compilers warn
  // about an unhandled new kind.
  return {};
}

std::string ExchangeError::debug_string() const {
  switch (kind_) {
    case Kind::ValidationBudgetExceeded:
      return "ValidationBudgetExceeded";
    case Kind::Tile:
      return fmt::format("Tile({})", value_);
    case Kind::DuplicateTile:
      return "DuplicateTile";
    case Kind::Count:
      return fmt::format("Count({})", value_);
    case Kind::ReceiverSet:
      return "ReceiverSet";
    case Kind::Schedule:
      return fmt::format("Schedule(\"{}\")", schedule_rule_text(rule_));
    case Kind::PlanOffsetRange:
      // Doubled braces are fmt's escape for literal ones, giving PlanOffsetRange { cycles: 9,
      // maximum: 5 }.
      return fmt::format("PlanOffsetRange {{ cycles: {}, maximum: {} }}", value_, maximum_);
    case Kind::Address:
      return fmt::format("Address({})", value_);
    case Kind::HostPacket:
      return "HostPacket";
  }
  return {};
}

}  // namespace orvex::exchange
