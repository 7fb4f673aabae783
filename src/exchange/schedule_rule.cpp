/*
 * Turns each schedule rule into the fixed phrase that an error message prints for it, through one
 * switch that keeps no state, allocates nothing and can be called at any time, in any order.
 */
#include "exchange/schedule_rule.h"

namespace orvex::exchange {

// The view points at a string literal, which lives as long as the program, so a caller may store
// it without copying the characters. Each enumerator has a phrase of its own. The wording can
// change without touching code that decides on the rule, as long as no caller compares texts.
std::string_view schedule_rule_text(ScheduleRule rule) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // rule added to the enum but not here. A default would silence that warning, and the new rule
  // would print as an empty reason.
  switch (rule) {
    // The cases follow the declaration order of the enum, which makes a gap easy to spot; the
    // order has no effect on the result. This enumerator has the value 0, so a value-initialised
    // ScheduleRule yields this phrase and not an empty one.
    case ScheduleRule::IncompatibleSimultaneousReceiveControls:
      return "incompatible simultaneous receive controls";
    case ScheduleRule::SenderRowEntry:
      return "sender row entry";
    case ScheduleRule::SenderRowReturn:
      return "sender row return";
    // Some phrases begin with the whole of another: "sender payload" also opens "sender payload
    // overflow" and "sender payload horizon". A substring search of printed errors therefore finds
    // all three rules, while comparing enumerators tells them apart.
    case ScheduleRule::SenderPayload:
      return "sender payload";
    case ScheduleRule::SenderEventHorizonOverflow:
      return "sender event horizon overflow";
    case ScheduleRule::ReceiveRowEntry:
      return "receive row entry";
    case ScheduleRule::ReceiveRowReturn:
      return "receive row return";
    case ScheduleRule::ReceiveEventHorizonOverflow:
      return "receive event horizon overflow";
    case ScheduleRule::MultipleReceiveSources:
      return "multiple receive sources";
    case ScheduleRule::MultipleReceiveTeardowns:
      return "multiple receive teardowns";
    case ScheduleRule::MultipleReceivePointers:
      return "multiple receive pointers";
    case ScheduleRule::MultiplePairedFormatStarts:
      return "multiple paired format starts";
    case ScheduleRule::MultiplePairedFormatEnds:
      return "multiple paired format ends";
    case ScheduleRule::PairedReceiveFormatValue:
      return "paired receive format value";
    case ScheduleRule::IncompletePairedReceiveFormat:
      return "incomplete paired receive format";
    case ScheduleRule::IncompleteOrdinaryReceiveMux:
      return "incomplete ordinary receive mux";
    case ScheduleRule::ReceiveOffsetOverflow:
      return "receive offset overflow";
    case ScheduleRule::ReceiveSourceTiming:
      return "receive source timing";
    case ScheduleRule::ReceiveSourceTimingOverflow:
      return "receive source timing overflow";
    case ScheduleRule::ReceivePointerEvent:
      return "receive pointer event";
    case ScheduleRule::ReceivePayloadTimingOverflow:
      return "receive payload timing overflow";
    case ScheduleRule::ReceiveAddressOverflow:
      return "receive address overflow";
    case ScheduleRule::OverlappingReceiveStreams:
      return "overlapping receive streams";
    case ScheduleRule::OverlappingOutgoingMessages:
      return "overlapping outgoing messages";
    case ScheduleRule::UnencodableInitialSendControl:
      return "unencodable initial send control";
    case ScheduleRule::ReceiverRowCount:
      return "receiver row count";
    case ScheduleRule::SendOffsetOverflow:
      return "send offset overflow";
    case ScheduleRule::SendOffsetOrder:
      return "send offset order";
    case ScheduleRule::SendControl:
      return "send control";
    case ScheduleRule::PointReceiverPatchIndex:
      return "point receiver patch index";
    // The phrases can't be generated from the enumerator names by splitting them into lower-case
    // words: SendpicpXpicControl is written with SENDPICP and XPIC in capitals, and some later
    // phrases carry a hyphen, as in "receive-control". A renamed enumerator leaves its phrase as
    // it was.
    case ScheduleRule::SendpicpXpicControl:
      return "SENDPICP XPIC control";
    case ScheduleRule::SendpicpPicControl:
      return "SENDPICP PIC control";
    case ScheduleRule::SendpicpEventTime:
      return "SENDPICP event time";
    case ScheduleRule::ReceiveEventOrder:
      return "receive event order";
    case ScheduleRule::ReceiveControlIssueInterval:
      return "receive control issue interval";
    case ScheduleRule::ReceiveTimedEvent:
      return "receive timed event";
    case ScheduleRule::ReceiveControlAtPhaseEntry:
      return "receive control at phase entry";
    case ScheduleRule::PlanDelayOrder:
      return "plan delay order";
    case ScheduleRule::SendpicpInstructionAlignment:
      return "SENDPICP instruction alignment";
    case ScheduleRule::ReceiveControlOrder:
      return "receive control order";
    case ScheduleRule::EmptySendpicpInterval:
      return "empty SENDPICP interval";
    case ScheduleRule::InitialSendSize:
      return "initial send size";
    case ScheduleRule::MultipleInitialSends:
      return "multiple initial sends";
    case ScheduleRule::SenderPayloadOverflow:
      return "sender payload overflow";
    case ScheduleRule::SenderPayloadHorizon:
      return "sender payload horizon";
    case ScheduleRule::SendControlAtPhaseEntry:
      return "send control at phase entry";
    case ScheduleRule::SendControlOrder:
      return "send control order";
    case ScheduleRule::SendControlBeyondPayload:
      return "send control beyond payload";
    case ScheduleRule::EmptyReceiveControlContinuation:
      return "empty receive-control continuation";
    case ScheduleRule::SendpicpSourceOverflow:
      return "SENDPICP source overflow";
    case ScheduleRule::SendpicpOperand:
      return "SENDPICP operand";
    case ScheduleRule::TruncatedSendpicpPayload:
      return "truncated SENDPICP payload";
    case ScheduleRule::DiagnosticEventHorizonOverflow:
      return "diagnostic event horizon overflow";
    case ScheduleRule::DiagnosticRowAddressOverflow:
      return "diagnostic row address overflow";
    case ScheduleRule::EncodedTileHorizonMismatch:
      return "encoded tile horizon mismatch";
    case ScheduleRule::UnknownEncodedExchangeInstruction:
      return "unknown encoded exchange instruction";
    case ScheduleRule::EncodedIncomingControlMismatch:
      return "encoded incoming-control mismatch";
    case ScheduleRule::EncodedSenderIntervalMismatch:
      return "encoded sender interval mismatch";
    case ScheduleRule::UnexpectedEncodedOutgoingInterval:
      return "unexpected encoded outgoing interval";
    case ScheduleRule::SenderDelay:
      return "sender delay";
    case ScheduleRule::MulticastStartCycle:
      return "multicast start cycle";
    case ScheduleRule::MulticastReceiveCycle:
      return "multicast receive cycle";
    case ScheduleRule::PairedSourceTiming:
      return "paired source timing";
    case ScheduleRule::PairedReceiveCoincidentControls:
      return "paired receive coincident controls";
    case ScheduleRule::PairedReceiveHorizonOverflow:
      return "paired receive horizon overflow";
    case ScheduleRule::PairedReceiveRowCapacity:
      return "paired receive row capacity";
  }
  // Reached only by a value that matches no enumerator. The enum is stored in a uint8_t and its
  // enumerators run from 0 to 65, so static_cast<ScheduleRule>(66) is a valid value that ends up
  // here. The result is an empty view whose data() is null, so it prints as nothing but must not
  // be handed on as a C string. Without this return such a value would run off the end of the
  // function, which is undefined behaviour.
  return {};
}

}  // namespace orvex::exchange
