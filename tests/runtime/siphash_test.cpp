#include "runtime/siphash.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvex::runtime {
namespace {

std::vector<uint8_t> iota_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// Reference values derived independently: a round-parameterised reference
// implementation checked against the published SipHash-2-4 vector, and the
// SipHash-1-3 byte-string hash of CPython 3.11 run with a zero hash seed.
TEST(SipHasher13Test, ZeroKeyVectors) {
  struct Case {
    size_t length;
    uint64_t expected;
  };
  const Case kCases[] = {
      {0, 0xd1fba762150c532cULL},
      {15, 0xf30eb725bb91c9eaULL},
      {64, 0x75e05fd5bbc870c6ULL},
  };
  for (const Case& c : kCases) {
    SipHasher13 h;
    h.write_bytes(iota_bytes(c.length));
    EXPECT_EQ(h.finish(), c.expected) << c.length;
  }
}

TEST(SipHasher13Test, EightZeroBytesAsOneIntegerOrBytes) {
  // The fingerprint of an empty program list: the u64 count 0 alone.
  SipHasher13 a;
  a.write_u64(0);
  EXPECT_EQ(a.finish(), 0xbd60acb658c79e45ULL);
  SipHasher13 b;
  b.write_bytes(std::vector<uint8_t>(8, 0));
  EXPECT_EQ(b.finish(), a.finish());
}

TEST(SipHasher13Test, IntegersAreLittleEndianAcrossBlockBoundaries) {
  // Mixed-width writes must equal the same bytes written one by one.
  SipHasher13 ints;
  ints.write_u8(0x00);
  ints.write_u32(0x04030201);
  ints.write_u64(0x0c0b0a0908070605ULL);
  ints.write_u16(0x0e0d);
  SipHasher13 bytes;
  bytes.write_bytes(iota_bytes(15));
  EXPECT_EQ(ints.finish(), bytes.finish());
  EXPECT_EQ(ints.finish(), 0xf30eb725bb91c9eaULL);
}

}  // namespace
}  // namespace orvex::runtime
