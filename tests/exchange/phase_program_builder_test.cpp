/*
 * Places hand-made transfers at chosen cycle offsets and compares the builder's schedules, timings
 * and errors with worked numbers. A Placement owns a transfer's lists: its append commits to the
 * builder, prepare returns changed copies of touched tiles, and timing computes cycles alone.
 * TileContents compares a tile by value, while TileSnapshot adds the identity of its chunks and
 * encodings, which shows that a refused append left the builder alone. With the routed receiver
 * row, a transfer at offset T selects its source at T + 113 and sets its pointer at T + 165; the
 * collisions on receiving tiles follow from the first sum.
 */
#include "exchange/phase_program_builder.h"

#include <gtest/gtest.h>

#include <vector>

#include "exchange/placement_rows.h"

namespace orvex::exchange {
namespace {

using testing_rows::Placement;
using testing_rows::point;
using testing_rows::routed_receiver_row;
using testing_rows::send_row;

// Copied into a plain vector so that the test macros can compare it with a literal list and print
// both on failure.
std::vector<uint32_t> as_vector(const ReceiverCycles& cycles) { return {cycles.begin(), cycles.end()}; }

std::vector<ReceiveEvent> events_of(const TileProgramSchedule& tile) {
  return {tile.receives.begin(), tile.receives.end()};
}

std::vector<ScheduledSenderRow> senders_of(const TileProgramSchedule& tile) {
  return {tile.senders.begin(), tile.senders.end()};
}

// Everything of a tile schedule except which chunks and encodings it holds.
struct TileContents {
  // The chunked lists are flattened here, so two tiles with equal rows compare equal even when
  // they hold them in different chunk objects.
  std::vector<ScheduledSenderRow> senders;
  std::vector<ReceiveEvent> receives;
  // The two base counts say how many leading rows and events are still those of the base encoding.
  // They are part of the contents because a wrong count would reuse encoded output for rows that
  // have since changed.
  std::size_t base_sender_rows = 0;
  std::size_t base_receive_events = 0;
  std::optional<TileReceiveState> receive_state;
  uint32_t busy_until = 0;
  uint32_t horizon = 0;

  explicit TileContents(const TileProgramSchedule& tile)
      : senders(senders_of(tile)),
        receives(events_of(tile)),
        base_sender_rows(tile.base_sender_rows),
        base_receive_events(tile.base_receive_events),
        receive_state(tile.receive_state),
        busy_until(tile.busy_until),
        horizon(tile.horizon) {}
  bool operator==(const TileContents&) const = default;
};

// Everything observable of a tile schedule, including which chunks and
// encodings it holds.
struct TileSnapshot {
  TileContents contents;
  // Addresses, compared as identity and not dereferenced. Equal contents in a newly copied chunk
  // still make two snapshots differ, which is how a needless copy or a partly undone change shows
  // up.
  std::vector<const void*> chunks;
  const void* cache = nullptr;
  const void* base = nullptr;

