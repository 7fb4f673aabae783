/*
 * Renders the comparison as a table aligned with spaces, followed by the phases that were not
 * compared and the summary line. The cells are first built as strings, then the widest one in each
 * column sets its width, and after that the lines are put together.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "compare/report.h"

namespace orvex::compare {
namespace {

constexpr std::size_t kColumns = 11;
using Row = std::array<std::string, kColumns>;

// The titles must stay in the same order as the cells in row_of. A constant cannot keep heap
// memory, so each title also has to fit in the string's internal buffer.
constexpr Row kHeader = {"snapshot", "phase", "horizon", "gap",     "improvements", "programs",
                         "runs",     "median ms", "change", "p-value", "verdict"};

Row row_of(const PhaseComparison& c) {
  return {c.snapshot,
          fmt::format("{}", c.key.phase),
          change_cell(c.base.horizon, c.next.horizon, "->"),
          change_cell(c.base.lower_bound_gap, c.next.lower_bound_gap, "->"),
          change_cell(c.base.neighborhood_improvements, c.next.neighborhood_improvements, "->"),
          c.fingerprint_changed ? "changed" : "same",
          fmt::format("{}/{}", c.base.runs, c.next.runs),
          median_cell(c, "->"),
          percent_cell(c),
          p_value_cell(c.test.p_value),
          to_string(c.verdict)};
}

}  // namespace

std::string render_text(const Comparison& comparison) {
  // The header is measured as a row too, so a column is at least as wide as its title.
  std::vector<Row> rows = {kHeader};
  for (const PhaseComparison& c : comparison.phases) rows.push_back(row_of(c));
  std::array<std::size_t, kColumns> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  if (!comparison.phases.empty()) {
    for (const Row& row : rows) {
      std::string line;
      for (std::size_t i = 0; i < kColumns; ++i) {
        // The width is taken from the argument after the cell: "3" in a column of width 5 gets
        // four spaces, then the two separating ones. The last column is not padded, which avoids
        // trailing spaces.
        line += i + 1 == kColumns ? row[i] : fmt::format("{:<{}}  ", row[i], widths[i]);
      }
      text += line + "\n";
    }
  }
  if (!comparison.unmatched.empty()) {
    if (!text.empty()) text += "\n";
    text += "Not compared:\n";
    for (const UnmatchedPhase& u : comparison.unmatched) text += "  " + unmatched_line(u) + "\n";
  }
  if (!text.empty()) text += "\n";
  return text + summary_line(comparison) + "\n";
}

}  // namespace orvex::compare
