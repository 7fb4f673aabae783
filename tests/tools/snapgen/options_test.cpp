/*
 * Checks how command-line text becomes generator options and which sets of options are accepted.
 * Names and word ranges are parsed from text, a range can be narrowed to the sizes the paired form
 * allows, and a final check judges the whole set. The tables compare error texts in full, so
 * rewording a message breaks these tests.
 */
#include "snapgen/options.h"

#include <gtest/gtest.h>

namespace orvex::snapgen {
namespace {

TEST(SnapgenOptionsTest, FamilyNamesRoundTrip) {
  for (WorkloadFamily f : {WorkloadFamily::AllToAll, WorkloadFamily::Broadcast, WorkloadFamily::Reduce,
                           WorkloadFamily::Halo, WorkloadFamily::Mixed}) {
    EXPECT_EQ(parse_workload_family(workload_family_name(f)), f);
  }
  EXPECT_EQ(workload_family_name(WorkloadFamily::AllToAll), "all-to-all");
  EXPECT_FALSE(parse_workload_family("all_to_all"));
  EXPECT_FALSE(parse_workload_family(""));
}

TEST(SnapgenOptionsTest, WordRanges) {
  struct Case {
    const char* text;
    bool ok;
    WordRange range;
  };
  // 4294967297 is 2^32 + 1: cut to 32 bits it would read as 1:1 and pass, so the parser has to
  // notice the overflow. A lone number stands for both ends, and signs are refused.
  const Case kCases[] = {
      {"1:4148", true, {1, 4148}}, {"7", true, {7, 7}},      {"128:128", true, {128, 128}},
      {"0:5", false, {}},          {"5:4", false, {}},       {"1:4149", false, {}},
      {"x", false, {}},            {"1:", false, {}},        {":5", false, {}},
      {"-1:5", false, {}},         {"+1:5", false, {}},      {"1:5:6", false, {}},
      {"", false, {}},             {"4294967297:1", false, {}},
  };
  for (const Case& c : kCases) {
    const tl::expected<WordRange, std::string> r = parse_word_range(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // Both sides are tested before the value is read, so a wrong verdict is reported above and the
    // loop goes on to the next text.
    if (c.ok && r) {
      EXPECT_EQ(*r, c.range) << c.text;
    }
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(),
                std::string("expected MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"") + c.text + "\"");
    }
  }
}

TEST(SnapgenOptionsTest, PairedWordRangeKeepsEvenCountsOfAtLeast128) {
  struct Case {
    WordRange words;
    std::optional<WordRange> paired;
  };
  // The minimum goes up to an even number of at least 128 and the maximum down to an even one:
  // 129:131 becomes 130:130, while 129:129 would become 130:128, which is empty and gives no
  // range.
  const Case kCases[] = {
      {{1, 4148}, WordRange{128, 4148}}, {{129, 131}, WordRange{130, 130}}, {{1, 127}, std::nullopt},
      {{129, 129}, std::nullopt},        {{200, 201}, WordRange{200, 200}}, {{128, 128}, WordRange{128, 128}},
  };
  for (const Case& c : kCases) EXPECT_EQ(paired_word_range(c.words), c.paired) << c.words.min << ":" << c.words.max;
}

TEST(SnapgenOptionsTest, CheckNamesTheOffendingOption) {
  struct Case {
    SnapgenOptions options;
    const char* error;  // empty when accepted
  };
  const SnapgenOptions base;
  // Starts from the defaults, which the first case shows to be accepted, so an error can only come
  // from the fields a case changes.
  const auto with = [&](auto change) {
    SnapgenOptions o = base;
    change(o);
    return o;
  };
  // 1:127 is a valid --words range by itself and fails only with --pairs. 5 x 1048576 = 5242880
  // exceeds the limit of 4194304, and zero phases are accepted.
  const Case kCases[] = {
      {base, ""},
      {with([](SnapgenOptions& o) { o.tiles = 0; }), "--tiles must be between 1 and 1472, got 0"},
      {with([](SnapgenOptions& o) { o.tiles = 1473; }), "--tiles must be between 1 and 1472, got 1473"},
      {with([](SnapgenOptions& o) { o.tiles = 1; }), ""},
      {with([](SnapgenOptions& o) { o.words = {9, 8}; }),
       "--words expects MIN:MAX with 1 <= MIN <= MAX <= 4148, got \"9:8\""},
      {with([](SnapgenOptions& o) { o.repeat = 0; }), "--repeat must be between 1 and 64, got 0"},
      {with([](SnapgenOptions& o) { o.repeat = 65; }), "--repeat must be between 1 and 64, got 65"},
      {with([](SnapgenOptions& o) {
         o.pairs = true;
         o.words = {1, 127};
       }),
       "--pairs needs an even word count of at least 128 within --words 1:127"},
      {with([](SnapgenOptions& o) {
         o.phases = 5;
         o.transfers = 1u << 20;
       }),
       "--phases times --transfers must not exceed 4194304, got 5 x 1048576"},
      {with([](SnapgenOptions& o) { o.phases = 0; }), ""},
  };
  for (const Case& c : kCases) {
    const tl::expected<void, std::string> r = check_snapgen_options(c.options);
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
}

}  // namespace
}  // namespace orvex::snapgen
