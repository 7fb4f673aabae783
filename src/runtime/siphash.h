#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace orvex::runtime {

// Streaming SipHash-1-3 (one compression round per 8-byte block, three
// finalisation rounds) with a 128-bit key, all zero by default. Integers are
// fed in little-endian byte order, so a hash is the same on every machine and
// in every process. Feeding never allocates.
class SipHasher13 {
 public:
  explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write_u8(uint8_t v) { write_byte(v); }
  void write_u16(uint16_t v) { write_le(v, 2); }
  void write_u32(uint32_t v) { write_le(v, 4); }
  void write_u64(uint64_t v) { write_le(v, 8); }
  void write_bytes(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) write_byte(b);
  }

  // The hash of everything written so far. Does not change the hasher.
  uint64_t finish() const {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const uint64_t b = (static_cast<uint64_t>(length_ & 0xff) << 56) | tail_;
    v3 ^= b;
    round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  static void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }

  void write_le(uint64_t v, int bytes) {
    // Fast path: the whole value lands in the current block.
    const unsigned used = length_ & 7;
    if (used + bytes <= 8) {
      tail_ |= (bytes == 8 ? v : (v & ((uint64_t{1} << (8 * bytes)) - 1))) << (8 * used);
      length_ += bytes;
      if ((length_ & 7) == 0) compress();
      return;
    }
    for (int i = 0; i < bytes; ++i) write_byte(static_cast<uint8_t>(v >> (8 * i)));
  }

  void write_byte(uint8_t b) {
    tail_ |= static_cast<uint64_t>(b) << (8 * (length_ & 7));
    ++length_;
    if ((length_ & 7) == 0) compress();
  }

  void compress() {
    v3_ ^= tail_;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= tail_;
    tail_ = 0;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;    // bytes of the unfinished block, little-endian
  uint64_t length_ = 0;  // bytes written so far
};

}  // namespace orvex::runtime
