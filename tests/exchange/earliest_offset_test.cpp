#include "exchange/earliest_offset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "exchange/placement_rows.h"
#include "exchange/program_check.h"
#include "exchange/routes.h"
#include "exchange/row_timing.h"
#include "exchange/topology.h"

namespace orvex::exchange {
namespace {

using testing_rows::paired_controls_receiver_row;
using testing_rows::Placement;
using testing_rows::point;
using testing_rows::send_row;
using testing_rows::stepped_receiver_row;

uint32_t offset_of(const FoundPlacement& found) { return found.offset; }

// The offset the deferred search finds for `p`; the search prepares nothing.
ExchangeResult<uint32_t> deferred(const PhaseProgramBuilder& builder, const Placement& p, uint32_t earliest) {
  auto found = earliest_transfer_offset_deferred(builder, p.route(), earliest);
  if (found) {
    EXPECT_FALSE(found->prepared.has_value());
  }
  return found.map(offset_of);
}

// The placement the validating search finds for `p`.
ExchangeResult<FoundPlacement> validated(PhaseProgramBuilder& builder, const Placement& p, uint32_t earliest) {
  return earliest_transfer_offset(builder, p.route(), earliest);
}

// Its offset; the search always hands its preparation over.
ExchangeResult<uint32_t> validated_offset(PhaseProgramBuilder& builder, const Placement& p, uint32_t earliest) {
  auto found = validated(builder, p, earliest);
  if (found) {
    EXPECT_TRUE(found->prepared.has_value());
  }
  return found.map(offset_of);
}

TEST(EarliestOffsetTest, EmptyBuilderTakesTheEarliestCycle) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  for (uint32_t earliest : {0u, 1u, 90u, 100000u}) {
    EXPECT_EQ(deferred(builder, point(0, 1, 20, 5), earliest), earliest);
    EXPECT_EQ(validated_offset(builder, point(0, 1, 20, 5), earliest), earliest);
  }
}

TEST(EarliestOffsetTest, SenderMovesPastAnOverlappingMessage) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  ASSERT_TRUE(point(0, 1, 64).append(builder, 100));  // tile 0 sends [100, 164)
  // 20 items whose send starts 5 cycles into the row: the send starts at 164.
  EXPECT_EQ(deferred(builder, point(0, 2, 20, 5), 90), 159u);
  EXPECT_EQ(validated_offset(builder, point(0, 2, 20, 5), 90), 159u);
  // Ending exactly where the message starts is fine.
  EXPECT_EQ(deferred(builder, point(0, 2, 20, 5), 75), 75u);
}

TEST(EarliestOffsetTest, SendMovesOffAnIncomingControl) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  ASSERT_TRUE(point(1, 0, 20).append(builder, 92));  // tile 0: source select at 205
  ASSERT_EQ(builder.tile(0).receives[0].cycle, 205u);
  // A send starting at 204 or 205 would carry the control on its first word.
  for (uint32_t earliest : {199u, 200u}) {
    auto offset = deferred(builder, point(0, 2, 10, 5), earliest);
    ASSERT_TRUE(offset) << offset.error().message();
    EXPECT_EQ(*offset + 5, 206u) << earliest;
  }
  EXPECT_EQ(deferred(builder, point(0, 2, 10, 5), 198), 198u);  // starts at 203
}

TEST(EarliestOffsetTest, PartnerTileMustBeIdle) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(6);
  Placement first = point(0, 1, 64, 236);  // sender row ends at 300
  first.partners = {5};
  ASSERT_TRUE(first.append(builder, 0));
  ASSERT_EQ(builder.tile(5).busy_until, 300u);
  Placement next = point(4, 2, 20);
  next.partners = {5};
  EXPECT_EQ(deferred(builder, next, 0), 300u);
  EXPECT_EQ(deferred(builder, next, 301), 301u);
  // A partner's own last message also holds it.
  Placement busy_partner = point(3, 2, 20);
  busy_partner.partners = {0};
  EXPECT_EQ(deferred(builder, busy_partner, 0), 300u);
  // The sender's own busy_until is compared with its send start.
  Placement from_partner = point(5, 3, 20, 10);
  EXPECT_EQ(deferred(builder, from_partner, 0), 290u);
}

