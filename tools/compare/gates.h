#pragma once

#include <optional>
#include <vector>

#include "compare/comparison.h"
#include "runtime/fatal_error.h"

namespace orvex::compare {

// The conditions under which a comparison fails (exit status 1).
struct Gates {
  bool fail_on_longer = false;          // any compared horizon got longer
  std::optional<double> fail_above;     // a significant slowdown whose median change exceeds this percentage
};

// One error per tripped gate, in the order above, each naming the phases
// that tripped it as its causes:
//   "1 phase got a longer horizon (--fail-on-longer)"
//   "2 phases are significantly slower by more than 5% (--fail-above 5)"
// Empty when nothing tripped.
std::vector<runtime::FatalError> tripped_gates(const Comparison& comparison, const Gates& gates);

}  // namespace orvex::compare
