#include "exchange/tile_program_schedule.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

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
// The first position of `sequence` at which `before(element)` is false, for a
// predicate that is true on a prefix (size() when it is true throughout).
// Searches the chunks by their last elements first, then the one chunk that
// holds the answer as plain memory.
//
// Schedules grow mostly at their ends, and most searches look past the last
// element (about three in five while a phase is placed); that element alone
// answers them, and the sequence keeps a copy of it.
//
// Where an element lies follows from the sequence's length (every chunk but
// the last is full), so the search reads no chunk's own size: looking at an
// element costs one memory access, not two in a row.
template <typename T, typename Before>
std::size_t partition_index(const Chunked<T>& sequence, Before&& before) {
  constexpr std::size_t kChunk = Chunked<T>::kChunkSize;
  const std::size_t size = sequence.size();
  if (size == 0 || before(sequence.back())) return size;
  const std::size_t chunks = sequence.chunk_count();
  const T* last_chunk = sequence.chunk(chunks - 1)->data();
  const std::size_t last_count = size - (chunks - 1) * kChunk;
  // The answer lies in the first chunk whose last element is not before it;
  // the last chunk is such a chunk, so only the others need searching.
  std::size_t lo = 0;
  std::size_t n = chunks - 1;
  while (n > 0) {
    const std::size_t half = n / 2;
    if (before(sequence.chunk(lo + half)->data()[kChunk - 1])) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  const T* first = lo + 1 == chunks ? last_chunk : sequence.chunk(lo)->data();
  const T* found = std::partition_point(first, first + (lo + 1 == chunks ? last_count : kChunk), before);
  return lo * kChunk + static_cast<std::size_t>(found - first);
}
}  // namespace

std::size_t TileProgramSchedule::first_sender_starting_from(uint32_t cycle) const {
  return partition_index(senders, [&](const ScheduledSenderRow& row) { return row.start < cycle; });
}

std::size_t TileProgramSchedule::first_sender_ending_after(uint32_t cycle) const {
  return partition_index(senders, [&](const ScheduledSenderRow& row) { return row.end <= cycle; });
}

std::size_t TileProgramSchedule::first_receive_from(uint32_t cycle) const {
  return partition_index(receives, [&](const ReceiveEvent& event) { return event.cycle < cycle; });
}

std::size_t TileProgramSchedule::first_receive_after(uint32_t cycle) const {
  return partition_index(receives, [&](const ReceiveEvent& event) { return event.cycle <= cycle; });
}

namespace {
// The idle stretch between two messages, 0 when they overlap.
uint32_t idle(const ScheduledSenderRow& before, const ScheduledSenderRow& after) {
  return after.start > before.end ? after.start - before.end : 0;
}
}  // namespace

void TileProgramSchedule::insert_sender(std::size_t position, const ScheduledSenderRow& row) {
  assert(position <= senders.size());
  PackedTail& tail = packed_tail_;
  if (tail.size == senders.size() && tail.size != 0) {
    if (position <= tail.from) {
      ++tail.from;
    } else if (position == senders.size()) {
      tail.longest_gap = std::max(tail.longest_gap, idle(senders[position - 1], row));
    }
    ++tail.size;
  }
  senders.insert(position, row);
}

std::size_t TileProgramSchedule::last_of_packed_run(std::size_t i, uint32_t room) const {
  assert(i < senders.size());
  constexpr std::size_t kChunk = Chunked<ScheduledSenderRow>::kChunkSize;
  const std::size_t last = senders.size() - 1;
  const bool tail_known = packed_tail_.size == senders.size() && packed_tail_.longest_gap < room;
  if (tail_known && i >= packed_tail_.from) return last;
  // The run reaches the last message exactly when no stretch from message i
  // on is long enough; the longest of them is then what the next searches
  // may rely on.
  uint32_t longest = 0;
  const auto reached_last = [&] {
    packed_tail_ = PackedTail{.size = senders.size(), .from = i, .longest_gap = longest};
    return last;
  };
  std::size_t c = i / kChunk;
  std::size_t p = i % kChunk;
  for (;;) {
    const auto& chunk = *senders.chunk(c);
    for (; p + 1 < chunk.size(); ++p) {
      const uint32_t gap = idle(chunk[p], chunk[p + 1]);
      if (gap >= room) return c * kChunk + p;
      longest = std::max(longest, gap);
    }
    if (c + 1 == senders.chunk_count()) return reached_last();
    // At the chunk's last message: the stretch to the next chunk, then every
    // following chunk that holds no long enough stretch, neither inside nor
    // towards the chunk after it, told by the chunks' records alone.
    const auto idle_between = [&](std::size_t before) {
      const uint32_t end = senders.summary(before).last_end;
      const uint32_t start = senders.summary(before + 1).first_start;
      return start > end ? start - end : 0;
    };
    if (idle_between(c) >= room) return c * kChunk + p;
    longest = std::max(longest, idle_between(c));
    ++c;
    while (c + 1 < senders.chunk_count()) {
      if (tail_known && c * kChunk >= packed_tail_.from) {
        longest = std::max(longest, packed_tail_.longest_gap);
        return reached_last();
      }
      const uint32_t inside = senders.summary(c).longest_gap;
      const uint32_t after = idle_between(c);
      if (inside >= room || after >= room) break;
      longest = std::max({longest, inside, after});
      ++c;
    }
    p = 0;
  }
}

uint64_t TileProgramSchedule::encoding_runs() { return g_encoding_runs; }

void TileProgramSchedule::release_kept_chunks() {
  decltype(senders)::release_kept_chunks();
  decltype(receives)::release_kept_chunks();
  decltype(EncodedSchedule::checkpoints)::release_kept_chunks();
  decltype(EncodedSchedule::words)::release_kept_chunks();
}

}  // namespace orvex::exchange