TEST(EarliestOffsetTest, ReceiverWaitsForItsPreviousStream) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  ASSERT_TRUE(point(0, 1, 20).append(builder, 367));  // tile 1: stream ends 500, pointer ends 552
  // The next source select may take over at 500, the teardown there giving way.
  auto offset = deferred(builder, point(2, 1, 20, 0, 0x200), 0);
  ASSERT_TRUE(offset) << offset.error().message();
  EXPECT_EQ(*offset, 387u);
  ASSERT_TRUE(point(2, 1, 20, 0, 0x200).append(builder, *offset));
  ASSERT_TRUE(builder.finish());
}

// A route may carry its receiver rows' timings; the search then reads those
// instead of timing the rows, so the offset follows the timings it is given.
TEST(EarliestOffsetTest, CarriedReceiverTimingsStandForTheRows) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  ASSERT_TRUE(point(0, 1, 20).append(builder, 367));  // tile 1: stream ends 500, pointer ends 552
  const Placement routed = point(2, 1, 20, 0, 0x200);
  Placement stepped = routed;
  stepped.receiver_rows = {stepped_receiver_row(200, 5, 0x200)};
  const auto timing_of = [](const Placement& p) {
    auto timing = receive_row_timing(p.receiver_rows[0], 0);
    EXPECT_TRUE(timing.has_value());
    return std::vector<ReceiveRowTiming>{*timing};
  };
  const std::vector<ReceiveRowTiming> routed_timings = timing_of(routed);
  const std::vector<ReceiveRowTiming> stepped_timings = timing_of(stepped);

  TransferRoute own = routed.route();
  own.receiver_timings = routed_timings;
  auto plain = earliest_transfer_offset_deferred(builder, routed.route(), 0);
  auto carried = earliest_transfer_offset_deferred(builder, own, 0);
  ASSERT_TRUE(plain && carried);
  EXPECT_EQ(carried->offset, 387u);
  EXPECT_EQ(carried->offset, plain->offset);
  auto checked = earliest_transfer_offset(builder, own, 0);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(checked->offset, 387u);
  EXPECT_TRUE(checked->prepared.has_value());

  TransferRoute borrowed = routed.route();
  borrowed.receiver_timings = stepped_timings;
  auto followed = earliest_transfer_offset_deferred(builder, borrowed, 0);
  auto expected = earliest_transfer_offset_deferred(builder, stepped.route(), 0);
  ASSERT_TRUE(followed && expected);
  EXPECT_NE(followed->offset, 387u);
  EXPECT_EQ(followed->offset, expected->offset);
}

TEST(EarliestOffsetTest, ArgumentErrors) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  Placement rows_missing = point(0, 1, 20);
  rows_missing.receiver_rows.clear();
  Placement partner_outside = point(0, 1, 20);
  partner_outside.partners = {7};
  struct Case {
    Placement placement;
    ExchangeError error;
  };
  const Case kCases[] = {
      {rows_missing, ExchangeError::schedule(ScheduleRule::ReceiverRowCount)},
      {point(4, 1, 20), ExchangeError::tile(4)},
      {point(0, 8, 20), ExchangeError::tile(8)},
      {partner_outside, ExchangeError::tile(7)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(deferred(builder, c.placement, 0), tl::unexpected(c.error)) << c.error.debug_string();
    EXPECT_EQ(validated_offset(builder, c.placement, 0), tl::unexpected(c.error)) << c.error.debug_string();
  }
  // The search never passes the largest cycle.
  EXPECT_EQ(deferred(builder, point(0, 1, 20, 5), 0xffffffffu - 4),
            tl::unexpected(ExchangeError::schedule(ScheduleRule::SendOffsetOverflow)));
}

