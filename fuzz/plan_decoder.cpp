// Fuzz target: any words given to the program decoder decode or fail with a
// listed reason, and a decoded program renders; never a crash. The input's
// first byte chooses whether a base address is given (the next four bytes);
// the rest are the program words, little-endian.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "exchange/decoder.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

uint32_t load(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex::exchange;
  if (size == 0) return 0;
  std::optional<uint32_t> base;
  size_t at = 1;
  if ((data[0] & 1) != 0 && size >= 5) {
    base = load(data + 1);
    at = 5;
  }
  std::vector<uint32_t> words;
  for (; at + 4 <= size; at += 4) words.push_back(load(data + at));

  const auto decoded = diagnose_plan_program(words, base);
  Chunked<uint32_t> chunked;
  for (const uint32_t w : words) chunked.push(w);
  const auto decoded_chunked = diagnose_plan_program(chunked, base);
  check(decoded.has_value() == decoded_chunked.has_value());

  if (!decoded) {
    const ExchangeError& e = decoded.error();
    check(e.is_schedule(ScheduleRule::TruncatedSendpicpPayload) ||
          e.is_schedule(ScheduleRule::DiagnosticEventHorizonOverflow) ||
          e.is_schedule(ScheduleRule::DiagnosticRowAddressOverflow));
    check(e == decoded_chunked.error());
    return 0;
  }
  check(decoded->instructions == decoded_chunked->instructions && decoded->horizon == decoded_chunked->horizon);

  // Instructions follow one another without gaps, cover every word in order
  // and end at the horizon.
  uint32_t cycle = 0;
  uint32_t next_word = 0;
  for (const DecodedPlanInstruction& i : decoded->instructions) {
    check(i.start == cycle && i.end >= i.start);
    check(i.word_index == next_word);
    check(i.address.has_value() == base.has_value());
    if (base) check(*i.address == *base + 4 * i.word_index);
    cycle = i.end;
    next_word = i.word_index + 1;
    if (const auto* send = std::get_if<PlanSend>(&i.operation); send && send->encoding == SendEncoding::PicPair) {
      ++next_word;
    }
  }
  check(cycle == decoded->horizon);
  check(next_word == words.size());
  const std::string text = decoded->render();
  check(decoded->instructions.empty() == text.empty());
  return 0;
}
