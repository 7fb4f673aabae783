/*
 * Chooses the renderer for the requested format and holds the wording that the text and Markdown
 * tables share. The cell helpers take the arrow as a parameter, because the two tables draw it
 * differently. Keeping the rounding and the summary here makes both tables report the same
 * figures.
 */
#include "compare/report.h"

#include <fmt/format.h>

namespace orvex::compare {

std::string render_report(const Comparison& comparison, OutputFormat format) {
  switch (format) {
    case OutputFormat::kText:
      return render_text(comparison);
    case OutputFormat::kMarkdown:
      return render_markdown(comparison);
    case OutputFormat::kJson:
      return render_json(comparison);
  }
  // Reached just when the value is none of the enumerators, since the cases above all return.
  return render_text(comparison);
}

std::string change_cell(uint64_t base, uint64_t next, const char* arrow) {
  return base == next ? fmt::format("{}", base) : fmt::format("{} {} {}", base, arrow, next);
}

std::string median_cell(const PhaseComparison& c, const char* arrow) {
  return fmt::format("{:.3f} {} {:.3f}", c.base.median_ms, arrow, c.next.median_ms);
}

std::string percent_cell(const PhaseComparison& c) {
  return c.median_change_percent ? fmt::format("{:+.1f}%", *c.median_change_percent) : "n/a";
}

// Three decimals would show 0.0004 as 0.000, which reads as impossible; such values become
// "<0.001", while 0.001 itself is printed.
std::string p_value_cell(double p) { return p < 0.001 ? "<0.001" : fmt::format("{:.3f}", p); }

std::string summary_line(const Comparison& comparison) {
  if (comparison.phases.empty()) return "No phase was compared.";
  std::size_t faster = 0, slower = 0, longer = 0, shorter = 0, changed = 0;
  for (const PhaseComparison& c : comparison.phases) {
    // A comparison adds 1 when true and 0 when false.
    faster += c.verdict == Verdict::kFaster;
    slower += c.verdict == Verdict::kSlower;
    longer += c.horizon == HorizonChange::kLonger;
    shorter += c.horizon == HorizonChange::kShorter;
    changed += c.fingerprint_changed;
  }
  const std::size_t n = comparison.phases.size();
  // The unchanged count is what remains: 10 phases with 2 faster and 1 slower leave 7. It cannot
  // wrap below zero, because a phase has a single verdict.
  return fmt::format(
      "{} {} compared at alpha {}: {} faster, {} slower, {} no significant change; horizons {} longer, {} shorter; "
      "{} with changed programs",
      n, n == 1 ? "phase" : "phases", comparison.alpha, faster, slower, n - faster - slower, longer, shorter, changed);
}

std::string unmatched_line(const UnmatchedPhase& u) {
  return fmt::format("{} phase {}: {} ({})", u.snapshot, u.key.phase, to_string(u.reason), u.file);
}

}  // namespace orvex::compare
