/*
 * Checks the SVG chart by reading the text back: tooltips are parsed into tuples and compared with
 * the activities of the run, and rectangles and labels are counted. Most charts come from the
 * five-tile sample run; two further runs built in place cover very many tiles and no activities at
 * all. The XML checker that these tests depend on is itself tested at the end against good and bad
 * documents.
 */
#include "trace/svg_gantt.h"

#include <regex>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codegen/publish/row_fingerprint.h"
#include "trace_fixture.h"
#include "xml_check.h"

namespace orvex::trace {
namespace {

class SvgGanttTest : public ::testing::Test {
 protected:
  // The subject holds the address of run_, so it must not outlive the fixture. The 3 is the
  // transfer count that the header test reads back.
  TraceSubject subject(TileRange range) const { return {&run_, physical_, range, 3, false}; }

  codegen::ExchangeRunResult run_ = testing::sample_run();
  std::vector<uint16_t> physical_ = testing::q940_physical_ids(5);
};

// (tile, transfer, kind, start, end) read back from the activity tooltips.
std::multiset<std::tuple<uint32_t, uint32_t, std::string, uint32_t, uint32_t>> drawn_activities(
    const std::string& svg) {
  // A multiset keeps duplicates, so an activity drawn twice does not compare equal to one drawn
  // once.
  std::multiset<std::tuple<uint32_t, uint32_t, std::string, uint32_t, uint32_t>> drawn;
  const std::regex rect(R"re(<rect class="activity"[^>]*><title>(\w+) #(\d+) on tile (\d+): cycles (\d+)\.\.(\d+),)re");
  for (std::sregex_iterator it(svg.begin(), svg.end(), rect), end; it != end; ++it) {
    const std::smatch& m = *it;
    // The tooltip names kind, transfer and tile in that order, while the tuple starts with the
    // tile. "PartnerBusy #0 on tile 1: cycles 10..60," becomes (1, 0, PartnerBusy, 10, 60).
    drawn.insert({static_cast<uint32_t>(std::stoul(m[3])), static_cast<uint32_t>(std::stoul(m[2])), m[1],
                  static_cast<uint32_t>(std::stoul(m[4])), static_cast<uint32_t>(std::stoul(m[5]))});
  }
  return drawn;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(SvgGanttTest, IsWellFormedXml) {
  // The full range, a single busy tile, and tile 4, which has no activities in the sample.
  for (const TileRange range : {TileRange{0, 4}, TileRange{2, 2}, TileRange{4, 4}}) {
    const std::string svg = svg_gantt(subject(range));
    EXPECT_EQ(testing::xml_well_formedness_error(svg), "") << svg;
    // Searching backwards from position 0 can only match at the start, so nothing may precede the
    // XML declaration.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find(R"(<svg xmlns="http://www.w3.org/2000/svg")"), std::string::npos);
    // Self-contained: nothing is loaded from elsewhere.
    EXPECT_EQ(svg.find("href"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
  }
}

TEST_F(SvgGanttTest, EveryActivityInRangeIsDrawnExactlyOnce) {
  for (const TileRange range : {TileRange{0, 4}, TileRange{1, 3}, TileRange{4, 4}}) {
    std::multiset<std::tuple<uint32_t, uint32_t, std::string, uint32_t, uint32_t>> expected;
    std::size_t tails = 0;
    for (uint32_t tile = range.first; tile <= range.last; ++tile) {
      for (const codegen::ExchangeActivity& a : run_.phase.activities[tile]) {
        expected.insert({tile, a.transfer, std::string(codegen::to_string(a.kind)), a.start, a.end});
        // The comparison adds 1 when memory stays busy after the activity ends. In the sample this
        // holds for two activities on tile 0, two on tile 2 and one on tile 3, so the full range
        // gives 5 tails.
        tails += a.memory_end > a.end;
      }
    }
    const std::string svg = svg_gantt(subject(range));
    EXPECT_EQ(drawn_activities(svg), expected);
    // The regular expression skips a rectangle whose tooltip it cannot read; this plain count
    // still notices it.
    EXPECT_EQ(count(svg, R"(<rect class="activity")"), expected.size());
    // One tail in the legend besides those of the activities.
    EXPECT_EQ(count(svg, R"(<rect class="tail")"), tails + 1);
  }
}

TEST_F(SvgGanttTest, HeaderNamesThePhaseAndTheFingerprint) {
  const std::string svg = svg_gantt(subject({0, 4}));
  EXPECT_NE(svg.find("exchange phase 17: tiles 0 to 4 of 5, 3 transfers"), std::string::npos);
  EXPECT_NE(svg.find(fmt::format("rowFingerprint {:016x}", codegen::row_fingerprint(run_.phase.programs))),
            std::string::npos);
  // The gap is the horizon minus the lower bound, 120 - 90 = 30; the initial horizon plays no part
  // in it.
  EXPECT_NE(svg.find("horizon 120 cycles (initial 150), endpoint lower bound 90, gap 30"), std::string::npos);
  EXPECT_NE(svg.find(">tile 3 (physical 66)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">horizon 120</text>"), std::string::npos);
  EXPECT_NE(svg.find(">lower bound 90</text>"), std::string::npos);
}

TEST_F(SvgGanttTest, ManyTilesStayReadable) {
  // 600 tiles of one send each: rows shrink to their minimum and only some
  // rows get a label, but every activity is still drawn.
  codegen::ExchangeRunResult run;
  // Has to stay a compile-time constant: the braced range below converts tiles - 1 from int, which
  // would otherwise be a narrowing error.
  const uint16_t tiles = 600;
  run.phase.horizon = 1000;
  run.phase.programs.assign(tiles, {codegen::kInactiveTileProgramWord});
  run.phase.activities.resize(tiles);
  for (uint16_t t = 0; t < tiles; ++t) {
    codegen::ExchangeActivity a;
    a.transfer = t;
    a.start = t;
    a.end = t + 100;
    // Equal to the end, so no tails are added.
    a.memory_end = t + 100;
    run.phase.activities[t].push_back(a);
  }
  const std::vector<uint16_t> physical = testing::q940_physical_ids(tiles);
  const std::string svg = svg_gantt({&run, physical, {0, tiles - 1}, tiles, false});
  EXPECT_EQ(testing::xml_well_formedness_error(svg), "");
  EXPECT_EQ(count(svg, R"(<rect class="activity")"), tiles);
  const std::size_t labels = count(svg, R"(class="label">tile )");
  // Bounds instead of an exact number, so the label spacing can change as long as between 11 and
  // 299 of the 600 rows are labelled.
  EXPECT_GT(labels, 10u);
  EXPECT_LT(labels, tiles / 2u);
  // An exact value: a layout change that alters the height of a 600-row chart has to update it.
  EXPECT_NE(svg.find("height=\"1908\""), std::string::npos) << svg.substr(0, 300);
}

TEST(SvgGanttEmptyTest, PhaseWithoutActivitiesIsStillAChart) {
  // The horizon keeps its default, which the last check expects to be shown as 0, so the chart has
  // to cope with a time axis of no length.
  codegen::ExchangeRunResult run;
  run.phase.programs.assign(3, {codegen::kInactiveTileProgramWord});
  run.phase.activities.resize(3);
  const std::vector<uint16_t> physical = testing::q940_physical_ids(3);
  const std::string svg = svg_gantt({&run, physical, {0, 2}, 0, false});
  EXPECT_EQ(testing::xml_well_formedness_error(svg), "");
  EXPECT_EQ(count(svg, R"(<rect class="activity")"), 0u);
  EXPECT_NE(svg.find(">tile 2 (physical 64)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">horizon 0</text>"), std::string::npos);
}

TEST(XmlEscapeTest, ReplacesTheFiveSpecialCharacters) {
  // The ampersands that the replacements introduce must not be escaped again, or "&lt;" would turn
  // into "&amp;lt;".
  EXPECT_EQ(xml_escape(R"(a<b>&"c'd)"), "a&lt;b&gt;&amp;&quot;c&apos;d");
  EXPECT_EQ(xml_escape("plain 123"), "plain 123");
}

// The other tests take an empty message as proof of well-formed output, so the checker has to be
// shown to reject bad input. Each bad case breaks one rule, such as nesting, attribute quoting,
// entities or the single root.
TEST(XmlCheckTest, RejectsMalformedDocuments) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case kCases[] = {
      {R"(<svg a="1"><g/><text>x &amp; y</text></svg>)", true},
      {R"(<?xml version="1.0"?><svg/>)", true},
      {R"(<svg><g></svg>)", false},
      {R"(<svg></g></svg>)", false},
      {R"(<svg a=1/>)", false},
      {R"(<svg a="1" a="2"/>)", false},
      {R"(<svg>a & b</svg>)", false},
      {R"(<svg>a &nbsp; b</svg>)", false},
      {R"(<svg a="<"/>)", false},
      {R"(<svg/><svg/>)", false},
      {R"(text<svg/>)", false},
      {R"(<svg>)", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(testing::xml_well_formedness_error(c.text).empty(), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace orvex::trace
