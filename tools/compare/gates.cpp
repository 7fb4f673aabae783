/*
 * Turns a finished comparison into the errors that make it fail. The enabled gates walk the
 * compared phases independently, gather a cause line for a phase that trips them, and add an error
 * when they gathered something. One phase can therefore appear under both gates, while phases that
 * could not be matched are not considered.
 */
#include "compare/gates.h"

#include <fmt/format.h>

namespace orvex::compare {
namespace {

std::string phases(std::size_t n) { return n == 1 ? "1 phase" : fmt::format("{} phases", n); }

}  // namespace

std::vector<runtime::FatalError> tripped_gates(const Comparison& comparison, const Gates& gates) {
  std::vector<runtime::FatalError> errors;
  if (gates.fail_on_longer) {
    std::vector<std::string> longer;
    for (const PhaseComparison& c : comparison.phases) {
      if (c.horizon != HorizonChange::kLonger) continue;
      longer.push_back(fmt::format("{} phase {}: horizon {} -> {} cycles", c.snapshot, c.key.phase, c.base.horizon,
                                   c.next.horizon));
    }
    if (!longer.empty()) {
      // std::move is just a cast here. The vector is emptied inside emplace_back, after the
      // message has read longer.size().
      errors.emplace_back(fmt::format("{} got a longer horizon (--fail-on-longer)", phases(longer.size())),
                          std::move(longer));
    }
  }
  if (gates.fail_above) {
    std::vector<std::string> slower;
    for (const PhaseComparison& c : comparison.phases) {
      // The verdict and the limit must both be met: with a limit of 5, a slower phase at +5.0%
      // passes and one at +5.1% is reported.
      if (c.verdict != Verdict::kSlower) continue;
      // A zero BASE median has no percentage; any significant slowdown from it exceeds every threshold.
      if (c.median_change_percent && *c.median_change_percent <= *gates.fail_above) continue;
      slower.push_back(fmt::format("{} phase {}: median {:.3f} -> {:.3f} ms ({}), p = {:.3g}", c.snapshot, c.key.phase,
                                   c.base.median_ms, c.next.median_ms,
                                   c.median_change_percent ? fmt::format("{:+.1f}%", *c.median_change_percent) : "n/a",
                                   c.test.p_value));
    }
    if (!slower.empty()) {
      errors.emplace_back(fmt::format("{} {} significantly slower by more than {}% (--fail-above {})",
                                      phases(slower.size()), slower.size() == 1 ? "is" : "are", *gates.fail_above,
                                      *gates.fail_above),
                          std::move(slower));
    }
  }
  return errors;
}

}  // namespace orvex::compare
