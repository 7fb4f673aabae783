// Encoding speed of one busy tile: from scratch, resumed from the previous
// encoding after a change near the end, and decoding the result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "checked.h"
#include "exchange/chunked.h"
#include "exchange/decoder.h"
#include "exchange/encoder.h"
#include "exchange/instruction_words.h"
#include "exchange/routes.h"
#include "exchange/row_timing.h"
#include "exchange/topology.h"

namespace orvex::exchange {
namespace {

using bench_support::checked;

// A tile's schedule as the phase program builder keeps it.
struct TileSchedule {
  Chunked<ScheduledSenderRow> senders;
  Chunked<ReceiveEvent> receives;
  uint32_t horizon = 0;
};

bool near_message_start(const TileSchedule& tile, uint32_t cycle) {
  for (const ScheduledSenderRow& row : tile.senders) {
    if (cycle == row.start || cycle == row.start + 1) return true;
  }
  return false;
}

// A tile that receives point-to-point transfers back to back from a few
// neighbours and sends a message after every fourth one, until it has at
// least `events` receive controls. Receives are placed the way the builder
// places them: one after the other, never on the first two cycles of a
// message, each window with the tile's receive state.
TileSchedule busy_tile(std::size_t events) {
  const Topology topology = Topology::q940();
  const uint16_t tile = 100;
  const uint16_t sources[] = {101, 146, 190, 300};
  TileSchedule out;
  std::optional<TileReceiveState> state;
  uint32_t at = 0;
  for (uint32_t k = 0; out.receives.size() < events; ++k) {
    const uint16_t source = sources[k % 4];
    const uint32_t count = 20 + (k * 37) % 90;
    const auto route = checked(point_to_point(topology, source, tile, count));
    const ExchangeRow row = checked(finalize_point_receiver(route.receiver_patch_index, route.receiver_row,
                                                            topology.physical(source)));
    const ReceiveRowTiming timing = checked(receive_row_timing(row, 0));
    ScheduledReceiverWindow window;
    for (uint32_t offset = at;; ++offset) {
      window = checked(scheduled_receive_window(timing, offset, count, state));
      bool clear = !state || (window.source_cycle >= state->stream_end && window.pointer_cycle >= state->pointer_end);
      for (const ReceiveEvent& event : window.events) clear = clear && !near_message_start(out, event.cycle);
      // Keep controls of this and the previous receive apart.
      if (clear && out.receives.size() > 0) clear = window.events[0].cycle > out.receives[out.receives.size() - 1].cycle;
      if (clear) break;
    }
    for (const ReceiveEvent& event : window.events) out.receives.push(event);
    out.horizon = std::max(out.horizon, window.horizon);
    TileReceiveState next;
    next.end_address = *timing.pointer_address + count * 4;
    next.stream_end = window.arrival;
    next.pointer_end = window.pointer_end;
    state = next;
    at = window.arrival > 120 ? window.arrival - 120 : 0;

    if (k % 4 == 3) {
      // A message from this tile while the next receives arrive.
      const auto send = checked(point_to_point(topology, tile, sources[(k / 4) % 4], 32 + (k * 13) % 150));
      uint32_t start = out.senders.size() > 0 ? out.senders[out.senders.size() - 1].end : 0;
      start = std::max(start, window.source_cycle);
      SenderRowTiming timing_at{};
      for (;; ++start) {
        timing_at = checked(sender_row_timing(send.sender_row, start));
        bool clear = true;
        for (const ReceiveEvent& event : out.receives) {
          clear = clear && event.cycle != timing_at.send_start && event.cycle != timing_at.send_start + 1;
        }
        if (clear) break;
      }
      out.senders.push(ScheduledSenderRow{send.sender_row, timing_at.send_start, timing_at.send_end});
      out.horizon = std::max(out.horizon, timing_at.row_end);
    }
  }
  return out;
}

// Aborts unless resuming gives the words of a fresh encoding.
void expect_same_as_from_scratch(const TileSchedule& tile, const EncodingBase& base) {
  const EncodedSchedule fresh = checked(build_scheduled_program(tile.senders, tile.receives, tile.horizon));
  const EncodedSchedule resumed = checked(build_scheduled_program(tile.senders, tile.receives, tile.horizon, base));
  if (!std::equal(fresh.words.begin(), fresh.words.end(), resumed.words.begin(), resumed.words.end())) {
    std::fprintf(stderr, "benchmark setup failed: resumed encoding differs\n");
    std::abort();
  }
}

const TileSchedule& tile_2000() {
  static const TileSchedule tile = busy_tile(2000);
  return tile;
}

void BM_EncodeFromScratch(benchmark::State& state) {
  const TileSchedule& tile = tile_2000();
  for (auto _ : state) {
    auto encoded = build_scheduled_program(tile.senders, tile.receives, tile.horizon);
    if (!encoded) state.SkipWithError(encoded.error().message().c_str());
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["events"] = static_cast<double>(tile.receives.size());
  state.counters["rows"] = static_cast<double>(tile.senders.size());
}
BENCHMARK(BM_EncodeFromScratch)->Unit(benchmark::kMicrosecond);

// The last 1% of the events moved one cycle later (a change the builder
// makes when a late transfer is placed again), re-encoded from the encoding
// of the unchanged schedule.
void BM_ResumeAfterChangeInLastPercent(benchmark::State& state) {
  const TileSchedule& tile = tile_2000();
  const EncodedSchedule base = checked(build_scheduled_program(tile.senders, tile.receives, tile.horizon));
  const std::size_t unchanged = tile.receives.size() - tile.receives.size() / 100;
  TileSchedule changed = tile;
  for (std::size_t i = tile.receives.size(); i-- > unchanged;) {
    ReceiveEvent event = changed.receives[i];
    changed.receives.remove(i);
    ++event.cycle;
    changed.receives.insert(i, event);
  }
  changed.horizon += 1;
  const EncodingBase resume{&base, tile.senders.size(), unchanged};
  expect_same_as_from_scratch(changed, resume);
  for (auto _ : state) {
    auto encoded = build_scheduled_program(changed.senders, changed.receives, changed.horizon, resume);
    if (!encoded) state.SkipWithError(encoded.error().message().c_str());
    benchmark::DoNotOptimize(encoded);
  }
}
BENCHMARK(BM_ResumeAfterChangeInLastPercent)->Unit(benchmark::kMicrosecond);

// One more transfer received at the end, resumed from the last encoding.
void BM_ResumeAfterAppend(benchmark::State& state) {
  const TileSchedule& tile = tile_2000();
  const EncodedSchedule base = checked(build_scheduled_program(tile.senders, tile.receives, tile.horizon));
  TileSchedule changed = tile;
  const uint32_t at = tile.horizon + 50;
  changed.receives.push(ReceiveEvent{at, xpic_control_word(0, 5), receive_kind::kSource});
  changed.receives.push(ReceiveEvent{at + 40, xpic_control_word(0, kXpicTeardownSelect), receive_kind::kTeardown});
  changed.receives.push(ReceiveEvent{at + 60, pic_control_word(0, 0x40), receive_kind::kPointer});
  changed.horizon = at + 100;
  const EncodingBase resume{&base, tile.senders.size(), tile.receives.size()};
  expect_same_as_from_scratch(changed, resume);
  for (auto _ : state) {
    auto encoded = build_scheduled_program(changed.senders, changed.receives, changed.horizon, resume);
    if (!encoded) state.SkipWithError(encoded.error().message().c_str());
    benchmark::DoNotOptimize(encoded);
  }
}
BENCHMARK(BM_ResumeAfterAppend)->Unit(benchmark::kMicrosecond);

void BM_DecodeEncodedTile(benchmark::State& state) {
  const TileSchedule& tile = tile_2000();
  const EncodedSchedule encoded = checked(build_scheduled_program(tile.senders, tile.receives, tile.horizon));
  for (auto _ : state) {
    auto decoded = diagnose_plan_program(encoded.words);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["words"] = static_cast<double>(encoded.words.size());
}
BENCHMARK(BM_DecodeEncodedTile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvex::exchange
