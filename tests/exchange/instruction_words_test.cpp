/*
 * Pins the bit layout of exchange instruction words and the functions that read, build and rewrite
 * them. The first tests decode literal words into a class, a duration and fields, and the builder
 * tests go the other way from fields to words. Later tests patch whole rows, where a two-word pair
 * has to be stepped over as one instruction and a rejected sender patch must leave the row as it
 * was. The last ones cover address-free normalization and the ordering and text of
 * IncomingControl.
 */
#include "exchange/instruction_words.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvex::exchange {
namespace {

// Classification and duration are checked together because the position of the count depends on
// the class. Words that take no counted time, such as sync, return and unknown words, report 0.
TEST(InstructionWordsTest, ClassificationAndDuration) {
  struct Case {
    uint32_t word;
    WordClass cls;
    uint32_t duration;
  };
  // Durations are stored minus one. In 0x641c0000 the delay field starts at bit 14 and holds 112,
  // giving 113 cycles; in 0x61900000 it starts at bit 19 and holds 50, giving 51. An offset send
  // splits its count: bits 21-26 are the low half and bits 14-19 the high half, so 0x70004000 is 1
  // * 64 + 0 + 1 = 65. Neighbouring values just past a field, such as 0x40a80000 and 0x41800100,
  // must fall out of the class.
  const Case kCases[] = {
      {0x43a00000, WordClass::Return, 0},
      {0x43a00001, WordClass::Unknown, 0},
      {0x40a00000, WordClass::Delay, 1},
      {0x40a7ffff, WordClass::Delay, 524288},
      {0x40a80000, WordClass::Unknown, 0},
      {0x409fffff, WordClass::Unknown, 0},
      {0x641c0000, WordClass::XpicControl, 113},
      {0x64000640, WordClass::XpicControl, 1},
      {0x64002640, WordClass::XpicControl, 1},
      {0x67ffffff, WordClass::XpicControl, 4096},
      {0x60000000, WordClass::PicControl, 1},
      {0x61900000, WordClass::PicControl, 51},
      {0x63ffffff, WordClass::PicControl, 128},
      {0xf0000000, WordClass::SendPicPair, 1},
      {0xffffffff, WordClass::SendPicPair, 64},
      {0x70180010, WordClass::PicSend, 1},
      {0x77f00000, WordClass::PicSend, 64},
      {0x7fe00001, WordClass::ExplicitSend, 64},
      {0x78000001, WordClass::ExplicitSend, 1},
      {0x78000000, WordClass::ExplicitSend, 1},
      {0x70000000, WordClass::OffsetSend, 1},
      {0x77efc000, WordClass::OffsetSend, 4096},  // both count halves all ones
      {0x70004000, WordClass::OffsetSend, 65},
      {0x41800003, WordClass::Sync, 0},
      {0x418000ff, WordClass::Sync, 0},
      {0x41800100, WordClass::Unknown, 0},
      {0x00000000, WordClass::Unknown, 0},
      {0x68000000, WordClass::Unknown, 0},
      {0xefffffff, WordClass::Unknown, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(classify_word(c.word), c.cls) << std::hex << c.word;
    EXPECT_EQ(word_duration(c.word), c.duration) << std::hex << c.word;
  }
  // A pair occupies two words, and code that walks a row must advance by this length or it would
  // read the second word as an instruction.
  EXPECT_EQ(instruction_length(WordClass::SendPicPair), 2u);
  EXPECT_EQ(instruction_length(WordClass::ExplicitSend), 1u);
}

TEST(InstructionWordsTest, ControlFields) {
  // The delay field is the raw stored value, one less than the duration that word_duration reports
  // for the same word.
  EXPECT_EQ(xpic_delay_field(0x641c0000), 112u);
  EXPECT_EQ(xpic_control_value(0x641c0000), 0u);
  EXPECT_EQ(control_of_word(0x64000640), (IncomingControl{IncomingControlStream::Xpic, kXpicTeardownSelect}));
  EXPECT_EQ(control_of_word(0x64002640),
            (IncomingControl{IncomingControlStream::Xpic, kXpicPairedFlag | kXpicTeardownSelect}));
  EXPECT_EQ(control_of_word(0x63ffffff), (IncomingControl{IncomingControlStream::Pic, 0x7ffff}));
  EXPECT_EQ(pic_delay_field(0x63ffffff), 127u);
}

TEST(InstructionWordsTest, SendFields) {
  EXPECT_EQ(send_items(0x7fe00001), 64u);
  EXPECT_EQ(send_control(0x7fe00001), 1u);
  EXPECT_EQ(send_operand(0x7fe00001), 0u);
  EXPECT_EQ(send_items(0x78000001), 1u);
  // The operand begins at bit 3, above the three control bits: the low bits 0x9 split into control
  // 1 and operand 1.
  EXPECT_EQ(send_operand(0x7fe00009), 1u);
  EXPECT_EQ(offset_send_items(0x77efc000), 4096u);
  // An offset send has a shorter operand, bits 3-13, because the high half of its count begins at
  // bit 14.
  EXPECT_EQ(offset_send_operand(0x70003ff8), 0x7ffu);
  EXPECT_EQ(sync_value(0x41800003), 3u);
}

TEST(InstructionWordsTest, PicSendControls) {
  struct Case {
    uint32_t word;
    IncomingControl control;
  };
  // Bit 19 selects the stream. With it set, the low 19 bits are the PIC value. With it clear, the
  // value is an XPIC one and bit 18 stands for its bit 13, so 0x70140640 decodes to 0x640 plus
  // 0x2000, which is 0x2640.
  const Case kCases[] = {
      {0x70180010, {IncomingControlStream::Pic, 16}},
      {0x701c0001, {IncomingControlStream::Pic, 0x40001}},                // format flag
      {0x70100640, {IncomingControlStream::Xpic, 0x640}},                 // teardown
      {0x70140640, {IncomingControlStream::Xpic, 0x2640}},                // paired teardown
      {0x70101fff, {IncomingControlStream::Xpic, 0x1fff}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(pic_send_control(c.word), c.control) << std::hex << c.word;
    // Encoding the decoded control with one item must restore the exact word, which proves that no
    // control bit is lost on the way.
    EXPECT_EQ(pic_send_word(1, c.control), c.word) << std::hex << c.word;
  }
}

TEST(InstructionWordsTest, Builders) {
  struct Case {
    uint32_t built;
    uint32_t expected;
  };
  // Delay and send builders take the real count and store it minus one, so delay_word(140) ends in
  // 0x8b, which is 139. Control builders take the raw delay field: a delay of 3 becomes 3 << 14 =
  // 0xc000 for XPIC and 3 << 19 = 0x180000 for PIC. The with_ functions must clear the old field
  // before writing the new one, as the cases with a delay already set show.
  const Case kCases[] = {
      {sync_word(3), kRowEntryWord},
      {delay_word(1), 0x40a00000},
      {delay_word(140), 0x40a0008b},
      {delay_word(524288), 0x40a7ffff},
      {xpic_control_word(112, 0), 0x641c0000},
      {xpic_control_word(0, 0x640), 0x64000640},
      {pic_control_word(50, 0), 0x61900000},
      {pic_control_word(0, 0x14000), 0x60014000},
      {control_word({IncomingControlStream::Xpic, 0x640}, 3), 0x6400c640},
      {control_word({IncomingControlStream::Pic, 5}, 3), 0x60180005},
      {with_control_delay(0x641c0005, 7), 0x6401c005},
      {with_control_delay(0x63f80001, 2), 0x60100001},
      {explicit_send_word(64, 1), 0x7fe00001},
      {explicit_send_word(1, 1), 0x78000001},
      {explicit_send_word(64, 1, 1), 0x7fe00009},
      {offset_send_word(1, 2), 0x70000002},
      {offset_send_word(65, 1), 0x70004001},
      {offset_send_word(4096, 0), 0x77efc000},
      {with_send_items(0x78000001, 36), 0x7c600001},
      {with_send_control(0x7fe00001, 6), 0x7fe00006},
      {pic_send_word(64, {IncomingControlStream::Pic, 0}), 0x77f80000},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.built, c.expected) << std::hex << c.expected;

  // The field values differ from one another and some use their top bits, so a swapped or
  // truncated field would show up. Reading the PIC value back takes both words, while the XPIC
  // value comes from the second alone.
  const auto pair = send_pic_pair_words(3, 5, 0x3ffff, 0x40002, 0x2640);
  EXPECT_EQ(classify_word(pair[0]), WordClass::SendPicPair);
  EXPECT_EQ(send_items(pair[0]), 3u);
  EXPECT_EQ(send_control(pair[0]), 5u);
  EXPECT_EQ(send_operand(pair[0]), 0x3ffffu);
  EXPECT_EQ(pair_pic_value(pair[0], pair[1]), 0x40002u);
  EXPECT_EQ(pair_xpic_value(pair[1]), 0x2640u);
  EXPECT_EQ(send_pic_pair_words(1, 0, 0, 0, 0), (std::array<uint32_t, 2>{0xf0000000, 0}));
}

// Builds a row whose explicit send is at index 2. The offset send after it lets the tests see that
// patching an address leaves other sends alone.
ExchangeRow sender_row(uint32_t send) {
  return ExchangeRow{kRowEntryWord, delay_word(3), send, offset_send_word(10, 1), kReturnWord, 0, 0, 0, 0};
}

TEST(InstructionWordsTest, PatchSenderAddress) {
  struct Case {
    uint32_t send;
    uint32_t address;
    bool ok;
    uint32_t operand;
  };
  // The control value sets the item size that the address is divided by. With control 5, 0x1fff8 /
  // 8 gives 0x3fff; with control 1, 0xffffc / 4 gives 0x3ffff. The quotient must be exact and fit
  // in 18 bits, which is why 0x102 and 0x200000 are refused.
  const Case kCases[] = {
      {explicit_send_word(64, 5), 0x1fff8, true, 0x3fff},    // 8-byte items
      {explicit_send_word(64, 5), 0x1fffc, false, 0},        // not a multiple of 8
      {explicit_send_word(64, 5), 0x1ffff8, true, 0x3ffff},  // the largest operand
      {explicit_send_word(64, 5), 0x200000, false, 0},
      {explicit_send_word(64, 5), 0x1ffff0, true, 0x3fffe},
      {explicit_send_word(64, 1), 0xffffc, true, 0x3ffff},   // 4-byte items
      {explicit_send_word(64, 1), 0x100000, false, 0},
      {explicit_send_word(64, 1), 0x102, false, 0},
      {explicit_send_word(64, 1, 0x3ffff), 0, true, 0},      // the old operand is replaced
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.send << " " << c.address);
    ExchangeRow row = sender_row(c.send);
    const ExchangeRow before = row;
    auto result = patch_sender_address(row, c.address);
    if (c.ok) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(send_operand(row[2]), c.operand);
      // The mask covers the operand, bits 3-20. Outside it the item count, control and opcode must
      // survive the patch.
      EXPECT_EQ(row[2] & ~(0x3ffffu << 3), c.send & ~(0x3ffffu << 3));
      for (std::size_t i = 0; i < kRowWords; ++i) {
        if (i != 2) {
          EXPECT_EQ(row[i], before[i]);
        }
      }
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), ExchangeError::address(c.address));
      // A refused address must leave the row unmodified, and the error reports the address that
      // was asked for.
      EXPECT_EQ(row, before);
    }
  }

  // An offset send does not count as a target. The address 0x100 is aligned and in range, so the
  // failure comes from the row having no explicit send.
  ExchangeRow no_send{kRowEntryWord, offset_send_word(3, 1), kReturnWord, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(patch_sender_address(no_send, 0x100).error(), ExchangeError::address(0x100));
}

