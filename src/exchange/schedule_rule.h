#pragma once

#include <cstdint>
#include <string_view>

namespace orvex::exchange {

// The fabric rules whose failure an `ExchangeError` of kind `Schedule`
// reports, one per fixed reason text. Callers decide on the rule; the text
// exists only to be printed (`schedule_rule_text`).
//
// Grouped by the module that raises a rule first; several modules raise
// some of them (the encoder applies rules of row timing, for instance).
enum class ScheduleRule : uint8_t {
  // Row timing and receive windows.
  IncompatibleSimultaneousReceiveControls,
  SenderRowEntry,
  SenderRowReturn,
  SenderPayload,
  SenderEventHorizonOverflow,
  ReceiveRowEntry,
  ReceiveRowReturn,
  ReceiveEventHorizonOverflow,
  MultipleReceiveSources,
  MultipleReceiveTeardowns,
  MultipleReceivePointers,
  MultiplePairedFormatStarts,
  MultiplePairedFormatEnds,
  PairedReceiveFormatValue,
  IncompletePairedReceiveFormat,
  IncompleteOrdinaryReceiveMux,
  ReceiveOffsetOverflow,
  ReceiveSourceTiming,
  ReceiveSourceTimingOverflow,
  ReceivePointerEvent,
  ReceivePayloadTimingOverflow,

  // The phase program builder and its earliest-offset search.
  ReceiveAddressOverflow,
  OverlappingReceiveStreams,
  OverlappingOutgoingMessages,
  UnencodableInitialSendControl,
  ReceiverRowCount,
  SendOffsetOverflow,
  SendOffsetOrder,

  // Operations on instruction words.
  SendControl,
  PointReceiverPatchIndex,

  // The program encoder.
  SendpicpXpicControl,
  SendpicpPicControl,
  SendpicpEventTime,
  ReceiveEventOrder,
  ReceiveControlIssueInterval,
  ReceiveTimedEvent,
  ReceiveControlAtPhaseEntry,
  PlanDelayOrder,
  SendpicpInstructionAlignment,
  ReceiveControlOrder,
  EmptySendpicpInterval,
  InitialSendSize,
  MultipleInitialSends,
  SenderPayloadOverflow,
  SenderPayloadHorizon,
  SendControlAtPhaseEntry,
  SendControlOrder,
  SendControlBeyondPayload,
  EmptyReceiveControlContinuation,
  SendpicpSourceOverflow,
  SendpicpOperand,

  // Program decoding and the receive-address patch.
  TruncatedSendpicpPayload,
  DiagnosticEventHorizonOverflow,
  DiagnosticRowAddressOverflow,

  // The check of an encoded program against its schedule.
  EncodedTileHorizonMismatch,
  UnknownEncodedExchangeInstruction,
  EncodedIncomingControlMismatch,
  EncodedSenderIntervalMismatch,
  UnexpectedEncodedOutgoingInterval,

  // Routes.
  SenderDelay,
  MulticastStartCycle,
  MulticastReceiveCycle,
  PairedSourceTiming,
  PairedReceiveCoincidentControls,
  PairedReceiveHorizonOverflow,
  PairedReceiveRowCapacity,
};

// The reason text of `rule`, a fixed phrase naming the rule; `ExchangeError`
// prints it after "exchange schedule is not encodable: ".
std::string_view schedule_rule_text(ScheduleRule rule);

}  // namespace orvex::exchange
