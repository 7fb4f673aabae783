/*
 * Checks the per-tile summary that receive_configuration derives from pending transfers: how many
 * receives each tile has, and an incoming base address. The base is the destination address when
 * the tile's only receive comes from a single-destination transfer, and 0 otherwise. The transfers
 * are filled in by to(), without the checks of pending_from_problem.
 */
#include "codegen/problem/receive_configuration.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

PendingTransfer to(uint16_t source, std::vector<snapshot::ExchangeScheduleDestination> destinations) {
  PendingTransfer p;
  p.source = source;
  p.words = 4;
  p.source_addresses = {0};
  p.destinations = std::move(destinations);
  p.refresh_source_elements();
  return p;
}

TEST(ReceiveConfigurationTest, CountsAndIncomingBases) {
  const std::vector<PendingTransfer> pending = {
      to(0, {{1, 0x100}}),                        // tile 1: its only receive, point-to-point
      to(0, {{2, 0x200}}), to(3, {{2, 0x300}}),   // tile 2: named by two single-destination transfers
      to(1, {{4, 0x400}, {5, 0x500}, {6, 0x600}}),  // tiles 4..6: only one three-destination transfer
  };
  const auto config = receive_configuration(pending, 8);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->receive_counts, (std::vector<uint64_t>{0, 1, 2, 0, 1, 1, 1, 0}));
  // Only tile 1 gets a base. Tile 2 has two receives with different addresses, and tiles 4 to 6
  // are served by a multicast.
  EXPECT_EQ(config->incoming_bases, (std::vector<uint32_t>{0, 0x100, 0, 0, 0, 0, 0, 0}));
}

TEST(ReceiveConfigurationTest, NoTransfersGivesZeros) {
  const auto config = receive_configuration({}, 3);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->receive_counts, (std::vector<uint64_t>{0, 0, 0}));
  EXPECT_EQ(config->incoming_bases, (std::vector<uint32_t>{0, 0, 0}));
}

// With 3 tiles the last one is 2, so tile 3 is just outside. The valid transfer in front does not
// rescue the call: the whole result is an error.
TEST(ReceiveConfigurationTest, DestinationBeyondTheTilesIsNotWritable) {
  const std::vector<PendingTransfer> pending = {to(0, {{1, 0}}), to(0, {{3, 0}})};
  const auto config = receive_configuration(pending, 3);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().kind(), ExchangeLoweringError::Kind::InvalidDestination);
}

}  // namespace
}  // namespace orvex::codegen
