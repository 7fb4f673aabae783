/*
 * Builds the instruction rows that move data between tiles: one row for the sender and one for
 * each receiver. The point-to-point and multicast builders check the count and the tiles, map
 * logical tiles to physical ones, derive start cycles from the multiplexer times, and share the
 * same helpers for writing the words. The paired builder first runs the plain multicast for its
 * checks and its sender row, patches that row's control, and then replaces the receiver rows with
 * ones planned as timed events and passed through the encoder. Routes are computed from the
 * arguments alone, and failures come back as error results.
 */
#include "exchange/routes.h"

#include <algorithm>
#include <array>
#include <limits>

#include "exchange/chunked.h"
#include "exchange/encoder.h"
#include "exchange/row_timing.h"
#include "exchange/small_vector.h"
#include "runtime/log.h"

namespace orvex::exchange {
namespace {

constexpr const char* kLogTarget = "orvex_exchange";
// At the largest count, 4148, the teardown delay `count - 53` in `receive_body` reaches 4095, the
// top of a 12-bit field.
constexpr uint32_t kMaxCount = ExchangeError::kMaxExchangeCount;
// The receive pointer that multicast receiver rows carry until the scheduler
// patches in the destination address.
constexpr uint32_t kMulticastPointerPlaceholder = 0x14000;
// Counts from here on let the pointer control lead the teardown.
constexpr uint32_t kLongReceiveCount = 52;

// Appends words at `*at`.
struct RowWriter {
  // Points into the caller's row and moves past each word written. Nothing here knows where the
  // row ends, so callers must keep their word count within it.
  uint32_t* at;
  void put(uint32_t word) { *at++ = word; }
};

// The sender row shared by point-to-point and multicast routes: an optional
// leading delay, the sends of `count` words with `control`, and a trailing
// delay that keeps the row long enough.
ExchangeRow sender_row(uint32_t lead, uint32_t count, uint32_t control, uint32_t tail) {
  // Zero-initialised, so the words after the Return stay zero and rows built from equal inputs
  // compare equal.
  ExchangeRow row{};
  RowWriter out{row.data()};
  out.put(kRowEntryWord);
  if (lead > 0) out.put(delay_word(lead));
  // One explicit send carries at most 64 items and an offset send takes the rest: a count of 100
  // becomes 64 + 36, while a count of 64 or less needs no second word.
  out.put(explicit_send_word(std::min(count, kMaxSendItems), control));
  if (count > kMaxSendItems) out.put(offset_send_word(count - kMaxSendItems, control));
  if (tail > 0) out.put(delay_word(tail));
  out.put(kReturnWord);
  return row;
}

// The body of a receiver row after its source select: the teardown and the
// receive pointer in the order their timing needs, then a delay that covers
// the data. Writes four words.
void receive_body(RowWriter& out, uint32_t count, uint32_t column, uint32_t pointer) {
  // A control takes effect one cycle after its delay has run. With column 0 and count 10, the
  // teardown comes 10 cycles after the source select and the pointer 42 cycles later, at 52. Below
  // the threshold `51 - count` cannot go negative, and `count - 1` relies on the callers having
  // rejected a count of 0.
  if (count < kLongReceiveCount) {
    out.put(xpic_control_word(count - 1, kXpicTeardownSelect));
    out.put(pic_control_word((2 * column + 51 - count) % 128, pointer));
    out.put(delay_word(count + 5));
  } else {
    // The pointer no longer depends on the count here: with column 0 it lands at cycle 52 after
    // the source select, as in the short case. The modulo keeps the delay within 0..127.
    out.put(pic_control_word((2 * column + 51) % 128, pointer));
    // The pointer has already used up 52 cycles in column 0, so the teardown waits only for the
    // remainder: count 100 gives a delay of 47, which takes effect at 52 + 48 = 100. At count 52
    // the subtraction would wrap below zero, hence the explicit 0.
    out.put(xpic_control_word(count == kLongReceiveCount ? 0 : count - 53, kXpicTeardownSelect));
    out.put(delay_word(57));
  }
  out.put(kReturnWord);
}

// A sorted copy of a receiver list; short lists stay inline.
using SortedTiles = SmallVector<uint16_t, 16>;

// `receivers` sorted, for membership tests.
SortedTiles sorted_tiles(std::span<const uint16_t> receivers) {
  SortedTiles sorted;
  sorted.reserve(receivers.size());
  for (const uint16_t receiver : receivers) sorted.push_back(receiver);
  // The duplicate and membership tests below both depend on this order.
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

bool has_duplicate(const SortedTiles& sorted) {
  // Sorting puts equal tiles side by side, so comparing neighbours is enough: 5, 2, 5 becomes 2,
  // 5, 5.
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

bool contains_tile(const SortedTiles& sorted, uint16_t tile) {
  return std::binary_search(sorted.begin(), sorted.end(), tile);
}

log::FieldList tile_list_field(std::span<const uint16_t> tiles) {
  log::FieldList list;
  list.reserve(tiles.size());
  for (uint16_t tile : tiles) list.emplace_back(tile);
  return list;
}

}  // namespace

ExchangeResult<PointToPointExchange> point_to_point(const Topology& topology, uint16_t sender, uint16_t receiver,
                                                    uint32_t count) {
  if (count == 0 || count > kMaxCount) return tl::unexpected(ExchangeError::count(count));
  // Tested before the topology, so two equal tiles that lie outside it are reported as a
  // duplicate.
  if (sender == receiver) return tl::unexpected(ExchangeError::duplicate_tile());
  if (!topology.contains(sender)) return tl::unexpected(ExchangeError::tile(sender));
  if (!topology.contains(receiver)) return tl::unexpected(ExchangeError::tile(receiver));
  const uint16_t s = topology.physical(sender);
  const uint16_t r = topology.physical(receiver);
  const uint32_t control = direction(s, r);
  const int32_t t = time_to_mux(s, r);
  // Rejecting 113 and above keeps `112 - t` at 0 or more, so the cast to unsigned below cannot
  // wrap. A negative t is fine and only lengthens the lead.
  if (t >= 113) return schedule_error(ScheduleRule::SenderDelay);

  // The send starts 112 - t cycles in, so that the receiver's source select,
  // 113 cycles into its row, comes t cycles after it.
  PointToPointExchange route;
  // Fills lead, sends and tail up to at least 6 cycles: with t = 110 and count 1 the lead is 2 and
  // the tail 3. A result of 0 or less means the row is long enough already.
  const int32_t tail = t - static_cast<int32_t>(count) - 106;
  route.sender_row = sender_row(static_cast<uint32_t>(112 - t), count, control, tail > 0 ? static_cast<uint32_t>(tail) : 0);
  route.receiver_patch_index = 1;
  RowWriter out{route.receiver_row.data()};
  out.put(kRowEntryWord);
  // The delay is the same for every route because the sender's lead absorbs the difference in t.
  // The source value 0 holds the place of the sender, and this word must stay at
  // `receiver_patch_index`.
  out.put(xpic_control_word(112, 0));
  receive_body(out, count, static_cast<uint32_t>(physical_column(r)), 0);

  ORVEX_EVENT(log::Level::Debug, kLogTarget, "assembled point-to-point exchange", {"sender_logical", sender},
              {"receiver_logical", receiver}, {"count", count});
  return route;
}

ExchangeResult<MulticastExchange> multicast(const Topology& topology, uint16_t sender,
                                            std::span<const uint16_t> receivers, uint32_t count,
                                            uint32_t schedule_offset) {
  MulticastExchange route;
  if (auto built = multicast_into(topology, sender, receivers, count, schedule_offset, route); !built) {
    return tl::unexpected(built.error());
  }
  return route;
}

ExchangeResult<void> multicast_into(const Topology& topology, uint16_t sender, std::span<const uint16_t> receivers,
                                    uint32_t count, uint32_t schedule_offset, MulticastExchange& route) {
  if (count == 0 || count > kMaxCount) return tl::unexpected(ExchangeError::count(count));
  if (!topology.contains(sender)) return tl::unexpected(ExchangeError::tile(sender));
  if (receivers.empty() || (receivers.size() == 1 && receivers[0] == sender)) {
    return tl::unexpected(ExchangeError::receiver_set());
  }
  // The receivers are distinct tiles of the topology; a single one needs no
  // sorting to tell.
  if (receivers.size() == 1) {
    if (!topology.contains(receivers[0])) return tl::unexpected(ExchangeError::receiver_set());
  } else if (const SortedTiles sorted = sorted_tiles(receivers);
             has_duplicate(sorted) || !topology.contains(sorted.back())) {
    return tl::unexpected(ExchangeError::receiver_set());
  }

  const uint16_t s = topology.physical(sender);
  int32_t earliest = std::numeric_limits<int32_t>::max();
  for (uint16_t receiver : receivers) earliest = std::min(earliest, time_to_mux(s, topology.physical(receiver)));
  // The send waits until every receiver's control lies at or after the sync.
  const uint64_t lead = earliest < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(earliest)) : 0;
  // Added in 64 bits, so a large offset cannot wrap around and slip past the limit.
  const uint64_t start = uint64_t{schedule_offset} + lead;
  if (start >= 4096) return schedule_error(ScheduleRule::MulticastStartCycle);

  // A single receiver needs sending in its direction only; 3 sends both ways.
  const uint32_t control = receivers.size() == 1 ? direction(s, topology.physical(receivers[0])) : 3;
  // The same 6-cycle minimum as in the point-to-point row, here counted from the start cycle.
  const uint32_t padded = static_cast<uint32_t>(start) + count;
  route.sender_row = sender_row(static_cast<uint32_t>(start), count, control, padded < 6 ? 6 - padded : 0);
  route.receiver_rows.clear();
  route.receiver_rows.reserve(receivers.size());
  for (uint16_t receiver : receivers) {
    const uint16_t r = topology.physical(receiver);
    // Never negative, since the lead cancels the earliest time; only the upper bound needs a
    // check.
    const int64_t receive_cycle = int64_t{time_to_mux(s, r)} + static_cast<int64_t>(start);
    if (receive_cycle > 4095) return schedule_error(ScheduleRule::MulticastReceiveCycle);
    ExchangeRow row{};
    RowWriter out{row.data()};
    out.put(kRowEntryWord);
    // Unlike in the point-to-point row, the source is already filled in, as the low 13 bits of the
    // sender's physical identifier.
    out.put(xpic_control_word(static_cast<uint32_t>(receive_cycle), s % 8192));
    receive_body(out, count, static_cast<uint32_t>(physical_column(r)), kMulticastPointerPlaceholder);
    route.receiver_rows.push_back(row);
  }

  ORVEX_EVENT(log::Level::Debug, kLogTarget, "assembled multicast exchange", {"sender_logical", sender},
              {"receiver_logical", tile_list_field(receivers)}, {"count", count},
              {"schedule_offset", schedule_offset});
  return {};
}

ExchangeResult<MulticastExchange> paired_multicast(const Topology& topology, uint16_t sender,
                                                   std::span<const uint16_t> receivers, uint32_t count) {
  MulticastExchange route;
  if (auto built = paired_multicast_into(topology, sender, receivers, count, route); !built) {
    return tl::unexpected(built.error());
  }
  return route;
}

ExchangeResult<void> paired_multicast_into(const Topology& topology, uint16_t sender,
                                           std::span<const uint16_t> receivers, uint32_t count,
                                           MulticastExchange& route) {
  // The lower bound means the explicit send word is always full.
  if (count < kMaxSendItems || count > kMaxCount) return tl::unexpected(ExchangeError::count(count));
  if (receivers.empty() || receivers.size() % 2 == 1) return tl::unexpected(ExchangeError::receiver_set());
  const SortedTiles sorted = sorted_tiles(receivers);
  if (has_duplicate(sorted) || contains_tile(sorted, sender)) return tl::unexpected(ExchangeError::receiver_set());
  if (!topology.contains(sender)) return tl::unexpected(ExchangeError::tile(sender));
  auto partner = topology.paired_logical(sender);
  if (!partner) return tl::unexpected(ExchangeError::tile(sender));
  // The partner sends too, so it is barred from the receivers just as the sender is.
  if (contains_tile(sorted, *partner)) return tl::unexpected(ExchangeError::receiver_set());
  // The receivers must be whole pairs.
  for (uint16_t receiver : receivers) {
    if (!topology.contains(receiver)) return tl::unexpected(ExchangeError::receiver_set());
    auto receiver_partner = topology.paired_logical(receiver);
    if (!receiver_partner || !contains_tile(sorted, *receiver_partner)) {
      return tl::unexpected(ExchangeError::receiver_set());
    }
  }

  // The plain multicast's sender row, with its checks; its receiver rows are
  // replaced below.
  if (auto plain = multicast_into(topology, sender, receivers, count, 0, route); !plain) {
    return tl::unexpected(plain.error());
  }
  // From here on only the sender row of the plain build is kept.
  const uint16_t s = topology.physical(sender);
  // 8-byte items (bit 2) in the direction of the only pair, or both ways.
  const uint8_t control =
      receivers.size() == 2 ? static_cast<uint8_t>(4 + direction(s, topology.physical(receivers[0]))) : 7;
  auto patched = set_sender_control(route.sender_row, control);
  if (!patched) return tl::unexpected(patched.error());

  int32_t pair_base = std::numeric_limits<int32_t>::max();
  for (uint16_t receiver : receivers) {
    const uint16_t r = topology.physical(receiver);
    // Each pair counts with the later of its two times, and the earliest pair sets the base: pairs
    // timed (-4, -1) and (3, 5) give min(-1, 5) = -1.
    pair_base = std::min(pair_base, std::max(time_to_mux(s, r), time_to_mux(s, static_cast<uint16_t>(r ^ kPairBit))));
  }
  // Clearing keeps the storage the plain build reserved for the same number of rows.
  route.receiver_rows.clear();
  for (uint16_t receiver : receivers) {
    auto row = paired_receiver_row(topology, sender, receiver, count, pair_base);
    if (!row) return tl::unexpected(row.error());
    route.receiver_rows.push_back(*row);
  }
  return {};
}

ExchangeResult<ExchangeRow> paired_receiver_row(const Topology& topology, uint16_t sender, uint16_t receiver,
                                                uint32_t count, int32_t pair_base) {
  if (!topology.contains(sender)) return tl::unexpected(ExchangeError::tile(sender));
  if (!topology.contains(receiver)) return tl::unexpected(ExchangeError::tile(receiver));
  const uint16_t a = topology.physical(sender);
  const uint16_t b = topology.physical(receiver);
  const int32_t own = time_to_mux(a, b);
  const int32_t partner = time_to_mux(a, static_cast<uint16_t>(b ^ kPairBit));
  // Both receivers of a pair start from the later of their two multiplexer
  // times, lifted so that the earliest pair's source lies at cycle 1 or later.
  const int64_t t0 = int64_t{std::max(own, partner)} + std::max<int64_t>(0, 1 - int64_t{pair_base});
  // Cannot happen with the base computed by `paired_multicast_into`, which yields 1 or more; it
  // guards direct callers that pass another base.
  if (t0 < 0) return schedule_error(ScheduleRule::PairedSourceTiming);

  struct Planned {
    int64_t cycle;
    uint32_t word;
    uint8_t kind;
  };
  std::array<Planned, 5> planned{};
  std::size_t n = 0;
  // Of the two receivers of a pair, the one the data reaches first drives the
  // multiplexer for both.
  if (own < partner) {
    // The pair bit of the receiver is folded into the sender's identifier, so the two receivers of
    // a pair would name different tiles of the sending pair.
    const uint32_t source = kXpicPairedFlag + ((a % 8192u) ^ (b & kPairBit));
    planned[n++] = {t0, xpic_control_word(0, source), receive_kind::kPairedSource};
    planned[n++] = {t0 + count, xpic_control_word(0, kXpicPairedFlag | kXpicTeardownSelect),
                    receive_kind::kPairedTeardown};
  }
  // The format start, pointer and format end are timed from the column and planned for both
  // receivers, so a row has either three or five events.
  const int64_t t1 = t0 + 51 + 2 * int64_t{physical_column(b)};
  planned[n++] = {t1, pic_control_word(0, kPicFormatFlag + direction(a, b)), receive_kind::kFormat};
  planned[n++] = {t1 + 2, pic_control_word(0, 0), receive_kind::kPairedPointer};
  planned[n++] = {t1 + count, pic_control_word(0, kPicFormatFlag), receive_kind::kFormat};
  // The teardown's place among the others depends on count and column. With count 64 it comes at
  // t0 + 64: after the pointer at t0 + 53 in column 0, but before the format start at t0 + 71 in
  // column 10.
  std::stable_sort(planned.begin(), planned.begin() + static_cast<std::ptrdiff_t>(n),
                   [](const Planned& x, const Planned& y) { return x.cycle < y.cycle; });
  for (std::size_t i = 1; i < n; ++i) {
    // Two controls can meet: with count 65 and column 7, both the teardown and the format start
    // fall on t0 + 65. Comparing neighbours suffices after the sort.
    if (planned[i].cycle == planned[i - 1].cycle) return schedule_error(ScheduleRule::PairedReceiveCoincidentControls);
  }
  const int64_t last = planned[n - 1].cycle;
  // Leaves room for the 7 cycles added below. As the last cycle is the largest and t0 is not
  // negative, the casts of the other cycles fit as well.
  if (last > int64_t{std::numeric_limits<uint32_t>::max()} - 7) {
    return schedule_error(ScheduleRule::PairedReceiveHorizonOverflow);
  }
  const uint32_t horizon = static_cast<uint32_t>(last) + 7;

  std::array<ReceiveEvent, 5> events{};
  for (std::size_t i = 0; i < n; ++i) {
    events[i] = {static_cast<uint32_t>(planned[i].cycle), planned[i].word, planned[i].kind};
  }
  Chunked<uint32_t> words;
  words.push(kRowEntryWord);
  uint32_t cycle = 0;
  auto encoded = append_receive_events_record(words, cycle, std::span<const ReceiveEvent>(events.data(), n), horizon,
                                              true, CheckpointSink{});
  if (!encoded) return tl::unexpected(encoded.error());
  words.push(kReturnWord);
  // The number of encoded words is known only now, and it must be checked before the copy into the
  // fixed-size row.
  if (words.size() > kRowWords) return schedule_error(ScheduleRule::PairedReceiveRowCapacity);
  ExchangeRow row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

}  // namespace orvex::exchange
