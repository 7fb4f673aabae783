/*
 * Feeds literal instruction words to the decoder and checks the decoded records, the rendered text
 * and the horizon, the cycle at which the last instruction ends. The same programs go through
 * three entries that must agree: a vector, a chunked sequence, and the call that computes the
 * horizon alone. Failure cases then pin which rule is reported when a pair is cut short or when a
 * cycle count or row address leaves 32 bits.
 */
#include "exchange/decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex::exchange {
namespace {

struct RenderCase {
  const char* name;
  std::vector<uint32_t> words;
  std::optional<uint32_t> base;
  uint32_t horizon;
  std::string text;
};

// A row's address is the base plus four times its word index, and a pair counts as two words. With
// base 0x10 the pair at index 1 is shown at 0x14 and the Return after it, at index 3, at 0x1c.
// Without a base the index itself is printed. Start cycles continue from the previous row's end,
// and decoding goes on past a Return. Unknown words take no cycles and are printed in decimal.
const RenderCase kRenderCases[] = {
    {"empty", {}, std::nullopt, 0, ""},
    {"control-only pair",
     {0xf0000000, 0x00000000},
     std::nullopt,
     1,
     "word+0 cycles=0..1 Send { encoding: PicPair, words: 1, raw_operand: 0, send_control: Some(0), controls: "
     "[IncomingControl { stream: Xpic, value: 0 }, IncomingControl { stream: Pic, value: 0 }] }\n"},
    {"row without address",
     {0x41800003, 0x40a00009, 0x43a00000},
     std::nullopt,
     10,
     "word+0 cycles=0..0 Sync(3)\n"
     "word+1 cycles=0..10 Delay\n"
     "word+2 cycles=10..10 Return\n"},
    {"row with address",
     {0x41800003, 0x40a00009, 0x43a00000},
     0x1000,
     10,
     "0x01000 cycles=0..0 Sync(3)\n"
     "0x01004 cycles=0..10 Delay\n"
     "0x01008 cycles=10..10 Return\n"},
    {"explicit send",
     {0x7fe00009},
     std::nullopt,
     64,
     "word+0 cycles=0..64 Send { encoding: Explicit, words: 64, raw_operand: 1, send_control: Some(1), controls: [] "
     "}\n"},
    {"pic send with a receive pointer",
     {0x70180010},
     std::nullopt,
     1,
     "word+0 cycles=0..1 Send { encoding: Pic, words: 1, raw_operand: 16, send_control: None, controls: "
     "[IncomingControl { stream: Pic, value: 16 }] }\n"},
    {"pic send with a paired teardown",
     {0x70140640},
     std::nullopt,
     1,
     "word+0 cycles=0..1 Send { encoding: Pic, words: 1, raw_operand: 1600, send_control: None, controls: "
     "[IncomingControl { stream: Xpic, value: 9792 }] }\n"},
    {"offset send",
     {0x70004019},
     std::nullopt,
     65,
     "word+0 cycles=0..65 Send { encoding: Offset, words: 65, raw_operand: 3, send_control: Some(1), controls: [] "
     "}\n"},
    {"sending pair with a format flag",
     {0xf8000015, 0x01900001},
     std::nullopt,
     1,
     "word+0 cycles=0..1 Send { encoding: PicPair, words: 1, raw_operand: 2, send_control: Some(5), controls: "
     "[IncomingControl { stream: Xpic, value: 100 }, IncomingControl { stream: Pic, value: 262145 }] }\n"},
    {"stand-alone controls",
     {0x641c0005, 0x60100123},
     std::nullopt,
     116,
     "word+0 cycles=0..113 IncomingControl(IncomingControl { stream: Xpic, value: 5 })\n"
     "word+1 cycles=113..116 IncomingControl(IncomingControl { stream: Pic, value: 291 })\n"},
    {"unknown word", {0x00000000}, std::nullopt, 0, "word+0 cycles=0..0 Unknown(0)\n"},
    {"unknown word in decimal", {0x43a00001}, std::nullopt, 0, "word+0 cycles=0..0 Unknown(1134559233)\n"},
    {"sync value", {0x418000ff}, std::nullopt, 0, "word+0 cycles=0..0 Sync(255)\n"},
    {"words after a return count",
     {0x43a00000, 0x40a00004},
     std::nullopt,
     5,
     "word+0 cycles=0..0 Return\n"
     "word+1 cycles=0..5 Delay\n"},
    {"a pair takes two word indices",
     {0x40a00001, 0xf0200000, 0x00000000, 0x43a00000},
     0x10,
     4,
     "0x00010 cycles=0..2 Delay\n"
     "0x00014 cycles=2..4 Send { encoding: PicPair, words: 2, raw_operand: 0, send_control: Some(0), controls: "
     "[IncomingControl { stream: Xpic, value: 0 }, IncomingControl { stream: Pic, value: 0 }] }\n"
     "0x0001c cycles=4..4 Return\n"},
    {"last addressable word", {0x43a00000}, 0xfffffffc, 0, "0xfffffffc cycles=0..0 Return\n"},
};

TEST(DecoderTest, DecodesAndRenders) {
  for (const RenderCase& c : kRenderCases) {
    // Names the table entry in failure messages. A failed ASSERT leaves the test at once, so the
    // entries after it are not run.
    SCOPED_TRACE(c.name);
    auto diagnostic = diagnose_plan_program(c.words, c.base);
    ASSERT_TRUE(diagnostic.has_value()) << diagnostic.error().message();
    EXPECT_EQ(diagnostic->horizon, c.horizon);
    EXPECT_EQ(diagnostic->render(), c.text);

    // The chunked form of the same program decodes identically.
    Chunked<uint32_t> chunked;
    // The base is passed to this decoding too, so the instruction comparison below also covers the
    // addresses.
    for (uint32_t w : c.words) chunked.push(w);
    auto from_chunks = diagnose_plan_program(chunked, c.base);
    ASSERT_TRUE(from_chunks.has_value());
    EXPECT_EQ(from_chunks->instructions, diagnostic->instructions);
    EXPECT_EQ(from_chunks->horizon, diagnostic->horizon);

    // Decoding for the horizon alone gives the same horizon.
    auto horizon = plan_program_horizon(c.words);
    // This entry takes no base and must still reach the same number as the full decoding,
    // including for the empty program, whose horizon is 0.
    ASSERT_TRUE(horizon.has_value());
    EXPECT_EQ(*horizon, c.horizon);
  }
}

TEST(DecoderTest, Failures) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    std::optional<uint32_t> base;
    ScheduleRule reason;
  };
  std::vector<uint32_t> max_delays(8192, 0x40a7ffff);  // 8192 * 524288 = 2^32 cycles
  std::vector<uint32_t> pair_at_end = {0x41800003, 0x40a00009, 0xf0000000};
  // With base 0xfffffffc the first word still has a valid address, but the second would be at
  // 2^32. In the last case the final word has index 8191, so its address is 0xffff8004 + 0x7ffc =
  // 2^32, while the same word brings the cycles to 2^32. That tie fixes the order of the two
  // checks.
  const Case kCases[] = {
      {"lone pair word", {0xf0000000}, std::nullopt, ScheduleRule::TruncatedSendpicpPayload},
      {"pair word at the end", pair_at_end, 0x1000, ScheduleRule::TruncatedSendpicpPayload},
      {"address beyond 32 bits", {0x41800003, 0x43a00000}, 0xfffffffc, ScheduleRule::DiagnosticRowAddressOverflow},
      {"cycles beyond 32 bits", max_delays, std::nullopt, ScheduleRule::DiagnosticEventHorizonOverflow},
      // Both overflow on the last word; the horizon is checked first.
      {"horizon before address", max_delays, 0xffff8004, ScheduleRule::DiagnosticEventHorizonOverflow},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto diagnostic = diagnose_plan_program(c.words, c.base);
    ASSERT_FALSE(diagnostic.has_value());
    EXPECT_EQ(diagnostic.error(), ExchangeError::schedule(c.reason));
    // Without a base no address can overflow; every other failure is the
    // same when only the horizon is asked for.
    auto horizon = plan_program_horizon(c.words);
    // The program of this case is valid in itself, since it is the base that pushes a row out of
    // range. The horizon call has to succeed here, which also shows that it does not depend on
    // addresses.
    if (c.reason == ScheduleRule::DiagnosticRowAddressOverflow) {
      EXPECT_TRUE(horizon.has_value());
    } else {
      ASSERT_FALSE(horizon.has_value());
      EXPECT_EQ(horizon.error(), ExchangeError::schedule(c.reason));
    }
  }
}