  // Reads cached_encoding() and not encoded(): the former reports what is already cached, while
  // the latter would encode the tile and so alter the very state being recorded.
  explicit TileSnapshot(const TileProgramSchedule& tile)
      : contents(tile), cache(tile.cached_encoding().get()), base(tile.base.get()) {
    for (std::size_t c = 0; c < tile.senders.chunk_count(); ++c) chunks.push_back(tile.senders.chunk(c).get());
    for (std::size_t c = 0; c < tile.receives.chunk_count(); ++c) chunks.push_back(tile.receives.chunk(c).get());
  }
  bool operator==(const TileSnapshot&) const = default;
};

// One entry per tile in tile order, so comparing two snapshots covers tiles a transfer should not
// touch as well as those it names.
std::vector<TileSnapshot> snapshot(const PhaseProgramBuilder& builder) {
  std::vector<TileSnapshot> out;
  for (const TileProgramSchedule& tile : builder.tiles()) out.emplace_back(tile);
  return out;
}

TEST(PhaseProgramBuilderTest, FinishWithoutTransfersHasNoPrograms) {
  const PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  EXPECT_EQ(builder.event_cycles(), 0u);
  auto finished = builder.finish();
  ASSERT_TRUE(finished) << finished.error().message();
  // The result keeps one slot per tile even when nothing was placed. An idle tile has an empty
  // optional, which differs from a program with no words.
  EXPECT_EQ(finished->programs, (std::vector<std::optional<std::vector<uint32_t>>>(3)));
  EXPECT_EQ(finished->horizons, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(finished->horizon, 0u);

  auto none = PhaseProgramBuilder::create(0).finish();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->programs.empty());
  EXPECT_EQ(none->horizon, 0u);
}

TEST(PhaseProgramBuilderTest, TimingOfAPointToPointTransfer) {
  const PhaseProgramBuilder builder = PhaseProgramBuilder::create(2);
  auto timing = point(0, 1, 20, 5).timing(builder, 100);
  ASSERT_TRUE(timing) << timing.error().message();
  // Send [105, 125); source at 213, pointer at 265, row body ends at 271.
  EXPECT_EQ(timing->sender_start, 105u);
  EXPECT_EQ(timing->sender_end, 125u);
  EXPECT_EQ(timing->sender_row_end, 125u);
  // The receive window opens with the pointer at 100 + 165 = 265 and stays open for the 20 items,
  // to 285. That is later than the row body's end at 271, so the window decides the transfer's
  // end.
  EXPECT_EQ(as_vector(timing->window_starts), (std::vector<uint32_t>{265}));
  EXPECT_EQ(as_vector(timing->window_ends), (std::vector<uint32_t>{285}));
  EXPECT_EQ(as_vector(timing->window_memory_ends), (std::vector<uint32_t>{285}));
  EXPECT_EQ(timing->end, 285u);
}

TEST(PhaseProgramBuilderTest, ArgumentErrors) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  struct Case {
    const char* name;
    Placement placement;
    ExchangeError error;
  };
  Placement rows_missing = point(0, 1, 20);
  rows_missing.receiver_rows.clear();
  // Receivers and rows are both doubled, so their counts agree and the repeated tile is what gets
  // reported, not the row count.
  Placement twice = point(0, 1, 20);
  twice.receivers = {1, 1};
  twice.receiver_rows = {routed_receiver_row(5, 0x100), routed_receiver_row(5, 0x100)};
  Placement partner_receives = point(0, 1, 20);
  partner_receives.partners = {1};
  Placement partner_sends = point(0, 1, 20);
  partner_sends.partners = {0};
  Placement partners_twice = point(0, 1, 20);
  partners_twice.partners = {2, 2};
  // With four tiles the valid indices are 0 to 3, so 4 is the first one outside.
  Placement partner_outside = point(0, 1, 20);
  partner_outside.partners = {4};
  const Case kCases[] = {
      {"receiver row count", rows_missing, ExchangeError::schedule(ScheduleRule::ReceiverRowCount)},
      {"sender outside", point(4, 1, 20), ExchangeError::tile(4)},
      {"receiver outside", point(0, 9, 20), ExchangeError::tile(9)},
      {"receiver twice", twice, ExchangeError::duplicate_tile()},
      {"partner is a receiver", partner_receives, ExchangeError::duplicate_tile()},
      {"partner is the sender", partner_sends, ExchangeError::duplicate_tile()},
      {"partner twice", partners_twice, ExchangeError::duplicate_tile()},
      {"partner outside", partner_outside, ExchangeError::tile(4)},
  };
  // Taken once before the loop: since no case may change the builder, the same snapshot serves all
  // of them, and a leak from one case would also show in the next.
  const std::vector<TileSnapshot> before = snapshot(builder);
  for (const Case& c : kCases) {
    auto placed = c.placement.append(builder, 100);
    ASSERT_FALSE(placed) << c.name;
    EXPECT_EQ(placed.error(), c.error) << c.name << ": " << placed.error().debug_string();
    EXPECT_EQ(snapshot(builder), before) << c.name;
    // Committing a preparation handed over by the search checks the partners
    // alike (prepared without encoding, which would fill the tiles' caches).
    auto prepared = c.placement.prepare(builder, 100, false);
    // A case that preparation itself refuses leaves nothing to commit. The rest go on to the
    // overload that takes a finished preparation, which has to refuse them with the same error as
    // the direct append.
    if (!prepared) continue;
    auto committed = builder.append_transfer_at(c.placement.route(), FoundPlacement{100, {}, std::move(*prepared)});
    ASSERT_FALSE(committed) << c.name;
    EXPECT_EQ(committed.error(), c.error) << c.name << ": " << committed.error().debug_string();
    EXPECT_EQ(snapshot(builder), before) << c.name;
  }
}

TEST(PhaseProgramBuilderTest, OutgoingMessagesMayNotOverlap) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  ASSERT_TRUE(point(0, 1, 64).append(builder, 100));  // sends [100, 164)
  const std::vector<TileSnapshot> before = snapshot(builder);
  // Intervals are half open. Offset 37 gives [37, 101), which shares cycle 100 with the first
  // message; 163 shares that message's last cycle; 100 and 150 start inside it. The receiver is a
  // different tile, so only the sender can object.
  for (uint32_t offset : {37u, 100u, 150u, 163u}) {
    auto placed = point(0, 2, 64).append(builder, offset);
    ASSERT_FALSE(placed) << offset;
    EXPECT_EQ(placed.error(), ExchangeError::schedule(ScheduleRule::OverlappingOutgoingMessages)) << offset;
    EXPECT_EQ(snapshot(builder), before);
  }
  ASSERT_TRUE(point(0, 2, 64).append(builder, 164));
  ASSERT_TRUE(point(0, 3, 64).append(builder, 36));  // ends at 100, just before
  EXPECT_EQ(senders_of(builder.tile(0)).size(), 3u);
  // The message placed last comes first here: sender rows are kept in order of start cycle, not in
  // order of placement.
  EXPECT_EQ(builder.tile(0).senders[0].start, 36u);
  EXPECT_EQ(builder.tile(0).senders[1].start, 100u);
  EXPECT_EQ(builder.tile(0).senders[2].start, 164u);
  auto finished = builder.finish();
  ASSERT_TRUE(finished) << finished.error().message();
}