TEST(EarliestOffsetTest, ExhaustedBudgetFailsOnlyTheValidatingSearch) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4).with_validation_budget(0);
  const Placement p = point(0, 1, 20);
  auto failed = validated(builder, p, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ExchangeError::validation_budget_exceeded());
  EXPECT_EQ(builder.validation_budget(), 0u);
  EXPECT_EQ(deferred(builder, p, 10), 10u);
}

TEST(EarliestOffsetTest, ValidationIsChargedPerTileWork) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4).with_validation_budget(100);
  ASSERT_TRUE(point(0, 1, 20).append(builder, 0));  // tile 0: 1 row; tile 1: 3 events
  // (1 + 0 + 1) for the sender and (0 + 3 + 1) for the receiver.
  ASSERT_EQ(validated_offset(builder, point(0, 1, 20, 0, 0x300), 0), 20u);
  EXPECT_EQ(builder.validation_budget(), 94u);
  // Every validating search pays for the preparation it hands over, also
  // when it repeats an earlier one; the deferred search is free.
  ASSERT_EQ(validated_offset(builder, point(0, 1, 20, 0, 0x300), 0), 20u);
  EXPECT_EQ(builder.validation_budget(), 88u);
  ASSERT_EQ(deferred(builder, point(0, 1, 20, 0, 0x400), 0), 20u);
  EXPECT_EQ(builder.validation_budget(), 88u);
  // The charge follows the tiles' work as it is now: (2 + 0 + 1) + (0 + 5 + 1).
  ASSERT_TRUE(point(0, 1, 20, 0, 0x300).append(builder, 20));
  ASSERT_EQ(builder.tile(1).receives.size(), 5u);
  ASSERT_EQ(validated_offset(builder, point(0, 1, 20, 0, 0x400), 0), 40u);
  EXPECT_EQ(builder.validation_budget(), 79u);
}

TEST(EarliestOffsetTest, CommitAfterValidationReusesThePreparedCopies) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(point(0, 1, 20, 0, 0x100 + 64 * i).append(builder, 200 * i));
  const Placement p = point(0, 1, 20, 0, 0x7000);
  auto found = validated(builder, p, 0);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->prepared.has_value());
  ASSERT_EQ(found->prepared->size(), 2u);
  const std::shared_ptr<const EncodedSchedule> prepared_sender = (*found->prepared)[0].second.cached_encoding();
  const std::shared_ptr<const EncodedSchedule> prepared_receiver = (*found->prepared)[1].second.cached_encoding();
  ASSERT_NE(prepared_sender, nullptr);
  ASSERT_NE(prepared_receiver, nullptr);

  const auto timing = p.timing(builder, found->offset);
  ASSERT_TRUE(timing);
  const uint64_t runs = TileProgramSchedule::encoding_runs();
  EXPECT_EQ(builder.append_transfer_at(p.route(), std::move(*found)), timing);
  EXPECT_EQ(TileProgramSchedule::encoding_runs(), runs);
  EXPECT_EQ(builder.tile(0).cached_encoding(), prepared_sender);
  EXPECT_EQ(builder.tile(1).cached_encoding(), prepared_receiver);
  // Finishing needs no encoding of those tiles either.
  ASSERT_TRUE(builder.finish());
  EXPECT_EQ(TileProgramSchedule::encoding_runs(), runs);

  // A placement appended at an offset is checked and applied afresh.
  const Placement q = point(0, 1, 20, 0, 0x7100);
  auto again = validated_offset(builder, q, 0);
  ASSERT_TRUE(again);
  ASSERT_TRUE(q.append(builder, *again));
  EXPECT_EQ(builder.tile(0).cached_encoding(), nullptr);
}