TEST(InstructionWordsTest, PatchSenderAddressSkipsTheSecondWordOfAPair) {
  // 0x7ffc0004 as the second word of a pair is data (an XPIC value of
  // 0x1fff and a receive pointer of 4), not an explicit send.
  ExchangeRow row{kRowEntryWord, 0xf0000000, 0x7ffc0004, explicit_send_word(2, 1), kReturnWord, 0, 0, 0, 0};
  ASSERT_TRUE(patch_sender_address(row, 0x40).has_value());
  EXPECT_EQ(row[2], 0x7ffc0004u);
  // The patch lands on the real send after the pair: control 1 means 4-byte items, and 0x40 / 4 is
  // 0x10.
  EXPECT_EQ(send_operand(row[3]), 0x10u);
}

TEST(InstructionWordsTest, SetSenderControl) {
  ExchangeRow row{kRowEntryWord,
                  delay_word(5),
                  explicit_send_word(64, 1),
                  offset_send_word(10, 1),
                  0xf0000001,  // pair with a direction: a send
                  0x00000000,
                  0xf0000004,  // pair whose bits 0-1 are clear: left alone
                  0x00000000,
                  kReturnWord};
  // One call rewrites the low three bits of the explicit send, the offset send and the sending
  // pair, while delays and the control-only pair keep their words.
  ASSERT_TRUE(set_sender_control(row, 7).has_value());
  EXPECT_EQ(row[2], explicit_send_word(64, 7));
  EXPECT_EQ(row[3], offset_send_word(10, 7));
  EXPECT_EQ(row[4], 0xf0000007u);
  EXPECT_EQ(row[6], 0xf0000004u);
  EXPECT_EQ(row[1], delay_word(5));

  // Control must lie in 1 to 7. Both neighbours of that range are refused before anything in the
  // row changes.
  for (uint8_t bad : {uint8_t{0}, uint8_t{8}}) {
    ExchangeRow unchanged = row;
    auto result = set_sender_control(unchanged, bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_schedule(ScheduleRule::SendControl));
    EXPECT_EQ(unchanged, row);
  }

  // A row of delays and incoming controls has nothing to send, so even the valid control 1 fails,
  // and with a different rule than a bad control does.
  ExchangeRow receiver{kRowEntryWord, 0x641c0000, 0x64000640, 0x61900000, delay_word(6), kReturnWord, 0, 0, 0};
  auto result = set_sender_control(receiver, 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_schedule(ScheduleRule::SenderPayload));
}

