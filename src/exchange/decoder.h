#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchange/chunked.h"
#include "exchange/error.h"
#include "exchange/instruction_words.h"

// Reads an encoded exchange program back into timed instructions and renders
// them as text. Shares nothing with the encoder but the word format, so it can
// check the encoder's output independently.
namespace orvex::exchange {

// The word class a decoded send came from.
enum class SendEncoding : uint8_t { Explicit = 0, Offset = 1, Pic = 2, PicPair = 3 };

// "Explicit", "Offset", "Pic" or "PicPair".
std::string_view send_encoding_name(SendEncoding encoding);

// The incoming controls a send carries: none, one (Pic send) or two (a
// SENDPICP pair, XPIC first). Stored inline: decoding allocates nothing per
// instruction beyond the instruction list itself.
class SendControls {
 public:
  SendControls() = default;
  SendControls(std::initializer_list<IncomingControl> controls) {
    for (const IncomingControl& c : controls) push(c);
  }

  // Requires: size() < 2.
  void push(const IncomingControl& control) {
    assert(count_ < items_.size());
    items_[count_++] = control;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const IncomingControl& operator[](std::size_t i) const { return items_[i]; }
  const IncomingControl* begin() const { return items_.data(); }
  const IncomingControl* end() const { return items_.data() + count_; }

  friend bool operator==(const SendControls& a, const SendControls& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<IncomingControl, 2> items_{};
  uint8_t count_ = 0;
};

// The operations a decoded instruction can perform.
struct PlanDelay {
  bool operator==(const PlanDelay&) const = default;
};
struct PlanSend {
  SendEncoding encoding = SendEncoding::Explicit;
  // Items sent, one per cycle: also the instruction's duration.
  uint32_t words = 0;
  // The operand field as stored (18 bits, or 11 for an offset send).
  uint32_t raw_operand = 0;
  // Absent for Pic sends, which carry no send control.
  std::optional<uint8_t> send_control;
  // Take effect one cycle after the send starts.
  SendControls controls;
  bool operator==(const PlanSend&) const = default;
};
struct PlanSync {
  uint8_t value = 0;
  bool operator==(const PlanSync&) const = default;
};
struct PlanReturn {
  bool operator==(const PlanReturn&) const = default;
};
struct PlanUnknown {
  uint32_t word = 0;
  bool operator==(const PlanUnknown&) const = default;
};
// A stand-alone `IncomingControl` takes effect at the instruction's end.
using PlanOperation = std::variant<PlanDelay, IncomingControl, PlanSend, PlanSync, PlanReturn, PlanUnknown>;

// The text form of an operation, e.g. "Delay", "Sync(3)",
// "IncomingControl(IncomingControl { stream: Pic, value: 16 })" or
// "Send { encoding: Pic, words: 1, raw_operand: 16, send_control: None, controls: [...] }".
std::string plan_operation_text(const PlanOperation& operation);

// One decoded instruction; cycles count from the phase-entry sync.
struct DecodedPlanInstruction {
  uint32_t word_index = 0;              // index of its first word in the program
  std::optional<uint32_t> address;      // byte address of that word, when a base was given
  uint32_t start = 0;                   // cycle at which it starts
  uint32_t end = 0;                     // start plus its duration
  PlanOperation operation;
  bool operator==(const DecodedPlanInstruction&) const = default;
};

// A decoded program.
struct PlanProgramDiagnostic {
  std::vector<DecodedPlanInstruction> instructions;  // in program order
  uint32_t horizon = 0;                              // sum of all durations

  // One line per instruction, "{location} cycles={start}..{end} {operation}\n",
  // where the location is "0x{:05x}" of the address when present and
  // "word+{index}" otherwise. No instructions render as the empty text.
  std::string render() const;
};

// Decodes `words` in one pass; the first word starts at cycle 0. Words after a
// Return are decoded like any other; an unknown word decodes as `PlanUnknown`
// taking no cycles. With `base_address`, instruction i's first word is at
// base + 4 * i. Fails with `Schedule`:
//  - "truncated SENDPICP payload" when a SENDPICP pair's first word is last;
//  - "diagnostic event horizon overflow" when the cycles exceed 32 bits;
//  - "diagnostic row address overflow" when an address exceeds 32 bits.
ExchangeResult<PlanProgramDiagnostic> diagnose_plan_program(std::span<const uint32_t> words,
                                                            std::optional<uint32_t> base_address = std::nullopt);
ExchangeResult<PlanProgramDiagnostic> diagnose_plan_program(const Chunked<uint32_t>& words,
                                                            std::optional<uint32_t> base_address = std::nullopt);
// The same without a base address, decoded into `out` (whose instruction
// list keeps its storage for the next program). On failure `out` holds no
// meaningful program.
ExchangeResult<void> diagnose_plan_program_into(std::span<const uint32_t> words, PlanProgramDiagnostic& out);

// The horizon of the program `words`, decoded exactly as
// `diagnose_plan_program` decodes it and failing as it fails, without keeping
// the instructions: for callers that need only to know that the program
// decodes and how long it lasts.
ExchangeResult<uint32_t> plan_program_horizon(std::span<const uint32_t> words);

}  // namespace orvex::exchange