TEST(EarliestOffsetTest, AlignmentFailureMovesOnByOneCycle) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  // Tile 1 ends with three single control words (an odd count): source at
  // 10, pointer at 11, teardown at the stream end 30; the pointer ends at 31.
  ASSERT_TRUE((Placement{0, {}, {1}, send_row(0, 20), {stepped_receiver_row(10, 5, 0x100)}, 20}.append(builder, 0)));
  // The next receive sets source and pointer in one cycle, which needs a
  // SENDPICP pair at an even word index.
  const Placement p{2, {}, {1}, send_row(0, 10), {paired_controls_receiver_row(6, 0x200)}, 10};
  ASSERT_EQ(deferred(builder, p, 0), 30u);
  auto at_30 = p.prepare(builder, 30, true);
  ASSERT_FALSE(at_30);
  EXPECT_EQ(at_30.error(), ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment));

  auto found = validated(builder, p, 0);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->offset, 31u);
  ASSERT_TRUE(found->prepared.has_value());
  EXPECT_TRUE(p.prepare(builder, 31, true));
  ASSERT_TRUE(builder.append_transfer_at(p.route(), std::move(*found)));

  // Left to the finish, the placement at 30 fails on the same rule.
  PhaseProgramBuilder later = PhaseProgramBuilder::create(4);
  ASSERT_TRUE((Placement{0, {}, {1}, send_row(0, 20), {stepped_receiver_row(10, 5, 0x100)}, 20}.append(later, 0)));
  ASSERT_TRUE(p.append(later, 30));
  EXPECT_EQ(later.finish().error(), ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment));
}

// True when a tile that receives its own multicast gets one of its receive
// controls on the first or second cycle of its send. Both move with the
// offset, so no offset separates them.
bool own_control_on_send_start(const ExchangeRow& sender_row, const ExchangeRow& own_row, uint32_t items) {
  auto send = sender_row_timing(sender_row, 0);
  auto timing = receive_row_timing(own_row, 0);
  if (!send || !timing) return false;
  auto window = scheduled_receive_window(*timing, 0, items, std::nullopt);
  if (!window) return false;
  return std::any_of(window->events.begin(), window->events.end(), [&](const ReceiveEvent& e) {
    return e.cycle == send->send_start || e.cycle == send->send_start + 1;
  });
}

// A multicast that its sender also receives, of a length at which the
// sender's own teardown falls on the second cycle of its send: the search
// checks a receiver's controls only against the messages the tile already
// has, so it returns an offset, but no offset can be encoded (the conflict
// moves with the offset). The validating search reports the encoding rule;
// the deferred one leaves it to the finish.
TEST(EarliestOffsetTest, LoopedBackControlOnItsOwnSendStart) {
  const Topology topology = *Topology::q940_prefix(16);
  const std::vector<uint16_t> receivers = {1, 8};
  auto route = multicast(topology, 8, receivers, 29, 0);
  ASSERT_TRUE(route) << route.error().message();
  const Placement p{8, {}, receivers, route->sender_row, route->receiver_rows, 29};
  ASSERT_TRUE(own_control_on_send_start(p.sender_row, p.receiver_rows[1], p.items));

  PhaseProgramBuilder builder = PhaseProgramBuilder::create(16);
  auto offset = deferred(builder, p, 0);
  ASSERT_TRUE(offset) << offset.error().message();
  EXPECT_EQ(validated_offset(builder, p, 0),
            tl::unexpected(ExchangeError::schedule(ScheduleRule::UnencodableInitialSendControl)));
  ASSERT_TRUE(p.append(builder, *offset));
  EXPECT_EQ(builder.finish().error(), ExchangeError::schedule(ScheduleRule::UnencodableInitialSendControl));
}

// ---- Randomized placements of real routes. ----

// Writes `word_address` into every receive pointer of a receiver row: the
// stand-alone PIC controls with the format flag clear and the pointer half of
// SENDPICP pairs that carry one.
void set_receive_pointer(ExchangeRow& row, uint32_t word_address) {
  for (std::size_t i = 1; i < row.size() && row[i] != kReturnWord; ++i) {
    const WordClass cls = classify_word(row[i]);
    if (cls == WordClass::PicControl && (row[i] & kPicFormatFlag) == 0) {
      row[i] = (row[i] & ~0x3ffffu) | word_address;
    } else if (cls == WordClass::SendPicPair) {
      if (i + 1 < row.size() && (row[i] & (1u << 27)) == 0) row[i + 1] = (row[i + 1] & ~0x3ffffu) | word_address;
      ++i;
    }
  }
}

