#include "exchange/tile_program_schedule.h"

#include <utility>

namespace orvex::exchange {

namespace {
// Cache misses of `TileProgramSchedule::encoded`; the program is
// single-threaded, so a plain counter is enough.
uint64_t g_encoding_runs = 0;
}  // namespace

ExchangeResult<std::shared_ptr<const EncodedSchedule>> TileProgramSchedule::encoded() const {
  if (cache_) return cache_;
  ++g_encoding_runs;
  const EncodingBase resume{base.get(), base_sender_rows, base_receive_events};
  auto result = build_scheduled_program(senders, receives, horizon, resume);
  if (!result) return tl::unexpected(result.error());
  cache_ = std::make_shared<const EncodedSchedule>(std::move(*result));
  return cache_;
}

void TileProgramSchedule::invalidate_encoding() {
  if (!cache_) return;
  base = std::move(cache_);
  cache_.reset();
  base_sender_rows = senders.size();
  base_receive_events = receives.size();
}

namespace {
// The first position in [0, n) at which `before(i)` is false, for a predicate
// that is true on a prefix.
template <typename Before>
std::size_t partition_index(std::size_t n, Before&& before) {
  std::size_t lo = 0;
  while (n > 0) {
    const std::size_t half = n / 2;
    if (before(lo + half)) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return lo;
}
}  // namespace

std::size_t TileProgramSchedule::first_sender_starting_from(uint32_t cycle) const {
  return partition_index(senders.size(), [&](std::size_t i) { return senders[i].start < cycle; });
}

std::size_t TileProgramSchedule::first_sender_ending_after(uint32_t cycle) const {
  return partition_index(senders.size(), [&](std::size_t i) { return senders[i].end <= cycle; });
}

std::size_t TileProgramSchedule::first_receive_from(uint32_t cycle) const {
  return partition_index(receives.size(), [&](std::size_t i) { return receives[i].cycle < cycle; });
}

std::size_t TileProgramSchedule::first_receive_after(uint32_t cycle) const {
  return partition_index(receives.size(), [&](std::size_t i) { return receives[i].cycle <= cycle; });
}

uint64_t TileProgramSchedule::encoding_runs() { return g_encoding_runs; }

}  // namespace orvex::exchange
