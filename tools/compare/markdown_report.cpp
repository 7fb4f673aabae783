/*
 * Renders the comparison as a Markdown table, a bullet list of phases that were not compared, and
 * the closing summary line. Either of the first two parts is dropped when it has nothing to show.
 * The cell wording comes from the helpers shared with the plain text form, and bold marks longer
 * horizons and slower verdicts.
 */
#include <fmt/format.h>

#include "compare/report.h"

namespace orvex::compare {
namespace {

// Table cells must not contain a bar.
std::string cell(std::string text) {
  // Puts a backslash before a bar, so "a|b" becomes "a\|b" and stays within one column.
  std::string escaped;
  for (char c : text) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
  return escaped;
}

std::string bold_if(bool condition, std::string text) { return condition ? "**" + text + "**" : text; }

}  // namespace

std::string render_markdown(const Comparison& comparison) {
  std::string text;
  if (!comparison.phases.empty()) {
    text +=
        "| snapshot | phase | horizon | gap | improvements | programs | runs | median ms | change | p-value | verdict |\n"
        "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---|\n";
    for (const PhaseComparison& c : comparison.phases) {
      text += fmt::format(
          "| {} | {} | {} | {} | {} | {} | {}/{} | {} | {} | {} | {} |\n", cell(c.snapshot), c.key.phase,
          bold_if(c.horizon == HorizonChange::kLonger, change_cell(c.base.horizon, c.next.horizon, "→")),
          change_cell(c.base.lower_bound_gap, c.next.lower_bound_gap, "→"),
          change_cell(c.base.neighborhood_improvements, c.next.neighborhood_improvements, "→"),
          c.fingerprint_changed ? "changed" : "same", c.base.runs, c.next.runs, median_cell(c, "→"), percent_cell(c),
          p_value_cell(c.test.p_value), bold_if(c.verdict == Verdict::kSlower, to_string(c.verdict)));
    }
  }
  if (!comparison.unmatched.empty()) {
    // The blank line ends the table; without it the next line would be read as another row.
    if (!text.empty()) text += "\n";
    text += "Not compared:\n\n";
    for (const UnmatchedPhase& u : comparison.unmatched) text += "- " + cell(unmatched_line(u)) + "\n";
  }
  if (!text.empty()) text += "\n";
  return text + summary_line(comparison) + "\n";
}

}  // namespace orvex::compare
