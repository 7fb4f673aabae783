#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "runtime/fatal_error.h"

namespace orvex::runtime {

// One of COUNT shards of a list of items: item i (counted from 0 in list
// order) belongs to shard i mod COUNT, so the shards 0..COUNT-1 together hold
// every item exactly once.
//
// Invariant: index < count (so count >= 1).
struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;

  bool contains(std::size_t item) const { return item % count == index; }

  friend bool operator==(const Shard&, const Shard&) = default;
};

// Parses "INDEX/COUNT": two plain unsigned decimal numbers with INDEX below
// COUNT. Anything else gives the reason, worded for a usage message:
// "value 2/2 is not INDEX/COUNT with INDEX below COUNT".
tl::expected<Shard, std::string> parse_shard(std::string_view text);

// Looks up an environment variable; null when it is not set.
using Environment = std::function<const char*(const char*)>;

// The process's own environment (std::getenv).
const char* process_environment(const char* name);

// Every variable through which a test runner asks for a shard. A program
// that runs children which shard by themselves must not pass these on.
inline constexpr std::array<const char*, 5> kShardingVariables = {
    "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};

// The shard a program runs and how it learnt it.
struct ShardChoice {
  std::optional<Shard> shard;               // none: every item
  std::optional<std::string> status_file;   // TEST_SHARD_STATUS_FILE, when the TEST_ variables decided
};

// Decides the shard: `option` (--shard) when given; else TEST_TOTAL_SHARDS
// and TEST_SHARD_INDEX when either is set (Bazel's convention; the file
// named by TEST_SHARD_STATUS_FILE, when set, is to be touched to say that
// the program shards); else GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX when
// either is set (Google Test's); else no sharding. A pair must be complete,
// both values plain unsigned decimal numbers, the count at least 1 and the
// index below it; otherwise the reason, worded for a usage message, e.g.
// "TEST_SHARD_INDEX=3 is not below TEST_TOTAL_SHARDS=3".
tl::expected<ShardChoice, std::string> choose_shard(const std::optional<Shard>& option, const Environment& environment);

// Creates the file `path` if it does not exist (an existing one keeps its
// contents) and sets its modification time to now. Fails with "touch {path}"
// and the operating system's message as the cause.
FatalResult<void> touch_file(const std::string& path);

// The start-up step of a program that shards: chooses the shard and touches
// the status file. Returns the shard, or the exit status after printing the
// problem on `err`: kExitUsage after a usage message (as the
// command-line parser prints one), kExitFailure after "Error: touch ..." when the status
// file cannot be touched.
tl::expected<std::optional<Shard>, int> start_sharding(const std::optional<Shard>& option,
                                                       const Environment& environment, std::ostream& err);

}  // namespace orvex::runtime