TEST(PhaseProgramBuilderTest, NoIncomingControlOnTheFirstTwoCyclesOfAMessage) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  // Tile 0 receives a source select at 92 + 113 = 205.
  ASSERT_TRUE(point(1, 0, 20).append(builder, 92));
  ASSERT_EQ(builder.tile(0).receives[0].cycle, 205u);
  // A message starting at 204 has the control on its second cycle, one starting at 205 has it on
  // its first. Starting at 206 leaves the control just before the message, which is allowed.
  for (uint32_t start : {204u, 205u}) {
    auto placed = point(0, 2, 10).append(builder, start);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), ExchangeError::schedule(ScheduleRule::UnencodableInitialSendControl)) << start;
  }
  EXPECT_TRUE(point(0, 2, 10).append(builder, 206));
}

TEST(PhaseProgramBuilderTest, ReceiveStreamsMayNotOverlap) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  ASSERT_TRUE(point(0, 2, 20).append(builder, 0));  // tile 2: stream ends 133, pointer ends 185
  // The source select would come at 10 + 113 = 123, while the first stream still runs until 133.
  // At offset 20 it comes at exactly 133, and touching streams are accepted.
  auto placed = point(1, 2, 20, 0, 0x300).append(builder, 10);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), ExchangeError::schedule(ScheduleRule::OverlappingReceiveStreams));
  EXPECT_TRUE(point(1, 2, 20, 0, 0x300).append(builder, 20));
}

TEST(PhaseProgramBuilderTest, BackToBackOrdinaryReceiveReplacesTheTeardown) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  // Tile 1's first stream: source at 480, data passed (teardown) at 500.
  ASSERT_TRUE(point(0, 1, 20).append(builder, 367));
  ASSERT_EQ(builder.tile(1).receive_state->stream_end, 500u);
  ASSERT_TRUE(builder.tile(1).encoded());
  const std::vector<ReceiveEvent> first = events_of(builder.tile(1));
  // The three events are source, teardown and pointer. The teardown sits at 480 + 20 = 500, where
  // the data ends, and not one cycle after the source select as in the receiver row.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].cycle, 500u);
  EXPECT_EQ(first[1].kind, receive_kind::kTeardown);

  // The next stream's source select at 500: the teardown there goes.
  auto timing = point(2, 1, 20, 0, 0x200).append(builder, 387);
  ASSERT_TRUE(timing) << timing.error().message();
  const std::vector<ReceiveEvent> events = events_of(builder.tile(1));
  std::vector<std::pair<uint32_t, uint8_t>> cycles_and_kinds;
  for (const ReceiveEvent& e : events) cycles_and_kinds.emplace_back(e.cycle, e.kind);
  const std::vector<std::pair<uint32_t, uint8_t>> expected = {
      {480, receive_kind::kSource},   {500, receive_kind::kSource},  {520, receive_kind::kTeardown},
      {532, receive_kind::kPointer}, {552, receive_kind::kPointer},
  };
  EXPECT_EQ(cycles_and_kinds, expected);
  // The cached encoding became the base, and its count was lowered to the
  // first changed position: the removed teardown at index 1.
  const TileProgramSchedule& tile = builder.tile(1);
  // The earlier encoded() call filled the cache, and the second append turned that into the base.
  // One event remains valid in front of the change, so a count of 2 or 3 would wrongly keep the
  // removed teardown.
  EXPECT_NE(tile.base, nullptr);
  EXPECT_EQ(tile.base_receive_events, 1u);
  EXPECT_EQ(tile.base_sender_rows, 0u);
  EXPECT_EQ(tile.receive_state->stream_end, 520u);
  // Pointers are given as word addresses but the end address counts bytes: 0x200 * 4 = 0x800, plus
  // 20 items of 4 bytes.
  EXPECT_EQ(tile.receive_state->end_address, 0x800u + 80u);
  ASSERT_TRUE(builder.finish());
}

