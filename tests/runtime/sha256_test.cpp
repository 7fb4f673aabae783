/*
 * Checks the incremental SHA-256 hash and the function that digests a file. Known digests
 * establish that hashing a message in one piece is right, and that result then serves as the
 * reference for split messages and for files. A hash object takes any number of updates and is
 * finished once.
 */
#include "runtime/sha256.h"

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace orvex::runtime {
namespace {

std::string sha256_hex(std::string_view text) {
  Sha256 hash;
  hash.update(text);
  return to_hex(hash.finish());
}

// The example messages of the standard's test vectors, including the lengths
// around the padding boundary (55, 56 and 64 bytes).
TEST(Sha256Test, StandardTestVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // Padding adds one byte and an 8-byte length: 55 + 1 + 8 = 64 fits one block exactly, 56 spills
  // into a second, and 64 needs a whole block of padding.
  const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256Test, DigestDoesNotDependOnHowTheMessageIsSplit) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + 3);
  const std::string whole = sha256_hex(message);
  // 63, 64 and 65 lie around the block size, so data is carried over between updates or completes
  // a block exactly. The last piece may be shorter: pieces of 63 end with one of 1000 - 945 = 55
  // bytes, as substr stops at the end.
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    Sha256 hash;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      hash.update(std::string_view(message).substr(at, piece));
    }
    EXPECT_EQ(to_hex(hash.finish()), whole) << "pieces of " << piece;
  }
}

TEST(Sha256Test, FileDigestCoversEveryByte) {
  const std::string path = ::testing::TempDir() + "orvex_sha256_test_" + std::to_string(::getpid()) + ".bin";
  std::string content(200'000, '\0');
  // Without i / 7 the pattern would repeat every 256 bytes. With it, bytes 256 apart differ, so a
  // block read twice or out of order is likely to change the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 7);
  // The temporary stream closes at the end of the statement, which flushes the data before the
  // file is read.
  std::ofstream(path, std::ios::binary) << content;
  const FatalResult<FileDigest> digest = sha256_file(path);
  ASSERT_TRUE(digest.has_value()) << digest.error().message;
  EXPECT_EQ(digest->sha256, sha256_hex(content));
  EXPECT_EQ(digest->bytes, content.size());
  std::remove(path.c_str());

  // The file was just deleted, so the same path now serves as the missing one.
  const FatalResult<FileDigest> missing = sha256_file(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), FatalError("read " + path, {os_error_message(ENOENT)}));
}

}  // namespace
}  // namespace orvex::runtime
