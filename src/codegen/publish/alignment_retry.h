#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "codegen/error.h"
#include "exchange/schedule_rule.h"

namespace orvex::codegen {

// The fabric rule whose failure earns a schedule one rebuild with
// incremental instruction-alignment validation.
inline constexpr exchange::ScheduleRule kInstructionAlignmentRule =
    exchange::ScheduleRule::SendpicpInstructionAlignment;

// True when `error` is the fabric's failure of the SENDPICP instruction
// alignment rule; the only failure that is retried.
bool is_alignment_failure(const ExchangeLoweringError& error);

// A retry that the log announces, with the number of transfers scheduled.
struct RetryAnnouncement {
  uint64_t transfers = 0;
};

// The INFO events on "orvex_codegen::exchange" that frame an announced
// retry: "retrying exchange schedule with incremental instruction-alignment
// validation" (`transfers`) before it, "finished incremental
// instruction-alignment validation" (`transfers`, `elapsed_ms`, `success`)
// after it.
void announce_retry_start(const RetryAnnouncement& announcement);
void announce_retry_end(const RetryAnnouncement& announcement, std::chrono::milliseconds elapsed, bool success);

// The alignment retry, the scheduler's one automatic recovery. Returns
// `attempt(false)` unless it fails with the alignment rule; then the result
// is `attempt(true)`, the rebuild with incremental validation, whatever its
// outcome. Any other failure is returned without a retry. With an
// announcement the rebuild is framed by the two events above (the scheduling
// driver's greedy schedule); without one it is silent (the recipe replay).
template <typename Attempt>
auto build_with_alignment_retry(Attempt&& attempt, std::optional<RetryAnnouncement> announcement = std::nullopt)
    -> decltype(attempt(false)) {
  auto first = attempt(false);
  if (first || !is_alignment_failure(first.error())) return first;
  if (!announcement) return attempt(true);
  announce_retry_start(*announcement);
  const auto started = std::chrono::steady_clock::now();
  auto retry = attempt(true);
  announce_retry_end(*announcement,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
                     retry.has_value());
  return retry;
}

}  // namespace orvex::codegen
