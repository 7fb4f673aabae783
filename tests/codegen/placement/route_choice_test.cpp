#include "codegen/placement/route_choice.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/pending_fixture.h"
#include "codegen/reuse/captured_log.h"
#include "codegen/schedule_fixture.h"
#include "exchange/row_timing.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using exchange::ExchangeRow;
using testing::make_pending;

PendingTransfer paired(PendingTransfer p, uint16_t partner) {
  p.width = snapshot::ExchangeItemWidth::Paired64;
  p.paired_tile = partner;
  return p;
}

TEST(ChooseRouteTest, FormFollowsWidthAndReceiveConfiguration) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> transfers;  // the route of the first is chosen
    bool point_to_point;
    std::optional<uint16_t> partner;
    std::optional<ExchangeError> error;
  };
  // An address beyond a receive pointer's range cannot be patched into a
  // multicast row, but a point-to-point receiver uses its incoming base and
  // is never patched.
  const Case kCases[] = {
      {"preconfigured single receiver", {make_pending(0, {{1, 0x100000}}, 16)}, true, std::nullopt, std::nullopt},
      {"receiver that receives twice", {make_pending(0, {{1, 0x100000}}, 16), make_pending(2, {{1, 0x0}}, 16)},
       false, std::nullopt, ExchangeError::address(0x100000)},
      {"multicast", {make_pending(0, {{1, 0x0}, {2, 0x40}}, 16)}, false, std::nullopt, std::nullopt},
      {"multicast address out of range", {make_pending(0, {{1, 0x0}, {2, 0x100000}}, 16)}, false, std::nullopt,
       ExchangeError::address(0x100000)},
      {"paired", {paired(make_pending(4, {{6, 0x1000}, {7, 0x1000}}, 128), 5)}, false, uint16_t{5}, std::nullopt},
  };
  for (const Case& c : kCases) {
    const testing::TestPhase phase(c.transfers);
    RouteBuffers buffers;
    const LoweringResult<ChosenRoute> route = choose_route(phase.context, phase.pending[0], buffers);
    if (c.error) {
      ASSERT_FALSE(route.has_value()) << c.name;
      EXPECT_EQ(route.error(), ExchangeLoweringError(*c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(route.has_value()) << c.name << ": " << route.error().message();
    EXPECT_EQ(route->point_to_point, c.point_to_point) << c.name;
    EXPECT_EQ(route->partner, c.partner) << c.name;
    const std::vector<uint16_t> partners(route->partner_tiles().begin(), route->partner_tiles().end());
    EXPECT_EQ(partners, c.partner ? std::vector<uint16_t>{*c.partner} : std::vector<uint16_t>{}) << c.name;
    const std::vector<uint16_t> tiles = phase.pending[0].tiles();
    const std::vector<uint16_t> receivers(route->receivers.begin(), route->receivers.end());
    EXPECT_EQ(receivers, std::vector<uint16_t>(tiles.end() - phase.pending[0].destinations.size(), tiles.end()))
        << c.name;
    EXPECT_EQ(route->receiver_rows.size(), receivers.size()) << c.name;
  }
}

// The first call chooses a route to several receivers and keeps it with its
// rows' timings in the context; a later call reads the kept route, whatever
// its buffers hold. A route to one receiver is chosen afresh each time.
TEST(RouteOfTest, KeepsRoutesToSeveralReceiversWithTheirRowTimings) {
  const testing::TestPhase phase({make_pending(0, {{1, 0x100}}, 16), make_pending(2, {{3, 0x0}, {4, 0x40}}, 16),
                                  paired(make_pending(4, {{6, 0x1000}, {7, 0x1000}}, 128), 5)});
  for (size_t t = 0; t < phase.pending.size(); ++t) {
    SCOPED_TRACE(t);
    const bool kept = phase.pending[t].destinations.size() >= 2;
    EXPECT_FALSE(phase.context.routes.find(t).has_value());
    RouteBuffers fresh_buffers;
    const LoweringResult<ChosenRoute> fresh = choose_route(phase.context, phase.pending[t], fresh_buffers);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    RouteBuffers buffers;
    const LoweringResult<ChosenRoute> first = route_of(phase.context, t, buffers);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_EQ(phase.context.routes.find(t).has_value(), kept);

    RouteBuffers other;
    other.receivers.assign(5, 9);
    other.receiver_rows.assign(5, ExchangeRow{});
    const LoweringResult<ChosenRoute> again = route_of(phase.context, t, other);
    ASSERT_TRUE(again.has_value());
    if (kept) {
      EXPECT_EQ(again->receivers.data(), phase.context.routes.find(t)->receivers.data());
    }
    for (const ChosenRoute* route : {&*first, &*again}) {
      EXPECT_EQ(route->sender_row, fresh->sender_row);
      EXPECT_TRUE(std::ranges::equal(route->receivers, fresh->receivers));
      EXPECT_TRUE(std::ranges::equal(route->receiver_rows, fresh->receiver_rows));
      EXPECT_EQ(route->partner, fresh->partner);
      EXPECT_EQ(route->point_to_point, fresh->point_to_point);
      ASSERT_EQ(route->receiver_timings.size(), kept ? fresh->receiver_rows.size() : 0);
      for (size_t r = 0; r < route->receiver_timings.size(); ++r) {
        const auto timing = exchange::receive_row_timing(fresh->receiver_rows[r], 0);
        ASSERT_TRUE(timing.has_value());
        EXPECT_TRUE(route->receiver_timings[r] == *timing) << r;
      }
    }
  }
}

// A route that cannot be chosen is not kept: every placement meets the error.
TEST(RouteOfTest, FailuresAreNotKept) {
  const testing::TestPhase phase({make_pending(0, {{1, 0x0}, {2, 0x100000}}, 16)});
  for (int round = 0; round < 2; ++round) {
    RouteBuffers buffers;
    const LoweringResult<ChosenRoute> route = route_of(phase.context, 0, buffers);
    ASSERT_FALSE(route.has_value());
    EXPECT_EQ(route.error(), ExchangeLoweringError(ExchangeError::address(0x100000)));
    EXPECT_FALSE(phase.context.routes.find(0).has_value());
  }
}

// Schedules read kept routes from the second materialisation of a phase on;
// they come out exactly as in a context that keeps nothing yet.
TEST(RouteOfTest, KeptRoutesLeaveSchedulesUnchanged) {
  for (const bool incremental : {false, true}) {
    const testing::TestPhase warm(testing::mixed_phase(11, 16, 60));
    ASSERT_TRUE(warm.greedy(incremental).has_value());
    const LoweringResult<MaterializedSchedule> again = warm.greedy(incremental);
    const testing::TestPhase cold(testing::mixed_phase(11, 16, 60));
    const LoweringResult<MaterializedSchedule> first = cold.greedy(incremental);
    ASSERT_TRUE(again.has_value() && first.has_value());
    testing::expect_same_schedule(*again, *first);
    const LoweringResult<MaterializedSchedule> reordered = warm.materialize(first->order, incremental);
    ASSERT_TRUE(reordered.has_value());
    testing::expect_same_schedule(*reordered, *first);
  }
}

// While route events may be logged, every placement chooses its route afresh,
// so that each one logs its route, and nothing is kept.
TEST(RouteOfTest, LoggedPlacementsChooseTheirRoutesAfresh) {
  testing_support::expect_logged(
      "orvex_exchange=debug",
      [] {
        const testing::TestPhase phase({make_pending(0, {{1, 0x0}, {2, 0x40}}, 16)});
        RouteBuffers buffers;
        const bool chosen = route_of(phase.context, 0, buffers) && route_of(phase.context, 0, buffers);
        return chosen && !phase.context.routes.find(0).has_value();
      },
      [](const std::string& out) { return testing_support::occurrences(out, "assembled multicast exchange") == 2; });
}

}  // namespace
}  // namespace orvex::codegen