TEST(PhaseProgramBuilderTest, PointerThatAlreadyStandsRightIsLeftOut) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  ASSERT_TRUE(point(0, 1, 20).append(builder, 367));  // pointer 0x400, data ends at 0x450
  // The first message starts at 0x100 * 4 = 0x400 and writes 80 bytes, ending at 0x450. The second
  // wants precisely that address, so no new pointer control is needed; any other address would
  // give five events, as in the back-to-back test.
  ASSERT_TRUE(point(2, 1, 20, 0, 0x450 / 4).append(builder, 387));
  EXPECT_EQ(builder.tile(1).receives.size(), 4u);  // source, source, teardown, one pointer
  ASSERT_TRUE(builder.finish());
}

TEST(PhaseProgramBuilderTest, ReceiverThatIsTheSenderSharesOneCopy) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  Placement loop = point(0, 0, 20);
  loop.receivers = {0, 1};
  loop.receiver_rows = {routed_receiver_row(5, 0x100), routed_receiver_row(5, 0x200)};
  auto prepared = loop.prepare(builder, 10, false);
  ASSERT_TRUE(prepared) << prepared.error().message();
  ASSERT_EQ(prepared->size(), 2u);
  EXPECT_EQ((*prepared)[0].first, 0u);
  EXPECT_EQ((*prepared)[1].first, 1u);
  // Tile 0 is both sender and receiver, so one copy must carry the sender row and the three
  // controls together. Two separate copies would each lack half, and committing one would
  // overwrite the other.
  EXPECT_EQ((*prepared)[0].second.senders.size(), 1u);
  EXPECT_EQ((*prepared)[0].second.receives.size(), 3u);
  ASSERT_TRUE(loop.append(builder, 10));
  EXPECT_EQ(builder.tile(0).senders.size(), 1u);
  EXPECT_EQ(builder.tile(0).receives.size(), 3u);
  ASSERT_TRUE(builder.finish());
}

TEST(PhaseProgramBuilderTest, AppendRaisesHorizonsAndPartnerBusyUntil) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  // The lead of 200 cycles delays the send to [300, 320) at offset 100. The partner has no row or
  // control of its own, but must stay occupied until the sender's row ends at 320.
  Placement paired = point(0, 1, 20, 200);
  paired.partners = {3};
  auto timing = paired.append(builder, 100);
  ASSERT_TRUE(timing) << timing.error().message();
  EXPECT_EQ(timing->sender_row_end, 320u);
  EXPECT_GE(builder.tile(0).horizon, timing->sender_row_end);
  EXPECT_GE(builder.tile(1).horizon, timing->window_memory_ends[0]);
  EXPECT_EQ(builder.tile(3).busy_until, 320u);
  EXPECT_EQ(builder.tile(3).horizon, 320u);
  EXPECT_EQ(builder.tile(2).horizon, 0u);
  EXPECT_EQ(builder.event_cycles(), timing->end);
  auto finished = builder.finish();
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->horizon, timing->end);
  EXPECT_TRUE(finished->programs[3].has_value());  // the idle partner waits until 320
  // Tile 2 took no part and its horizon is 0, so it gets no program, unlike the partner, whose
  // horizon alone is enough to need one.
  EXPECT_FALSE(finished->programs[2].has_value());
  EXPECT_EQ(finished->horizons[3], 320u);
}

