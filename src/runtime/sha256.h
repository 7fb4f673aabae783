#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/fatal_error.h"

namespace orvex::runtime {

// SHA-256 (FIPS 180-4) of a byte stream fed in pieces of any size. The digest
// of a file is the same however its bytes were split between `update` calls,
// on every machine, so it names content independently of paths and dates.
//
// `finish` may be called once; afterwards the object must not be used again.
class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();

  // Appends `bytes` to the message.
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view text);

  // Pads the message and returns its digest.
  Digest finish();

 private:
  void compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};  // the bytes of an incomplete block
  std::size_t pending_size_ = 0;
  uint64_t message_bytes_ = 0;
};

// The digest as 64 lower-case hexadecimal digits.
std::string to_hex(const Sha256::Digest& digest);

// A file's content digest and size.
struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint64_t bytes = 0;
};

// Reads the file at `path` and digests its bytes. Fails with "read {path}"
// and the operating system's message as the cause.
FatalResult<FileDigest> sha256_file(const std::string& path);

}  // namespace orvex::runtime