TEST(DecoderTest, HorizonMayReachTheLargestCycle) {
  // The 8191 full delays end at 2^32 - 524288, leaving room for exactly 524287 more cycles. One
  // more would be the overflow tested above, so an off-by-one in the limit check fails in one of
  // the two tests.
  std::vector<uint32_t> words(8191, 0x40a7ffff);
  words.push_back(0x40a7fffe);  // 524287 cycles: 2^32 - 1 in total
  auto diagnostic = diagnose_plan_program(words);
  ASSERT_TRUE(diagnostic.has_value());
  EXPECT_EQ(diagnostic->horizon, UINT32_MAX);
  EXPECT_EQ(diagnostic->instructions.back().end, UINT32_MAX);
  EXPECT_EQ(plan_program_horizon(words), UINT32_MAX);
}

TEST(DecoderTest, InstructionRecords) {
  const std::vector<uint32_t> words = {0x41800003, 0xf0000000, 0x00000000, 0x7fe00009, 0x70180010, 0x00000000};
  auto diagnostic = diagnose_plan_program(words);
  ASSERT_TRUE(diagnostic.has_value());
  // The fields are word index, address, start, end and operation. The index jumps from 1 to 3
  // because the pair takes two words, and the cycles run 0, 1, 65, 66, with Sync and the unknown
  // word adding none. A send control of 0 in the pair differs from the absent one in the Pic send.
  const std::vector<DecodedPlanInstruction> expected = {
      {0, std::nullopt, 0, 0, PlanSync{3}},
      {1, std::nullopt, 0, 1,
       PlanSend{SendEncoding::PicPair, 1, 0, uint8_t{0},
                {IncomingControl{IncomingControlStream::Xpic, 0}, IncomingControl{IncomingControlStream::Pic, 0}}}},
      {3, std::nullopt, 1, 65, PlanSend{SendEncoding::Explicit, 64, 1, uint8_t{1}, {}}},
      {4, std::nullopt, 65, 66,
       PlanSend{SendEncoding::Pic, 1, 16, std::nullopt, {IncomingControl{IncomingControlStream::Pic, 16}}}},
      {5, std::nullopt, 66, 66, PlanUnknown{0}},
  };
  EXPECT_EQ(diagnostic->instructions, expected);
  EXPECT_EQ(diagnostic->horizon, 66u);
}

// Formats operations built by hand, which reaches values the decoded programs above do not
// contain. The largest 32-bit value must print as unsigned, and a send without controls must print
// an empty pair of brackets.
TEST(DecoderTest, OperationTexts) {
  EXPECT_EQ(plan_operation_text(PlanDelay{}), "Delay");
  EXPECT_EQ(plan_operation_text(PlanReturn{}), "Return");
  EXPECT_EQ(plan_operation_text(PlanUnknown{4294967295u}), "Unknown(4294967295)");
  EXPECT_EQ(plan_operation_text(PlanSend{SendEncoding::Offset, 4096, 2047, uint8_t{7}, {}}),
            "Send { encoding: Offset, words: 4096, raw_operand: 2047, send_control: Some(7), controls: [] }");
  EXPECT_EQ(send_encoding_name(SendEncoding::Explicit), "Explicit");
  EXPECT_EQ(send_encoding_name(SendEncoding::PicPair), "PicPair");
}

}  // namespace
}  // namespace orvex::exchange