TEST(InstructionWordsTest, FinalizePointReceiver) {
  const PointReceiverWords words{kRowEntryWord, 0x641c0000, 0x64000640, 0x61900000,
                                 delay_word(6), kReturnWord, 0,          0};
  // The arguments are the index of the word to patch, the eight source words and the new low
  // value. The result is a full nine-word row with a zero added at the end.
  auto row = finalize_point_receiver(1, words, 5);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)[1], 0x641c0005u);
  EXPECT_EQ((*row)[8], 0u);
  for (std::size_t i = 0; i < 8; ++i) {
    if (i != 1) {
      EXPECT_EQ((*row)[i], words[i]);
    }
  }

  // Only bits 0-12 are replaced.
  const PointReceiverWords marked{kRowEntryWord, 0x641c3fff, 0, 0, 0, 0, 0, 0};
  // Bit 13 and the delay above it stay put: writing 0 over 0x3fff leaves 0x2000.
  EXPECT_EQ((*finalize_point_receiver(1, marked, 8191))[1], 0x641c3fffu);
  EXPECT_EQ((*finalize_point_receiver(1, marked, 0))[1], 0x641c2000u);

  // The index must be below 8, the number of input words, and the value must fit in 13 bits, so
  // 8192 is the first one refused. Index 7 passes although the word there is 0, so a patched word
  // need not be a control instruction.
  EXPECT_TRUE(finalize_point_receiver(8, words, 5).error().is_schedule(ScheduleRule::PointReceiverPatchIndex));
  EXPECT_TRUE(finalize_point_receiver(1, words, 8192).error().is_schedule(ScheduleRule::PointReceiverPatchIndex));
  EXPECT_TRUE(finalize_point_receiver(7, words, 8191).has_value());
}

