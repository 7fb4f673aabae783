/*
 * Holds the reason text of each schedule rule to a hand-written table. The size of the table is
 * compared with the number of its last rule, then the rows are walked by index, so a row's
 * position must equal its rule's number. Together the two checks prove that the 66 rows cover the
 * numbers 0 to 65 with no gap and no repeat. A set filled during the same walk shows that no two
 * rules share a text. Renumbering or rewording a rule therefore needs the same edit in the table.
 */
#include "exchange/schedule_rule.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvex::exchange {
namespace {

// Every rule with its exact reason text, in declaration order.
struct RuleText {
  // Doubles as the expected index: a row at position i must hold the rule whose number is i.
  ScheduleRule rule;
  // Written out by hand rather than taken from `schedule_rule_text`, since a text read from the
  // function under test would match itself whatever it said.
  const char* text;
};
// The array takes its size from its rows, so a forgotten row shortens it and trips the count check
// instead of leaving a silent null text. A rule inserted in the middle of the enumeration needs
// its row at the same place here, because the rules after it all move up by one.
const RuleText kRuleTexts[] = {
      {ScheduleRule::IncompatibleSimultaneousReceiveControls, "incompatible simultaneous receive controls"},
      {ScheduleRule::SenderRowEntry, "sender row entry"},
      {ScheduleRule::SenderRowReturn, "sender row return"},
      {ScheduleRule::SenderPayload, "sender payload"},
      {ScheduleRule::SenderEventHorizonOverflow, "sender event horizon overflow"},
      {ScheduleRule::ReceiveRowEntry, "receive row entry"},
      {ScheduleRule::ReceiveRowReturn, "receive row return"},
      {ScheduleRule::ReceiveEventHorizonOverflow, "receive event horizon overflow"},
      {ScheduleRule::MultipleReceiveSources, "multiple receive sources"},
      {ScheduleRule::MultipleReceiveTeardowns, "multiple receive teardowns"},
      {ScheduleRule::MultipleReceivePointers, "multiple receive pointers"},
      {ScheduleRule::MultiplePairedFormatStarts, "multiple paired format starts"},
      {ScheduleRule::MultiplePairedFormatEnds, "multiple paired format ends"},
      {ScheduleRule::PairedReceiveFormatValue, "paired receive format value"},
      {ScheduleRule::IncompletePairedReceiveFormat, "incomplete paired receive format"},
      {ScheduleRule::IncompleteOrdinaryReceiveMux, "incomplete ordinary receive mux"},
      {ScheduleRule::ReceiveOffsetOverflow, "receive offset overflow"},
      {ScheduleRule::ReceiveSourceTiming, "receive source timing"},
      {ScheduleRule::ReceiveSourceTimingOverflow, "receive source timing overflow"},
      {ScheduleRule::ReceivePointerEvent, "receive pointer event"},
      {ScheduleRule::ReceivePayloadTimingOverflow, "receive payload timing overflow"},
      {ScheduleRule::ReceiveAddressOverflow, "receive address overflow"},
      {ScheduleRule::OverlappingReceiveStreams, "overlapping receive streams"},
      {ScheduleRule::OverlappingOutgoingMessages, "overlapping outgoing messages"},
      {ScheduleRule::UnencodableInitialSendControl, "unencodable initial send control"},
      {ScheduleRule::ReceiverRowCount, "receiver row count"},
      {ScheduleRule::SendOffsetOverflow, "send offset overflow"},
      {ScheduleRule::SendOffsetOrder, "send offset order"},
      {ScheduleRule::SendControl, "send control"},
      {ScheduleRule::PointReceiverPatchIndex, "point receiver patch index"},
      {ScheduleRule::SendpicpXpicControl, "SENDPICP XPIC control"},
      {ScheduleRule::SendpicpPicControl, "SENDPICP PIC control"},
      {ScheduleRule::SendpicpEventTime, "SENDPICP event time"},
      {ScheduleRule::ReceiveEventOrder, "receive event order"},
      {ScheduleRule::ReceiveControlIssueInterval, "receive control issue interval"},
      {ScheduleRule::ReceiveTimedEvent, "receive timed event"},
      {ScheduleRule::ReceiveControlAtPhaseEntry, "receive control at phase entry"},
      {ScheduleRule::PlanDelayOrder, "plan delay order"},
      {ScheduleRule::SendpicpInstructionAlignment, "SENDPICP instruction alignment"},
      {ScheduleRule::ReceiveControlOrder, "receive control order"},
      {ScheduleRule::EmptySendpicpInterval, "empty SENDPICP interval"},
      {ScheduleRule::InitialSendSize, "initial send size"},
      {ScheduleRule::MultipleInitialSends, "multiple initial sends"},
      {ScheduleRule::SenderPayloadOverflow, "sender payload overflow"},
      {ScheduleRule::SenderPayloadHorizon, "sender payload horizon"},
      {ScheduleRule::SendControlAtPhaseEntry, "send control at phase entry"},
      {ScheduleRule::SendControlOrder, "send control order"},
      {ScheduleRule::SendControlBeyondPayload, "send control beyond payload"},
      {ScheduleRule::EmptyReceiveControlContinuation, "empty receive-control continuation"},
      {ScheduleRule::SendpicpSourceOverflow, "SENDPICP source overflow"},
      {ScheduleRule::SendpicpOperand, "SENDPICP operand"},
      {ScheduleRule::TruncatedSendpicpPayload, "truncated SENDPICP payload"},
      {ScheduleRule::DiagnosticEventHorizonOverflow, "diagnostic event horizon overflow"},
      {ScheduleRule::DiagnosticRowAddressOverflow, "diagnostic row address overflow"},
      {ScheduleRule::EncodedTileHorizonMismatch, "encoded tile horizon mismatch"},
      {ScheduleRule::UnknownEncodedExchangeInstruction, "unknown encoded exchange instruction"},
      {ScheduleRule::EncodedIncomingControlMismatch, "encoded incoming-control mismatch"},
      {ScheduleRule::EncodedSenderIntervalMismatch, "encoded sender interval mismatch"},
      {ScheduleRule::UnexpectedEncodedOutgoingInterval, "unexpected encoded outgoing interval"},
      {ScheduleRule::SenderDelay, "sender delay"},
      {ScheduleRule::MulticastStartCycle, "multicast start cycle"},
      {ScheduleRule::MulticastReceiveCycle, "multicast receive cycle"},
      {ScheduleRule::PairedSourceTiming, "paired source timing"},
      {ScheduleRule::PairedReceiveCoincidentControls, "paired receive coincident controls"},
      {ScheduleRule::PairedReceiveHorizonOverflow, "paired receive horizon overflow"},
      {ScheduleRule::PairedReceiveRowCapacity, "paired receive row capacity"},
};

// The count leans on the last enumerator: it has number 65, so 66 rows are required. A rule added
// behind it has to take its place in this expression as well as get a row. The assertion comes
// before the loop and ends the test on a mismatch, as positions mean little once the sizes differ.
TEST(ScheduleRuleTest, EveryRuleHasItsOwnFixedText) {
  // The table lists every rule once, in declaration order.
  ASSERT_EQ(std::size(kRuleTexts), static_cast<std::size_t>(ScheduleRule::PairedReceiveRowCapacity) + 1);
  // Holds `std::string` so that texts are compared by their characters. A set of `const char*`
  // would compare addresses, and two literals with equal text could then count as different.
  std::set<std::string> texts;
  for (std::size_t i = 0; i < std::size(kRuleTexts); ++i) {
    const RuleText& r = kRuleTexts[i];
    // If the rows of `SenderRowEntry` and `SenderRowReturn` were swapped, index 1 would hold
    // number 2 and index 2 number 1, and both would be reported. The text check alone would still
    // pass, as each text moves along with its rule.
    EXPECT_EQ(static_cast<std::size_t>(r.rule), i) << r.text;
    EXPECT_EQ(schedule_rule_text(r.rule), r.text);
    // `insert` returns false in `second` when the text is already present, so a duplicate is
    // reported at its later row, and the message names the shared text.
    EXPECT_TRUE(texts.insert(r.text).second) << r.text;
  }
}

}  // namespace
}  // namespace orvex::exchange
