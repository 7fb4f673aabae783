#include "codegen/placement/route_choice.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/pending_fixture.h"
#include "codegen/schedule_fixture.h"

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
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

}  // namespace
}  // namespace orvex::codegen