// Normalizing zeroes the address bits of a word sequence and keeps the rest, so that sequences
// differing just in addresses become equal.
TEST(InstructionWordsTest, NormalizedAddressWords) {
  struct Case {
    std::vector<uint32_t> words;
    std::vector<uint32_t> normalized;
  };
  // Two address fields are cleared: the operand of an explicit send or sending pair, bits 3-20,
  // and the receive pointer, the low 18 bits of a PIC value. A PIC value with its format flag, bit
  // 18, set holds no pointer and is kept. In a pair that flag is bit 27 of the first word, so the
  // first word decides how the second is treated. A pair with no second word still has its own
  // operand cleared.
  const Case kCases[] = {
      {{}, {}},
      {{0x7fe3fff9}, {0x7fe00001}},                       // explicit send keeps 0..2 and 21..30
      {{0x6013ffff}, {0x60100000}},                       // receive pointer
      {{0x60140001}, {0x60140001}},                       // format control: no address
      {{0x70180010}, {0x70180000}},                       // Pic send with a receive pointer
      {{0x701c0001, 0x70100640}, {0x701c0001, 0x70100640}},  // format flag; XPIC control
      {{0x70003ff9}, {0x70003ff9}},                       // offset send
      {{0x641c0123, 0x40a00009, 0x41800003, kReturnWord, 0},
       {0x641c0123, 0x40a00009, 0x41800003, kReturnWord, 0}},
      {{0xf0000009, 0x01000123}, {0xf0000001, 0x01000000}},  // sending pair
      {{0xf0000008, 0x01000123}, {0xf0000008, 0x01000000}},  // control-only pair keeps its operand field
      {{0xf8000009, 0x00000001}, {0xf8000001, 0x00000001}},  // format value in the second word
      {{0xf0000000, 0x7ffc0004}, {0xf0000000, 0x7ffc0000}},  // second word is not an explicit send
      {{0xf8000000, 0x7ffc0004}, {0xf8000000, 0x7ffc0004}},
      {{0x7fe00009, 0xf0000009}, {0x7fe00001, 0xf0000001}},  // a pair cut short by the end
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(normalized_exchange_address_words(c.words), c.normalized);
    // The same words held in a Chunked container must normalize to the same result as the plain
    // vector.
    Chunked<uint32_t> chunked;
    for (uint32_t w : c.words) chunked.push(w);
    EXPECT_EQ(normalized_exchange_address_words(chunked), c.normalized);
  }
}

TEST(InstructionWordsTest, IncomingControlOrderAndText) {
  const IncomingControl pic{IncomingControlStream::Pic, 900};
  const IncomingControl xpic{IncomingControlStream::Xpic, 1};
  // The stream is compared before the value, so PIC 900 sorts below XPIC 1; the value decides only
  // within one stream.
  EXPECT_LT(pic, xpic);
  EXPECT_LT((IncomingControl{IncomingControlStream::Pic, 1}), pic);
  EXPECT_EQ(fmt::format("{}", pic), "IncomingControl { stream: Pic, value: 900 }");
  EXPECT_EQ(fmt::format("{}", xpic), "IncomingControl { stream: Xpic, value: 1 }");
}

}  // namespace
}  // namespace orvex::exchange
