/*
 * Tests the log filter, which parses a comma-separated list of directives and then decides by
 * level and target whether an event passes. Tables of texts are parsed, and each resulting filter
 * is probed with levels and targets. Texts without a usable directive must give no filter at all,
 * and a fixed fallback filter is checked separately.
 */
#include "runtime/log_filter.h"

#include <gtest/gtest.h>

namespace orvex::log {
namespace {

// The four targets form two parent and child pairs, so a directive for the parent can be seen to
// reach the child or to be overridden there.
constexpr std::string_view kExchange = "orvex_exchange";
constexpr std::string_view kDiagnostic = "orvex_exchange::diagnostic";
constexpr std::string_view kCodegen = "orvex_codegen::exchange";
constexpr std::string_view kOrder = "orvex_codegen::exchange::order";

TEST(LogFilterTest, DirectivesDecidePerLevelAndTarget) {
  struct Probe {
    Level level;
    std::string_view target;
    bool passes;
  };
  struct Case {
    const char* text;
    // The most detailed level that some directive in effect lets through, whatever the target.
    // "orvex_exchange=debug" gives Debug although other targets get nothing, and a directive
    // replaced by a later equal one no longer counts: "debug,error" gives Error.
    Level min_level;
    std::vector<Probe> probes;
  };
  // A bare level is the default for targets that no path directive covers. Without such a default
  // these targets are silent, which is why Info on orvex_codegen::exchange fails under
  // "orvex_exchange=debug".
  const Case kCases[] = {
      {"info",
       Level::Info,
       {{Level::Info, kExchange, true}, {Level::Debug, kExchange, false}, {Level::Warn, kOrder, true}}},
      {"DEBUG", Level::Debug, {{Level::Debug, kCodegen, true}, {Level::Trace, kCodegen, false}}},
      {"off", Level::Off, {{Level::Error, kExchange, false}}},
      {"trace", Level::Trace, {{Level::Trace, kOrder, true}}},
      // A target directive covers its own path and everything below it.
      {"orvex_exchange=debug",
       Level::Debug,
       {{Level::Debug, kExchange, true}, {Level::Debug, kDiagnostic, true}, {Level::Info, kCodegen, false}}},
      // Prefixes match on `::` boundaries only.
      {"orvex_codegen::exch=debug", Level::Debug, {{Level::Info, kCodegen, false}}},
      // The most specific directive wins, whatever the order.
      {"orvex_codegen::exchange::order=warn,orvex_codegen=debug,info",
       Level::Debug,
       {{Level::Debug, kCodegen, true},
        {Level::Info, kOrder, false},
        {Level::Warn, kOrder, true},
        {Level::Debug, kExchange, false},
        {Level::Info, kExchange, true}}},
      {"info,orvex_exchange::diagnostic=off",
       Level::Info,
       {{Level::Error, kDiagnostic, false}, {Level::Info, kExchange, true}}},
      // The later of two equal directives wins.
      {"orvex_exchange=debug,orvex_exchange=warn", Level::Warn, {{Level::Info, kExchange, false}}},
      {"debug,error", Level::Error, {{Level::Warn, kExchange, false}}},
      // Blanks around directives and empty entries are skipped.
      {" info , ,orvex_exchange=Trace ",
       Level::Trace,
       {{Level::Trace, kDiagnostic, true}, {Level::Debug, kCodegen, false}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<LogFilter> filter = LogFilter::parse(c.text);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->min_level(), c.min_level);
    for (const Probe& p : c.probes) {
      EXPECT_EQ(filter->enabled(p.level, p.target), p.passes) << p.target << " " << static_cast<int>(p.level);
    }
  }
}

TEST(LogFilterTest, UnusableTextsAreRejected) {
  // One bad entry spoils the whole text: "info,verbose" is refused, not reduced to "info". Empty
  // entries are tolerated only beside a real directive, so "," alone is refused too.
  const char* const kTexts[] = {
      "",
      "   ",
      ",",
      "verbose",
      "info,verbose",
      "orvex_exchange=loud",
      "=debug",
      "orvex_exchange=",
      "a:b=info",
      "a::=info",
      "::a=info",
      "a b=info",
      "a=b=info",
      "inf\xc3\xb6",
      "\xff",
  };
  for (const char* text : kTexts) EXPECT_FALSE(LogFilter::parse(text).has_value()) << '"' << text << '"';
}

TEST(LogFilterTest, InfoFallbackPassesInfoAndAbove) {
  const LogFilter filter = LogFilter::info();
  EXPECT_EQ(filter.min_level(), Level::Info);
  EXPECT_TRUE(filter.enabled(Level::Info, kOrder));
  EXPECT_TRUE(filter.enabled(Level::Error, kExchange));
  EXPECT_FALSE(filter.enabled(Level::Debug, kExchange));
}

TEST(LogFilterTest, LevelNamesIgnoreCase) {
  EXPECT_EQ(parse_level("Warn"), Level::Warn);
  EXPECT_EQ(parse_level("ERROR"), Level::Error);
  EXPECT_EQ(parse_level("oFf"), Level::Off);
  // Only the case of a name is flexible; longer spellings are not accepted.
  EXPECT_FALSE(parse_level("warning").has_value());
  EXPECT_FALSE(parse_level("").has_value());
}

}  // namespace
}  // namespace orvex::log
