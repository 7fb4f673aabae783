// Decoding speed of a tile program of realistic shape, held as a plain array
// and as the chunked sequence that the encoder produces.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "exchange/chunked.h"
#include "exchange/decoder.h"
#include "exchange/instruction_words.h"

namespace orvex::exchange {
namespace {

// A program of `messages` outgoing messages, each preceded by a delay and a
// receive control, carrying a Pic send and a SENDPICP pair, then a Return.
std::vector<uint32_t> synthetic_program(uint32_t messages) {
  std::vector<uint32_t> words;
  for (uint32_t m = 0; m < messages; ++m) {
    words.push_back(delay_word(1 + m % 100));
    words.push_back(xpic_control_word(m % 4096, m % 8192));
    words.push_back(explicit_send_word(1 + m % 64, 1, m % 0x40000));
    words.push_back(pic_send_word(3, {IncomingControlStream::Pic, m % 0x40000}));
    const auto pair = send_pic_pair_words(2, 1, m % 0x40000, m % 0x40000, 0x640);
    words.push_back(pair[0]);
    words.push_back(pair[1]);
    words.push_back(offset_send_word(1 + m % 4096, 1));
    words.push_back(pic_control_word(m % 128, m % 0x40000));
  }
  words.push_back(kReturnWord);
  return words;
}

void BM_DecodeSpan(benchmark::State& state) {
  const std::vector<uint32_t> words = synthetic_program(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto diagnostic = diagnose_plan_program(words);
    benchmark::DoNotOptimize(diagnostic);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_DecodeSpan)->Arg(16)->Arg(512);

void BM_DecodeChunked(benchmark::State& state) {
  Chunked<uint32_t> words;
  for (uint32_t w : synthetic_program(static_cast<uint32_t>(state.range(0)))) words.push(w);
  for (auto _ : state) {
    auto diagnostic = diagnose_plan_program(words);
    benchmark::DoNotOptimize(diagnostic);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_DecodeChunked)->Arg(16)->Arg(512);

}  // namespace
}  // namespace orvex::exchange
