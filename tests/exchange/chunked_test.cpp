/*
 * Tests the chunked sequence at three levels: the elements it yields, how they are split into
 * chunks, and which chunks a copy still shares with its source. Small cases build a sequence whose
 * values equal their indices, change it, and compare contents and chunk sizes with a plain vector
 * and a literal list. Sharing is checked by comparing what chunk() returns for both sequences,
 * since a change must replace a shared chunk rather than write to it. Later tests add per-chunk
 * summaries, which have to stay in step with each change, and a long pseudo-random run against a
 * vector model.
 */
#include "exchange/chunked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <span>
#include <vector>

namespace orvex::exchange {
namespace {

// The cases below are written for chunks of 128 elements; the production
// chunk size is covered by the model test at the end.
using Words = Chunked<uint32_t, NoChunkSummary, 128>;

// Checked at compile time because std::lower_bound and iterator subtraction below rely on
// constant-time jumps, not on stepping through the elements.
static_assert(std::random_access_iterator<Words::const_iterator>);

// Each value equals its index, so a misplaced element shows in a failure where it came from.
Words make_sequence(uint32_t n) {
  Words words;
  for (uint32_t i = 0; i < n; ++i) words.push(i);
  return words;
}

std::vector<uint32_t> contents(const Words& words) { return std::vector<uint32_t>(words.begin(), words.end()); }

std::vector<uint32_t> iota(uint32_t n) {
  std::vector<uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

// Exposes the layout that contents() hides: a sequence can hold the right elements and still have
// a half-empty chunk in the middle, which would break index arithmetic based on full chunks.
std::vector<std::size_t> chunk_sizes(const Words& words) {
  std::vector<std::size_t> sizes;
  for (std::size_t c = 0; c < words.chunk_count(); ++c) sizes.push_back(words.chunk(c)->size());
  return sizes;
}

// An empty sequence owns no chunk at all, so begin, end and an empty range must work without one
// to point into.
TEST(ChunkedTest, EmptySequence) {
  Words words;
  EXPECT_EQ(words.size(), 0u);
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(words.chunk_count(), 0u);
  EXPECT_EQ(words.begin(), words.end());
  const Words::Range all = words.range(0, 0);
  EXPECT_EQ(all.begin(), all.end());
}

TEST(ChunkedTest, PushFillsChunksOf128) {
  Words words = make_sequence(128);
  // The 128th push fills the chunk but does not open the next one; that waits for the 129th
  // element, so no empty chunk trails the sequence.
  EXPECT_EQ(chunk_sizes(words), (std::vector<std::size_t>{128}));
  words.push(128);
  EXPECT_EQ(chunk_sizes(words), (std::vector<std::size_t>{128, 1}));
  EXPECT_EQ(words.size(), 129u);
  EXPECT_EQ(contents(words), iota(129));
  EXPECT_EQ(words.get(128), 128u);
  EXPECT_EQ(words[127], 127u);
}

TEST(ChunkedTest, ExtendAppendsTwoInOrder) {
  Words words = make_sequence(127);
  // With one slot left, the two values land in different chunks: 1000 takes index 127 and 1001
  // opens chunk 1.
  words.extend(1000, 1001);
  EXPECT_EQ(chunk_sizes(words), (std::vector<std::size_t>{128, 1}));
  EXPECT_EQ(words[126], 126u);
  EXPECT_EQ(words[127], 1000u);
  EXPECT_EQ(words[128], 1001u);
}

TEST(ChunkedTest, RangeCrossesChunkBoundaries) {
  const Words words = make_sequence(300);
  struct Case {
    std::size_t start;
    std::size_t end;
  };
  // The bounds are half-open. 127..129 takes one element from either side of a boundary, 128..256
  // is exactly the second chunk, and 300..300 is empty at the very end, where there is no element
  // to point at.
  const Case kCases[] = {{0, 300}, {0, 0}, {300, 300}, {127, 129}, {128, 256}, {5, 256}, {256, 300}, {10, 11}};
  for (const Case& c : kCases) {
    const Words::Range r = words.range(c.start, c.end);
    std::vector<uint32_t> got(r.begin(), r.end());
    std::vector<uint32_t> want;
    for (std::size_t i = c.start; i < c.end; ++i) want.push_back(static_cast<uint32_t>(i));
    EXPECT_EQ(got, want) << c.start << ".." << c.end;
  }
}

TEST(ChunkedTest, IteratorJumpsAcrossChunks) {
  const Words words = make_sequence(300);
  auto it = words.begin();
  EXPECT_EQ(words.end() - words.begin(), 300);
  // Lands at offset 1 of chunk 1, so the first decrement stays inside that chunk and the second
  // has to step back into chunk 0.
  it += 129;
  EXPECT_EQ(*it, 129u);
  --it;
  EXPECT_EQ(*it, 128u);
  --it;
  EXPECT_EQ(*it, 127u);
  ++it;
  EXPECT_EQ(*it, 128u);
  // The iterator stands at 128 here, so 128 + 171 = 299 is the last element and 128 + 172 = 300 is
  // the end position.
  EXPECT_EQ(it[171], 299u);
  EXPECT_EQ(it + 172, words.end());
  EXPECT_LT(it, words.end());
  const Words::Range r = words.range(100, 260);
  EXPECT_EQ(r.end() - r.begin(), 160);
  EXPECT_EQ(*std::lower_bound(words.begin(), words.end(), 257u), 257u);
}

TEST(ChunkedTest, InsertCascadesIntoANewChunk) {
  Words words = make_sequence(256);
  // Both chunks are full, so the insert at the front pushes one element out of each in turn, and
  // the last one needs a chunk of its own.
  words.insert(0, 999);
  EXPECT_EQ(words.size(), 257u);
  EXPECT_EQ(chunk_sizes(words), (std::vector<std::size_t>{128, 128, 1}));
  EXPECT_EQ(words[0], 999u);
  EXPECT_EQ((*words.chunk(1))[0], 127u);  // last of chunk 0 moved to the front of chunk 1
  EXPECT_EQ((*words.chunk(2))[0], 255u);  // last of chunk 1 moved into the new chunk
  std::vector<uint32_t> want = iota(256);
  want.insert(want.begin(), 999);
  EXPECT_EQ(contents(words), want);
}

TEST(ChunkedTest, InsertAtPositions) {
  struct Case {
    uint32_t length;
    std::size_t at;
    std::vector<std::size_t> sizes;
  };
  // Chunks before the insertion point keep their size, and an overflow moves to the right. For 200
  // at 130 the second chunk has room and grows from 72 to 73. For 300 at 128 the second chunk is
  // full, so its last element moves on and the third grows from 44 to 45.
  const Case kCases[] = {
      {0, 0, {1}},         {5, 5, {6}},           {5, 2, {6}},           {128, 128, {128, 1}},
      {128, 127, {128, 1}}, {200, 130, {128, 73}}, {256, 256, {128, 128, 1}}, {300, 128, {128, 128, 45}},
  };
  for (const Case& c : kCases) {
    Words words = make_sequence(c.length);
    words.insert(c.at, 999);
    std::vector<uint32_t> want = iota(c.length);
    want.insert(want.begin() + static_cast<std::ptrdiff_t>(c.at), 999);
    EXPECT_EQ(contents(words), want) << c.length << " at " << c.at;
    EXPECT_EQ(chunk_sizes(words), c.sizes) << c.length << " at " << c.at;
  }
}

TEST(ChunkedTest, RemoveDropsTheEmptiedLastChunk) {
  Words words = make_sequence(129);
  // Chunk 0 refills itself with the first element of chunk 1. That was the sole element there, and
  // the empty chunk must go, or chunk_count() and the iteration bounds would disagree with the
  // size.
  words.remove(0);
  EXPECT_EQ(chunk_sizes(words), (std::vector<std::size_t>{128}));
  std::vector<uint32_t> want = iota(129);
  want.erase(want.begin());
  EXPECT_EQ(contents(words), want);
}

TEST(ChunkedTest, RemoveAtPositions) {
  struct Case {
    uint32_t length;
    std::size_t at;
    std::vector<std::size_t> sizes;
  };
  // Removal shifts the gap to the last chunk, whichever chunk it starts in. For 300 at 5 the first
  // two chunks refill to 128 and the third drops from 44 to 43. For 257 at 200 the third chunk
  // gives up its one element and disappears.
  const Case kCases[] = {
      {1, 0, {}},          {5, 4, {4}},        {128, 0, {127}},           {129, 128, {128}},
      {300, 5, {128, 128, 43}}, {257, 200, {128, 128}}, {256, 255, {128, 127}},
  };
  for (const Case& c : kCases) {
    Words words = make_sequence(c.length);
    words.remove(c.at);
    std::vector<uint32_t> want = iota(c.length);
    want.erase(want.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(contents(words), want) << c.length << " at " << c.at;
    EXPECT_EQ(chunk_sizes(words), c.sizes) << c.length << " at " << c.at;
    EXPECT_EQ(words.size(), c.length - 1u);
  }
}

TEST(ChunkedTest, Truncate) {
  struct Case {
    uint32_t length;
    std::size_t keep;
    std::vector<std::size_t> sizes;
  };
  // 300 to 200 keeps one full chunk and 200 - 128 = 72 elements of the next. Keeping 256 ends
  // exactly on a boundary and must not leave an empty third chunk, and keeping 0 leaves no chunks.
  const Case kCases[] = {
      {300, 256, {128, 128}}, {300, 200, {128, 72}}, {300, 300, {128, 128, 44}},
      {300, 0, {}},           {128, 1, {1}},         {0, 0, {}},
  };
  for (const Case& c : kCases) {
    Words words = make_sequence(c.length);
    words.truncate(c.keep);
    EXPECT_EQ(words.size(), c.keep);
    EXPECT_EQ(contents(words), iota(static_cast<uint32_t>(c.keep)));
    EXPECT_EQ(chunk_sizes(words), c.sizes) << c.length << " to " << c.keep;
  }
}

TEST(ChunkedTest, CopySharesEveryChunk) {
  const Words original = make_sequence(300);
  const Words copy = original;
  ASSERT_EQ(copy.chunk_count(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(copy.chunk(c), original.chunk(c));
    // The two owners are the two sequences, which shows that copying took a reference instead of
    // duplicating elements.
    EXPECT_EQ(original.chunk(c).use_count(), 2);
  }
}

TEST(ChunkedTest, PushToACopyPrivatisesOnlyTheLastChunk) {
  const Words original = make_sequence(300);
  Words copy = original;
  // The last chunk holds 300 - 256 = 44 elements and is shared, so the push must clone it before
  // writing. Otherwise the original's chunk would grow to 45 elements as well.
  copy.push(7);
  EXPECT_EQ(original.size(), 300u);
  EXPECT_EQ(original.chunk(2)->size(), 44u);
  EXPECT_EQ(contents(original), iota(300));
  EXPECT_NE(copy.chunk(2), original.chunk(2));
  EXPECT_EQ(copy.chunk(0), original.chunk(0));
  EXPECT_EQ(copy.chunk(1), original.chunk(1));
  EXPECT_EQ(copy[300], 7u);

  // A push that opens a new chunk leaves every existing chunk shared.
  const Words full = make_sequence(256);
  Words grown = full;
  grown.push(1);
  EXPECT_EQ(grown.chunk(0), full.chunk(0));
  EXPECT_EQ(grown.chunk(1), full.chunk(1));
}

TEST(ChunkedTest, TruncateOfACopyKeepsTheOriginal) {
  const Words original = make_sequence(300);
  Words copy = original;
  // Index 200 falls inside chunk 1, so the copy needs its own shortened version of it, while the
  // original's must still hold 128 elements.
  copy.truncate(200);
  EXPECT_EQ(contents(original), iota(300));
  EXPECT_EQ(copy.chunk(0), original.chunk(0));
  EXPECT_NE(copy.chunk(1), original.chunk(1));
  EXPECT_EQ(original.chunk(1)->size(), 128u);

  // Truncating to a chunk boundary or to the current length copies nothing.
  Words at_boundary = original;
  at_boundary.truncate(256);
  EXPECT_EQ(at_boundary.chunk(1), original.chunk(1));
  Words unchanged = original;
  unchanged.truncate(300);
  EXPECT_EQ(unchanged.size(), 300u);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(unchanged.chunk(c), original.chunk(c));
}

TEST(ChunkedTest, InsertAndRemoveInACopyShareTheChunksBefore) {
  const Words original = make_sequence(300);
  Words inserted = original;
  // Index 200 lies in chunk 1 (128 to 255). Chunk 0 is not written, so it stays shared; chunk 1
  // changes and must be replaced in the copy.
  inserted.insert(200, 999);
  EXPECT_EQ(inserted.chunk(0), original.chunk(0));
  EXPECT_NE(inserted.chunk(1), original.chunk(1));
  EXPECT_EQ(contents(original), iota(300));

  Words removed = original;
  removed.remove(130);
  EXPECT_EQ(removed.chunk(0), original.chunk(0));
  EXPECT_NE(removed.chunk(1), original.chunk(1));
  EXPECT_EQ(contents(original), iota(300));
  std::vector<uint32_t> want = iota(300);
  want.erase(want.begin() + 130);
  EXPECT_EQ(contents(removed), want);
}

// Freed chunks are handed out again: a chunk made from reused storage must
// start empty and private, whatever the chunk there held before.
TEST(ChunkedTest, ChunksFromFreedStorageStartAfresh) {
  for (int round = 0; round < 3; ++round) {
    {
      // 1000 elements make eight chunks, and the insert near the front of the copy changes its
      // chunks from the first onwards. Both sequences die at the end of this block, so their
      // storage is available before the next sequence is built.
      Words dropped = make_sequence(1000);
      Words copy = dropped;
      copy.insert(5, 77);
    }
    const Words original = make_sequence(300);
    for (std::size_t c = 0; c < original.chunk_count(); ++c) EXPECT_EQ(original.chunk(c).use_count(), 1);
    EXPECT_EQ(chunk_sizes(original), (std::vector<std::size_t>{128, 128, 44}));
    Words copy = original;
    copy.push(7);
    EXPECT_EQ(contents(original), iota(300));
    EXPECT_EQ(copy.size(), 301u);
    EXPECT_EQ(copy[300], 7u);
    // Handing the kept chunks back leaves live sequences alone.
    if (round == 1) Words::release_kept_chunks();
    EXPECT_EQ(contents(original), iota(300));
  }
}

TEST(ChunkedTest, HoldsRecords) {
  struct Event {
    uint32_t cycle;
    uint32_t word;
    bool operator==(const Event&) const = default;
  };
  Chunked<Event, NoChunkSummary, 128> events;
  for (uint32_t i = 0; i < 130; ++i) events.push(Event{i * 2, i});
  // The insert makes 131 records with the new one second; removing the first then moves it to
  // index 0. The last record returns to index 129, still {258, 129}.
  events.insert(1, Event{1, 77});
  events.remove(0);
  EXPECT_EQ(events.size(), 130u);
  EXPECT_EQ(events[0], (Event{1, 77}));
  EXPECT_EQ(events[129], (Event{258, 129}));
}

// A summary policy for the test: the largest element of a chunk, with the
// cheap form after a push.
struct Largest {
  // The empty case is handled apart because max_element would return the end iterator, which must
  // not be dereferenced. Zero cannot raise a later maximum of unsigned values.
  static uint32_t of(std::span<const uint32_t> chunk) {
    return chunk.empty() ? 0 : *std::max_element(chunk.begin(), chunk.end());
  }
  // The chunk passed in already contains the pushed element as its last one, and before is the
  // summary from before that push. The result must equal what of() gives for the whole chunk.
  static uint32_t appended(uint32_t before, std::span<const uint32_t> chunk) { return std::max(before, chunk.back()); }
};

// Every chunk's summary equals the summary computed afresh, after every kind
// of change, on the changed sequence and on a copy that shares its chunks.
TEST(ChunkedTest, ChunkSummariesFollowEveryChange) {
  using Summarised = Chunked<uint32_t, Largest, 128>;
  const auto check = [](const Summarised& s, const char* step) {
    for (std::size_t c = 0; c < s.chunk_count(); ++c) {
      EXPECT_EQ(s.summary(c), Largest::of(*s.chunk(c))) << step << " chunk " << c;
    }
  };
  Summarised s;
  // The multiplication scatters the values over 0 to 100, so a chunk's largest element is usually
  // not its last. A summary that merely followed the latest push would fail.
  for (uint32_t i = 0; i < 300; ++i) s.push((i * 37) % 101);
  check(s, "push");
  const Summarised copy = s;
  s.insert(5, 1000);
  check(s, "insert into the first chunk");
  // The copy still refers to the chunks as they were, so a summary updated in place on a shared
  // chunk would show up here.
  check(copy, "copy after insert");
  s.insert(s.size(), 2000);
  check(s, "insert at the end");
  s.remove(0);
  s.remove(130);
  check(s, "remove");
  s.truncate(200);
  check(s, "truncate inside a chunk");
  s.truncate(128);
  check(s, "truncate to a chunk boundary");
  EXPECT_EQ(s.chunk_count(), 1u);
  // Chunk 0 starts full, so each insert at 64 pushes its last element onwards. The 200 inserts
  // grow the sequence from 128 to 328 elements and make the summaries follow elements both
  // entering and leaving a chunk.
  for (uint32_t i = 0; i < 200; ++i) s.insert(64, i);
  check(s, "inserts with cascades");
}

// The production chunk size against a plain vector, through a long mix of
// changes made on copies that share chunks with earlier versions.
TEST(ChunkedTest, DefaultChunksFollowAVectorModel) {
  using Sequence = Chunked<uint32_t, Largest>;
  constexpr std::size_t kChunk = Sequence::kChunkSize;
  Sequence s;
  std::vector<uint32_t> model;
  std::vector<std::pair<Sequence, std::vector<uint32_t>>> kept;
  uint32_t state = 12345;
  // A fixed seed and wrapping unsigned arithmetic make the run repeatable. The shift drops the low
  // bits, which have short periods in this kind of generator. The bound must not be zero, hence
  // the checks for an empty model before some calls.
  const auto next = [&state](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  for (uint32_t step = 0; step < 4000; ++step) {
    const uint32_t value = next(1000000);
    switch (next(8)) {
      case 0:
      case 1:
      case 2:
        s.push(value);
        model.push_back(value);
        break;
      case 3:
      case 4: {
        // The added one allows a position equal to the size, which is an insert at the end; it
        // also keeps the bound above zero for an empty model.
        const std::size_t at = next(static_cast<uint32_t>(model.size() + 1));
        s.insert(at, value);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), value);
        break;
      }
      case 5:
        if (!model.empty()) {
          const std::size_t at = next(static_cast<uint32_t>(model.size()));
          s.remove(at);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 6:
        // Now and then drop up to half a chunk, often across a boundary.
        if (!model.empty() && next(4) == 0) {
          // The drop is capped by the current size, so the subtraction below cannot wrap around.
          const std::size_t drop = next(static_cast<uint32_t>(std::min<std::size_t>(model.size(), kChunk / 2) + 1));
          const std::size_t keep = model.size() - drop;
          s.truncate(keep);
          model.resize(keep);
        }
        break;
      case 7:
        // Keeps a snapshot with its expected contents. These are compared after the whole run, so
        // a later change that leaks into a shared chunk is caught.
        kept.emplace_back(s, model);
        break;
    }
    // The kept copy of the last element follows every kind of change.
    if (!model.empty()) {
      ASSERT_EQ(s.back(), model.back()) << "step " << step;
    }
  }
  const auto check = [&](const Sequence& seq, const std::vector<uint32_t>& expected) {
    ASSERT_EQ(std::vector<uint32_t>(seq.begin(), seq.end()), expected);
    if (!expected.empty()) {
      EXPECT_EQ(seq.back(), expected.back());
    }
    for (std::size_t c = 0; c < seq.chunk_count(); ++c) {
      // Chunks before the last must be full, and the last holds the remainder.
      EXPECT_EQ(seq.chunk(c)->size(), c + 1 < seq.chunk_count() ? kChunk : expected.size() - c * kChunk);
      EXPECT_EQ(seq.summary(c), Largest::of(*seq.chunk(c)));
    }
  };
  check(s, model);
  // Ensures the random mix really grew past eight chunks; a short sequence would pass the checks
  // without exercising many boundaries.
  ASSERT_GT(model.size(), 8 * kChunk);
  for (const auto& [copy, expected] : kept) check(copy, expected);
}

}  // namespace
}  // namespace orvex::exchange