TEST(PhaseProgramBuilderTest, FailedPlacementAfterPreparationChangesNoTile) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  ASSERT_TRUE(point(0, 1, 20).append(builder, 0));
  ASSERT_TRUE(point(2, 1, 20, 0, 0x300).append(builder, 300));
  ASSERT_TRUE(builder.tile(1).encoded());
  const std::vector<TileSnapshot> before = snapshot(builder);
  // The placement itself would fit; only its partner list is wrong.
  Placement late = point(0, 1, 20, 0, 0x500);
  // Tile 3 is a valid partner and comes first; tile 1 is already the receiver. The whole list must
  // therefore be checked before busy_until or a horizon is raised, or tile 3 would keep a change
  // from a refused transfer.
  late.partners = {3, 1};
  auto placed = late.append(builder, 600);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), ExchangeError::duplicate_tile());
  EXPECT_EQ(snapshot(builder), before);
}

TEST(PhaseProgramBuilderTest, AppendChangesTheTilesExactlyAsThePreparedCopiesShow) {
  Placement loop = point(0, 0, 20);
  loop.receivers = {0, 3};
  loop.receiver_rows = {routed_receiver_row(5, 0x100), routed_receiver_row(5, 0x200)};
  Placement paired = point(2, 1, 20, 0, 0x300);
  paired.partners = {3};
  struct Step {
    Placement placement;
    uint32_t offset;
  };
  const Step kSteps[] = {
      {point(0, 1, 20), 367},           // first receive of tile 1
      {point(2, 1, 20, 0, 0x200), 387},  // back to back: the teardown at 500 goes
      {loop, 700},                       // the sender receives too
      {paired, 900},                     // with an idle partner
      {point(1, 2, 30, 0, 0x450), 1200},
  };
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    // Encoded tiles make the placement turn their encodings into bases.
    for (uint16_t t = 0; t < 4; ++t) {
      // A tile still at horizon 0 has nothing placed on it and is skipped.
      if (builder.tile(t).horizon > 0) {
        ASSERT_TRUE(builder.tile(t).encoded()) << i;
      }
    }
    // Preparation has to come before the append, so that both start from the same builder state.
    // It is made without validation, which would cache encodings in the tiles first.
    auto prepared = step.placement.prepare(builder, step.offset, false);
    ASSERT_TRUE(prepared) << i << ": " << prepared.error().message();
    auto placed = step.placement.append(builder, step.offset);
    ASSERT_TRUE(placed) << i << ": " << placed.error().message();
    // Compared by contents because the prepared copies and the builder's tiles were changed
    // separately and need not share chunks. The base counts are included, so both paths must also
    // agree on how much of the old encoding survives.
    for (const auto& [tile, copy] : *prepared) {
      EXPECT_EQ(TileContents(builder.tile(tile)), TileContents(copy)) << i << " tile " << tile;
    }
  }
  ASSERT_TRUE(builder.finish());
}

TEST(PhaseProgramBuilderTest, FailingLaterReceiverLeavesTheEarlierOnesUnchanged) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(4);
  ASSERT_TRUE(point(0, 2, 20).append(builder, 0));  // tile 2 receives until 133
  const std::vector<TileSnapshot> before = snapshot(builder);
  Placement both = point(1, 3, 20, 0, 0x300);
  // Tile 3 is free and listed first; tile 2 then fails because its source select at 10 + 113 = 123
  // falls inside the stream ending at 133. Neither tile 3 nor the sender may keep anything from
  // the attempt.
  both.receivers = {3, 2};
  both.receiver_rows = {routed_receiver_row(5, 0x300), routed_receiver_row(5, 0x300)};
  auto placed = both.append(builder, 10);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), ExchangeError::schedule(ScheduleRule::OverlappingReceiveStreams));
  EXPECT_EQ(snapshot(builder), before);
}

