#pragma once

#include <string>

#include "compare/comparison.h"

namespace orvex::compare {

// The forms a comparison can be printed in.
enum class OutputFormat {
  kText,      // an aligned table for a terminal
  kMarkdown,  // a table for a pull-request comment
  kJson,      // for programs
};

// The comparison in `format`, ending with a line break: the compared phases,
// then every phase that was not compared with the reason, then a summary.
std::string render_report(const Comparison& comparison, OutputFormat format);

std::string render_text(const Comparison& comparison);
std::string render_markdown(const Comparison& comparison);
std::string render_json(const Comparison& comparison);

// Shared wording of the text and Markdown forms.

// "5856" when equal, else "5856 -> 5840" (`arrow` between).
std::string change_cell(uint64_t base, uint64_t next, const char* arrow);
// Milliseconds with three decimals: "0.206 -> 0.198".
std::string median_cell(const PhaseComparison& c, const char* arrow);
// "+3.9%", "-0.2%", or "n/a" without a BASE median.
std::string percent_cell(const PhaseComparison& c);
// "0.421", "<0.001".
std::string p_value_cell(double p);
// "N phases compared at alpha A: ..." with the counts of verdicts and horizon changes.
std::string summary_line(const Comparison& comparison);
// "small.json phase 3: only in BASE (base/run1.json)".
std::string unmatched_line(const UnmatchedPhase& u);

}  // namespace orvex::compare
