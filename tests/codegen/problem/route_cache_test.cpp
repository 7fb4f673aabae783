/*
 * Checks that RouteCache keeps one route per transfer index and returns it unchanged. Routes go in
 * through keep() and come back from find() as an optional, which is empty for an index with
 * nothing kept and for one out of range.
 */
#include "codegen/problem/route_cache.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

using exchange::ExchangeRow;
using exchange::ReceiveRowTiming;

ExchangeRow row(uint32_t word) {
  ExchangeRow r{};
  r.fill(word);
  return r;
}

// Only row_end is given a value, and it is the only timing field the test compares.
ReceiveRowTiming timing(uint32_t row_end) {
  ReceiveRowTiming t;
  t.row_end = row_end;
  return t;
}

// Kept routes come back as kept, each transfer's lists its own, in whatever
// order transfers are kept; a copy of the cache holds copies of the lists.
TEST(RouteCacheTest, KeepsEachTransfersRoute) {
  RouteCache cache(3, 3);
  const std::vector<uint16_t> receivers = {4, 5};
  const std::vector<ExchangeRow> rows = {row(7), row(8)};
  const std::vector<ReceiveRowTiming> timings = {timing(70), timing(80)};
  const std::vector<uint16_t> one = {9};
  const std::vector<ExchangeRow> one_row = {row(6)};
  const std::vector<ReceiveRowTiming> one_timing = {timing(60)};

  EXPECT_FALSE(cache.find(2).has_value());
  EXPECT_FALSE(cache.find(3).has_value());  // beyond the transfers
  // Index 2 is kept before index 0 and has the longer lists, so a cache that relied on ascending
  // order or on equal lengths would return the wrong receivers.
  cache.keep(2, {.sender_row = row(1),
                 .receivers = receivers,
                 .receiver_rows = rows,
                 .receiver_timings = timings,
                 .partner = uint16_t{3},
                 .point_to_point = false});
  cache.keep(0, {.sender_row = row(2),
                 .receivers = one,
                 .receiver_rows = one_row,
                 .receiver_timings = one_timing,
                 .partner = std::nullopt,
                 .point_to_point = true});
  EXPECT_FALSE(cache.find(1).has_value());

  const RouteCache copy = cache;
  // The cast gives both list entries the type const RouteCache*; without it the loop's list would
  // have two element types and would not compile.
  for (const RouteCache* c : {static_cast<const RouteCache*>(&cache), &copy}) {
    const std::optional<RouteCache::Route> a = c->find(2);
    const std::optional<RouteCache::Route> b = c->find(0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sender_row, row(1));
    EXPECT_TRUE(std::ranges::equal(a->receivers, receivers));
    EXPECT_TRUE(std::ranges::equal(a->receiver_rows, rows));
    ASSERT_EQ(a->receiver_timings.size(), 2u);
    EXPECT_EQ(a->receiver_timings[1].row_end, 80u);
    EXPECT_EQ(a->partner, uint16_t{3});
    EXPECT_FALSE(a->point_to_point);
    EXPECT_EQ(b->sender_row, row(2));
    EXPECT_TRUE(std::ranges::equal(b->receivers, one));
    ASSERT_EQ(b->receiver_timings.size(), 1u);
    EXPECT_EQ(b->receiver_timings[0].row_end, 60u);
    EXPECT_EQ(b->partner, std::nullopt);
    EXPECT_TRUE(b->point_to_point);
  }
  // Equal contents alone would not show a deep copy. Different data pointers do: the copy's lists
  // do not refer to the original's storage, so they stay valid after the original is gone.
  EXPECT_NE(copy.find(2)->receivers.data(), cache.find(2)->receivers.data());
}

}  // namespace
}  // namespace orvex::codegen