// Generates random point-to-point, multicast and paired transfers on the first
// `tile_count` tiles of the device, with receive addresses that sometimes
// continue the tile's previous receive.
class RandomTransfers {
 public:
  RandomTransfers(uint16_t tile_count, uint32_t seed)
      : topology_(*Topology::q940_prefix(tile_count)), tile_count_(tile_count), random_(seed) {}

  Placement next() {
    for (;;) {
      const uint32_t shape = pick(0, 9);
      std::optional<Placement> p = shape < 6 ? point_to_point() : shape < 9 ? multicast() : paired();
      if (p) return *p;
    }
  }

 private:
  uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random_); }
  uint16_t tile() { return static_cast<uint16_t>(pick(0, tile_count_ - 1)); }
  uint32_t count(uint32_t lo) { return pick(0, 3) == 0 ? pick(lo, 1500) : pick(lo, 130); }

  // A receive address for `tile`: mostly where its last receive ended.
  uint32_t address_for(uint16_t tile, uint32_t bytes) {
    uint32_t& next = next_address_[tile];
    if (pick(0, 2) == 0 || next + bytes >= (1u << 20)) next = 8 * pick(0, 60000);
    const uint32_t word_address = next / 4;
    next += bytes;
    return word_address;
  }

  std::optional<Placement> point_to_point() {
    const uint16_t s = tile();
    const uint16_t r = tile();
    const uint32_t n = count(1);
    auto route = exchange::point_to_point(topology_, s, r, n);
    if (!route) return std::nullopt;
    auto row = finalize_point_receiver(route->receiver_patch_index, route->receiver_row, topology_.physical(s));
    if (!row) return std::nullopt;
    set_receive_pointer(*row, address_for(r, 4 * n));
    return Placement{s, {}, {r}, route->sender_row, {*row}, n};
  }

  std::optional<Placement> multicast() {
    const uint16_t s = tile();
    std::vector<uint16_t> receivers;
    const uint32_t wanted = pick(1, 5);
    while (receivers.size() < wanted) {
      const uint16_t r = tile();
      if (std::find(receivers.begin(), receivers.end(), r) == receivers.end()) receivers.push_back(r);
    }
    const uint32_t n = count(1);
    auto route = exchange::multicast(topology_, s, receivers, n, 0);
    if (!route) return std::nullopt;
    const auto self = std::find(receivers.begin(), receivers.end(), s);
    if (self != receivers.end() &&
        own_control_on_send_start(route->sender_row, route->receiver_rows[self - receivers.begin()], n)) {
      return std::nullopt;  // cannot be placed at any offset, see LoopedBackControlOnItsOwnSendStart
    }
    for (std::size_t k = 0; k < receivers.size(); ++k) {
      set_receive_pointer(route->receiver_rows[k], address_for(receivers[k], 4 * n));
    }
    return Placement{s, {}, receivers, route->sender_row, route->receiver_rows, n};
  }

  std::optional<Placement> paired() {
    const uint16_t s = tile();
    auto partner = topology_.paired_logical(s);
    if (!partner) return std::nullopt;
    std::vector<uint16_t> receivers;
    const uint32_t pairs = pick(1, 2);
    while (receivers.size() < 2 * pairs) {
      const uint16_t r = tile();
      auto other = topology_.paired_logical(r);
      if (!other || r == s || r == *partner || std::find(receivers.begin(), receivers.end(), r) != receivers.end()) {
        continue;
      }
      receivers.push_back(r);
      receivers.push_back(*other);
    }
    const uint32_t n = count(64);
    auto route = paired_multicast(topology_, s, receivers, n);
    if (!route) return std::nullopt;
    for (std::size_t k = 0; k < receivers.size(); ++k) {
      set_receive_pointer(route->receiver_rows[k], address_for(receivers[k], 8 * n));
    }
    return Placement{s, {*partner}, receivers, route->sender_row, route->receiver_rows, n};
  }

  Topology topology_;
  uint16_t tile_count_;
  std::mt19937 random_;
  std::map<uint16_t, uint32_t> next_address_;
};

