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
// deciding between equal ratings; the packed form hands back the position and
// stamp it holds, and recognises its own rating.
TEST(RepairQueueEntryTest, BothFormsOrderLikeTheRatings) {
  constexpr size_t kTransfers = 6;
  const std::optional<PackedRepairLayout> layout = PackedRepairLayout::fitting(kTransfers, 3, (uint64_t{1} << 40) - 1);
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
      const RepairQueueEntry wide_a(a, local, 7, stamp_a);
      const RepairQueueEntry wide_b(b, local, 7, stamp_b);
      const PackedRepairQueueEntry packed_a = layout->pack(a, local, stamp_a);
      const PackedRepairQueueEntry packed_b = layout->pack(b, local, stamp_b);
      ASSERT_EQ(wide_a < wide_b, rating_less) << i;
      ASSERT_EQ(packed_a < packed_b, rating_less) << i;
      ASSERT_EQ(packed_a == packed_b, same && stamp_a == stamp_b) << i;
      ASSERT_EQ(layout->position(packed_a), a.position);
      ASSERT_EQ(layout->stamp(packed_a), stamp_a);
      ASSERT_EQ(wide_a.group(), 7u);
      ASSERT_EQ(wide_a.stamp(), stamp_a);
      ASSERT_EQ(wide_a.rates(b, local), same);
    }
  }
}

// The packed form is used only when its second word holds every field: the
// stamp (up to twice the transfers), the position, the load, the
// neighbourhood flag and the continued receives.
TEST(RepairQueueEntryTest, PackedFormFitsOnlyWhatItCanHold) {
  // One transfer with one destination: 2 stamp bits, no position bits, one
  // flag and one continued-receive bit leave 60 bits for the load.
  EXPECT_TRUE(PackedRepairLayout::fitting(1, 1, (uint64_t{1} << 60) - 1).has_value());
  EXPECT_FALSE(PackedRepairLayout::fitting(1, 1, uint64_t{1} << 60).has_value());
  EXPECT_FALSE(PackedRepairLayout::fitting(1, 1, UINT64_MAX).has_value());
  // 2^20 transfers: 22 stamp bits and 20 position bits.
  EXPECT_TRUE(PackedRepairLayout::fitting(size_t{1} << 20, 1, (uint64_t{1} << 20) - 1).has_value());
  EXPECT_FALSE(PackedRepairLayout::fitting(size_t{1} << 20, 1, uint64_t{1} << 20).has_value());
  EXPECT_FALSE(PackedRepairLayout::fitting(size_t{1} << 20, 3, (uint64_t{1} << 20) - 1).has_value());
}

}  // namespace
}  // namespace orvex::codegen
