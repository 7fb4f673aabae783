#include "codegen/order/repair_queue_entry.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

// A rating with every field drawn from a few values, so that most pairs tie
// on some leading fields and the later ones decide.
RepairReady random_rating(std::mt19937& rng, bool local, size_t transfers) {
  RepairReady r;
  r.bucket = rng() % 3;
  r.lead_bucket = local ? r.bucket : 0;
  r.start = rng() % 2 == 0 ? rng() % 3 : 0xFFFFFFFFu - rng() % 2;
  r.continued_receives = rng() % 4;
  r.in_neighborhood = rng() % 2 == 0;
  r.remaining_load = rng() % 3 == 0 ? (uint64_t{1} << 40) - 1 - rng() % 2 : rng() % 3;
  r.position = rng() % transfers;
  r.transfer = r.position;  // a position names one transfer
  return r;
}

// Both queue forms order candidates as their ratings order, the stamp
// deciding between equal ratings, and hand back the group and stamp they hold.
TEST(RepairQueueEntryTest, BothFormsOrderLikeTheRatings) {
  constexpr size_t kTransfers = 6;
  constexpr size_t kGroups = 9;
  const std::optional<PackedRepairLayout> layout =
      PackedRepairLayout::fitting(kTransfers, kGroups, 3, (uint64_t{1} << 40) - 1);
  ASSERT_TRUE(layout.has_value());
  std::mt19937 rng(5);
  for (const bool local : {true, false}) {
    for (int i = 0; i < 20000; ++i) {
      const RepairReady a = random_rating(rng, local, kTransfers);
      const RepairReady b = random_rating(rng, local, kTransfers);
      const size_t stamp_a = rng() % (2 * kTransfers + 1);
      const size_t stamp_b = rng() % (2 * kTransfers + 1);
      const bool same = (a <=> b) == 0;
      const bool rating_less = a < b || (same && stamp_a < stamp_b);
      // Equal ratings name one transfer, hence one group.
      const size_t group_a = a.transfer % kGroups;
      const size_t group_b = b.transfer % kGroups;
      const RepairQueueEntry wide_a(a, local, group_a, stamp_a);
      const RepairQueueEntry wide_b(b, local, group_b, stamp_b);
      const PackedRepairQueueEntry packed_a = layout->pack(a, local, group_a, stamp_a);
      const PackedRepairQueueEntry packed_b = layout->pack(b, local, group_b, stamp_b);
      ASSERT_EQ(wide_a < wide_b, rating_less) << i;
      ASSERT_EQ(packed_a < packed_b, rating_less) << i;
      ASSERT_EQ(packed_a == packed_b, same && stamp_a == stamp_b) << i;
      ASSERT_EQ(layout->group(packed_a), group_a);
      ASSERT_EQ(layout->stamp(packed_a), stamp_a);
      ASSERT_EQ(wide_a.group(), group_a);
      ASSERT_EQ(wide_a.stamp(), stamp_a);
      ASSERT_EQ(wide_a.rates(b, local), same);
    }
  }
}

// The packed form is used only when one 128-bit number holds every field:
// 17 bucket and 32 start bits, the continued receives, the neighbourhood
// flag, the load, the position, the stamp (up to twice the transfers) and the
// group.
TEST(RepairQueueEntryTest, PackedFormFitsOnlyWhatItCanHold) {
  // One transfer in one group leaves room for any load.
  EXPECT_TRUE(PackedRepairLayout::fitting(1, 1, 1, UINT64_MAX).has_value());
  // 2^20 transfers in as many groups: 20 group, 22 stamp and 20 position
  // bits, one flag and one continued-receive bit leave 15 bits for the load.
  const size_t n = size_t{1} << 20;
  EXPECT_TRUE(PackedRepairLayout::fitting(n, n, 1, (uint64_t{1} << 15) - 1).has_value());
  EXPECT_FALSE(PackedRepairLayout::fitting(n, n, 1, uint64_t{1} << 15).has_value());
  EXPECT_FALSE(PackedRepairLayout::fitting(n, n, 3, (uint64_t{1} << 15) - 1).has_value());
  EXPECT_TRUE(PackedRepairLayout::fitting(n, n / 2, 3, (uint64_t{1} << 15) - 1).has_value());
}

}  // namespace
}  // namespace orvex::codegen