// Every tile's messages are ordered and apart, and its controls are ordered.
void expect_ordered(const PhaseProgramBuilder& builder) {
  for (const TileProgramSchedule& tile : builder.tiles()) {
    for (std::size_t i = 1; i < tile.senders.size(); ++i) {
      ASSERT_LE(tile.senders[i - 1].end, tile.senders[i].start);
    }
    for (std::size_t i = 1; i < tile.receives.size(); ++i) {
      ASSERT_LE(tile.receives[i - 1].cycle, tile.receives[i].cycle);
    }
  }
}

struct RandomCase {
  uint16_t tiles;
  uint32_t seed;
  uint32_t transfers;
};

class EarliestOffsetRandomTest : public ::testing::TestWithParam<RandomCase> {};

// Places random transfers at the offsets the search returns; returns the
// finish result.
ExchangeResult<FinishedPhasePrograms> place_randomly(const RandomCase& c, bool validate,
                                                     PhaseProgramBuilder& builder) {
  RandomTransfers transfers(c.tiles, c.seed);
  for (uint32_t i = 0; i < c.transfers; ++i) {
    const Placement p = transfers.next();
    const uint32_t horizon = builder.event_cycles();
    const uint32_t earliest = horizon == 0 ? 0 : static_cast<uint32_t>((uint64_t{horizon} * (i % 7)) / 8);
    auto found = validate ? earliest_transfer_offset(builder, p.route(), earliest)
                          : earliest_transfer_offset_deferred(builder, p.route(), earliest);
    EXPECT_TRUE(found) << "transfer " << i << ": " << found.error().message();
    if (!found) return tl::unexpected(found.error());
    const uint32_t offset = found->offset;
    EXPECT_GE(offset, earliest);
    EXPECT_EQ(found->prepared.has_value(), validate);
    auto timing = builder.append_transfer_at(p.route(), std::move(*found));
    EXPECT_TRUE(timing) << "transfer " << i << " at " << offset << ": " << timing.error().message();
    if (!timing) return tl::unexpected(timing.error());
    EXPECT_EQ(builder.event_cycles() >= timing->end, true);
  }
  expect_ordered(builder);
  return builder.finish();
}

void expect_programs_check(const PhaseProgramBuilder& builder, const FinishedPhasePrograms& finished) {
  for (std::size_t t = 0; t < builder.tile_count(); ++t) {
    const TileProgramSchedule& tile = builder.tile(static_cast<uint16_t>(t));
    EXPECT_EQ(finished.horizons[t], tile.horizon);
    ASSERT_EQ(finished.programs[t].has_value(), tile.horizon != 0) << t;
    if (!finished.programs[t]) continue;
    auto checked = validate_tile_program(t, tile, *finished.programs[t]);
    EXPECT_TRUE(checked) << "tile " << t << ": " << checked.error().message();
  }
}

TEST_P(EarliestOffsetRandomTest, ValidatingSearchPlacementsFinish) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(GetParam().tiles);
  auto finished = place_randomly(GetParam(), true, builder);
  ASSERT_TRUE(finished) << finished.error().message();
  expect_programs_check(builder, *finished);
}

TEST_P(EarliestOffsetRandomTest, DeferredSearchPlacementsFinishOrFailOnAlignment) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(GetParam().tiles);
  auto finished = place_randomly(GetParam(), false, builder);
  if (!finished) {
    EXPECT_EQ(finished.error(), ExchangeError::schedule(ScheduleRule::SendpicpInstructionAlignment))
        << finished.error().message();
    return;
  }
  expect_programs_check(builder, *finished);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EarliestOffsetRandomTest,
                         ::testing::Values(RandomCase{16, 1, 300}, RandomCase{16, 2, 400}, RandomCase{32, 3, 300},
                                           RandomCase{32, 4, 500}, RandomCase{64, 5, 300}, RandomCase{64, 6, 600},
                                           RandomCase{24, 7, 400}, RandomCase{48, 8, 400}),
                         [](const auto& info) {
                           return "tiles" + std::to_string(info.param.tiles) + "_seed" +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace orvex::exchange