TEST(PhaseProgramBuilderTest, TrialCopiesShareUntouchedChunks) {
  // Two more messages than fill a chunk: the sender's rows end in a second
  // chunk, and the receiver's three controls per message in a fourth.
  constexpr uint32_t kMessages = Chunked<ScheduledSenderRow>::kChunkSize + 2;
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  // Pointers advance by 64 words while a message writes 20, so no pointer already stands right and
  // each message adds three controls. The spacing of 200 cycles puts a message's pointer (165)
  // ahead of the next source select (313).
  for (uint32_t i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(point(0, 1, 20, 0, 0x100 + 64 * i).append(builder, 200 * i));
  }
  const TileProgramSchedule& sender = builder.tile(0);
  const TileProgramSchedule& receiver = builder.tile(1);
  ASSERT_EQ(sender.senders.chunk_count(), 2u);
  const std::size_t receive_chunks = receiver.receives.chunk_count();
  ASSERT_GE(receive_chunks, 2u);
  const std::vector<TileSnapshot> before = snapshot(builder);

  // This offset is the next free slot, so the new row and controls come after all existing ones
  // and only the last chunk of each list is written.
  auto prepared = point(0, 1, 20, 0, 0x7000).prepare(builder, 200 * kMessages, false);
  ASSERT_TRUE(prepared) << prepared.error().message();
  ASSERT_EQ(prepared->size(), 2u);  // only the touched tiles are copied
  const TileProgramSchedule& sender_copy = (*prepared)[0].second;
  const TileProgramSchedule& receiver_copy = (*prepared)[1].second;
  // Equal addresses mean the full chunk is shared. The last chunk must differ, because writing the
  // new row into a shared one would change the builder's own tile.
  EXPECT_EQ(sender_copy.senders.chunk(0), sender.senders.chunk(0));
  EXPECT_NE(sender_copy.senders.chunk(1), sender.senders.chunk(1));
  for (std::size_t c = 0; c + 1 < receive_chunks; ++c) {
    EXPECT_EQ(receiver_copy.receives.chunk(c), receiver.receives.chunk(c));
  }
  EXPECT_NE(receiver_copy.receives.chunk(receive_chunks - 1), receiver.receives.chunk(receive_chunks - 1));
  EXPECT_EQ(snapshot(builder), before);
}

TEST(PhaseProgramBuilderTest, ValidatingPreparationResumesFromTheBuildersEncoding) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(3);
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(point(0, 1, 20, 0, 0x100 + 64 * i).append(builder, 200 * i));
  EXPECT_EQ(builder.tile(0).cached_encoding(), nullptr);
  // The builder is passed as const, yet its tiles gain a cached encoding: filling the cache
  // changes no schedule, and later trials can start from it.
  auto prepared = point(0, 1, 20, 0, 0x7000).prepare(builder, 4000, true);
  ASSERT_TRUE(prepared) << prepared.error().message();
  // The builder's tiles now cache their encodings, which became the copies' bases.
  ASSERT_NE(builder.tile(0).cached_encoding(), nullptr);
  ASSERT_NE(builder.tile(1).cached_encoding(), nullptr);
  EXPECT_EQ((*prepared)[0].second.base, builder.tile(0).cached_encoding());
  EXPECT_EQ((*prepared)[1].second.base, builder.tile(1).cached_encoding());
  // The new message at 4000 follows the 20 existing ones, so nothing earlier changed: all 20
  // sender rows and 20 * 3 = 60 controls can be taken from the base.
  EXPECT_EQ((*prepared)[0].second.base_sender_rows, 20u);
  EXPECT_EQ((*prepared)[1].second.base_receive_events, 60u);
  EXPECT_NE((*prepared)[0].second.cached_encoding(), nullptr);
  EXPECT_NE((*prepared)[1].second.cached_encoding(), nullptr);
}

TEST(PhaseProgramBuilderTest, CopiesShareTheBudgetCounter) {
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(2).with_validation_budget(10);
  EXPECT_EQ(PhaseProgramBuilder::create(2).validation_budget(), std::nullopt);
  PhaseProgramBuilder copy = builder;
  // Charging the copy lowers the original's budget from 10 to 6 as well, so copies used for trials
  // cannot each spend the full amount.
  ASSERT_TRUE(copy.charge_validation(4));
  EXPECT_EQ(builder.validation_budget(), 6u);
  // A charge beyond what is left is refused whole: asking for 7 of 6 deducts nothing, and a later
  // charge of exactly 6 still succeeds and leaves 0.
  auto too_much = builder.charge_validation(7);
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error(), ExchangeError::validation_budget_exceeded());
  EXPECT_EQ(copy.validation_budget(), 6u);
  EXPECT_TRUE(builder.charge_validation(6));
  EXPECT_EQ(copy.validation_budget(), 0u);
  // Without a budget there is no counter to exhaust, so even the largest possible charge is
  // accepted.
  EXPECT_TRUE(PhaseProgramBuilder::create(1).charge_validation(~uint64_t{0}));
}

}  // namespace
}  // namespace orvex::exchange
