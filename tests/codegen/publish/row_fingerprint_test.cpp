#include "codegen/publish/row_fingerprint.h"

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

// Expected values come from an independent reference implementation of
// SipHash-1-3 fed the same byte string.
TEST(RowFingerprintTest, KnownValues) {
  EXPECT_EQ(row_fingerprint({}), 0xbd60acb658c79e45ULL);  // the eight zero bytes of the count
  EXPECT_EQ(row_fingerprint({{0x43a00000}, {0x43a00000}, {0x43a00000}}), 0x26a6eea245f9171eULL);
  EXPECT_EQ(row_fingerprint({{0x43a00000}, {1, 2, 3}, {}}), 0x30b2b0605a385a08ULL);
}

TEST(RowFingerprintTest, TileBoundariesMatter) {
  EXPECT_NE(row_fingerprint({{1, 2}, {3}}), row_fingerprint({{1}, {2, 3}}));
}

}  // namespace
}  // namespace orvex::codegen
