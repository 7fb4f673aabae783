/*
 * Checks validate_snapshot, which accepts or refuses a whole schedule snapshot. The schema version
 * is checked before the tile count; the phases follow in order, and a bad transfer is reported
 * ahead of a duplicate phase that comes later. The tables go through verdict(), which reduces a
 * result to its message, or to an empty string when the snapshot is valid.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/problem/snapshot_validation.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {
namespace {

// Both addresses are multiples of 8 and so are aligned for either width; a case breaks only what
// it changes.
snapshot::ExchangeScheduleTransfer word_transfer(uint16_t source, uint16_t destination, uint32_t words = 4) {
  return {source, {0x100}, {{destination, 0x200}}, words, snapshot::ExchangeItemWidth::Word32};
}

// Version 3 is the supported one, so only the schema case passes another. The function can share
// its name with the namespace because a name before :: is never looked up as a function.
snapshot::ExchangeScheduleSnapshot snapshot(uint16_t tile_count, std::vector<snapshot::ExchangeScheduleProblem> phases,
                                  uint32_t schema_version = 3) {
  return {schema_version, tile_count, std::move(phases)};
}

// The display text of the validation error, or "" when the snapshot is valid.
std::string verdict(const snapshot::ExchangeScheduleSnapshot& s) {
  const LoweringResult<void> result = validate_snapshot(s);
  if (result) return "";
  // Any other error kind fails the test here, so verdict() suits only cases that expect
  // InvalidSnapshot or success.
  EXPECT_EQ(result.error().kind(), ExchangeLoweringError::Kind::InvalidSnapshot);
  return result.error().message();
}

TEST(SnapshotValidateTest, HeaderAndPhaseRules) {
  const snapshot::ExchangeScheduleProblem p5{5, {word_transfer(0, 1)}};
  const snapshot::ExchangeScheduleProblem p9{9, {word_transfer(1, 0)}};
  // 4149 words is one too many, and it is the second transfer that has them, hence "transfer 1" in
  // the message.
  const snapshot::ExchangeScheduleProblem p9_bad{9, {word_transfer(0, 1), word_transfer(1, 0, 4149)}};
  struct Case {
    const char* name;
    snapshot::ExchangeScheduleSnapshot s;
    std::string error;
  };
  // The first row also has a tile count of 0, so it shows that the version is checked first. The
  // accepted range is tested at both ends: 1 and 1472 pass, 0 and 1473 do not.
  const Case kCases[] = {
      {"schema version 2, before the tile count", snapshot(0, {}, 2),
       "invalid exchange-schedule snapshot: unsupported schema version 2 (expected 3)"},
      {"tile count 0", snapshot(0, {}),
       "invalid exchange-schedule snapshot: tile count 0 is outside the Q940 topology"},
      {"tile count 1473", snapshot(1473, {}),
       "invalid exchange-schedule snapshot: tile count 1473 is outside the Q940 topology"},
      {"tile count 1", snapshot(1, {}), ""},
      {"tile count 1472", snapshot(1472, {p5, p9}), ""},
      {"no phases", snapshot(2, {}), ""},
      {"duplicate phase", snapshot(2, {p5, p9, p5}), "invalid exchange-schedule snapshot: duplicate phase 5"},
      {"a bad transfer of an earlier phase wins over a later duplicate", snapshot(2, {p5, p9_bad, p5}),
       "invalid exchange-schedule snapshot: phase 9 transfer 1 has invalid word count 4149"},
  };
  for (const Case& c : kCases) EXPECT_EQ(verdict(c.s), c.error) << c.name;
}

// Errors in a transfer carry the phase's id, not its position: the only phase of a snapshot is
// reported as phase 4 when that is its id.
TEST(SnapshotValidateTest, TransfersAreCheckedByThePendingConversion) {
  snapshot::ExchangeScheduleTransfer later_iteration = word_transfer(0, 1);
  // The first two addresses are aligned and only the third is not, so checking just the first
  // iteration would miss it.
  later_iteration.source_addresses = {0x100, 0x104, 0x10a};
  snapshot::ExchangeScheduleTransfer short_paired = word_transfer(0, 2, 126);
  short_paired.width = snapshot::ExchangeItemWidth::Paired64;
  // Tile 2 pairs with tile 3, which exists with a tile count of 4 but not with 3. The same
  // transfer therefore serves a failing and a passing row.
  snapshot::ExchangeScheduleTransfer partnerless = word_transfer(2, 0, 128);
  partnerless.width = snapshot::ExchangeItemWidth::Paired64;
  struct Case {
    const char* name;
    snapshot::ExchangeScheduleSnapshot s;
    std::string error;
  };
  const Case kCases[] = {
      {"every Repeat iteration's address", snapshot(2, {{1, {later_iteration}}}),
       "invalid exchange-schedule snapshot: phase 1 transfer 0 has unaligned source address 0x10a"},
      {"too many words", snapshot(2, {{4, {word_transfer(0, 1), word_transfer(1, 0, 4149)}}}),
       "invalid exchange-schedule snapshot: phase 4 transfer 1 has invalid word count 4149"},
      {"short paired payload", snapshot(4, {{2, {short_paired}}}),
       "invalid exchange-schedule snapshot: phase 2 transfer 0 has invalid 126-word paired payload"},
      {"paired source without a partner in the phase", snapshot(3, {{6, {partnerless}}}),
       "invalid exchange-schedule snapshot: phase 6 transfer 0 has paired source tile 2 without a partner in 0..3"},
      {"the same paired source with its partner in the phase", snapshot(4, {{6, {partnerless}}}), ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(verdict(c.s), c.error) << c.name;
}

// Four words from 0xFFFFFFFC run past 2^32. The Overflow kind has to survive and not be turned
// into InvalidSnapshot, so the test calls validate_snapshot itself instead of verdict().
TEST(SnapshotValidateTest, ConversionErrorsPassUnchanged) {
  snapshot::ExchangeScheduleTransfer overflowing = word_transfer(0, 1);
  overflowing.source_addresses = {0xFFFFFFFC};
  const LoweringResult<void> result = validate_snapshot(snapshot(2, {{1, {overflowing}}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ExchangeLoweringError::Kind::Overflow);
}

}  // namespace
}  // namespace orvex::codegen
