/*
 * Supplies the test that decides whether a failed first attempt is rebuilt, and the log events
 * around an announced rebuild.
 */
#include "codegen/publish/alignment_retry.h"

#include "runtime/log.h"

namespace orvex::codegen {
namespace {

constexpr const char* kTarget = "orvex_codegen::exchange";

}  // namespace

bool is_alignment_failure(const ExchangeLoweringError& error) {
  return error.is_exchange_schedule(kInstructionAlignmentRule);
}

void announce_retry_start(const RetryAnnouncement& announcement) {
  ORVEX_EVENT(log::Level::Info, kTarget, "retrying exchange schedule with incremental instruction-alignment validation",
              {"transfers", announcement.transfers});
}

// Called whatever the rebuild's outcome, so a start event is also closed on failure. Milliseconds
// arrive truncated: 1.9 ms is logged as 1.
void announce_retry_end(const RetryAnnouncement& announcement, std::chrono::milliseconds elapsed, bool success) {
  ORVEX_EVENT(log::Level::Info, kTarget, "finished incremental instruction-alignment validation",
              {"transfers", announcement.transfers}, {"elapsed_ms", static_cast<uint64_t>(elapsed.count())},
              {"success", success});
}

}  // namespace orvex::codegen
