#include "exchange/program_check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "runtime/log.h"

namespace orvex::exchange {
namespace {

using TimedControl = ProgramCheckBuffers::TimedControl;
using OutgoingInterval = ProgramCheckBuffers::OutgoingInterval;

std::string entry_text(const TimedControl& entry) { return fmt::format("({}, {})", entry.first, entry.second); }

std::string optional_entry_text(const std::vector<TimedControl>& list, std::size_t k) {
  return k < list.size() ? fmt::format("Some({})", entry_text(list[k])) : std::string("None");
}

std::string window_text(const std::vector<TimedControl>& list, std::size_t from, std::size_t to) {
  std::string text = "[";
  for (std::size_t i = from; i < std::min(to, list.size()); ++i) {
    if (i > from) text += ", ";
    text += entry_text(list[i]);
  }
  text += "]";
  return text;
}

void log_control_mismatch(std::size_t tile, std::size_t k, const std::vector<TimedControl>& actual,
                          const std::vector<TimedControl>& expected) {
  const std::size_t from = k >= 3 ? k - 3 : 0;
  const std::size_t to = k + 4;
  ORVEX_EVENT(::orvex::log::Level::Debug, "orvex_exchange::diagnostic",
              "encoded incoming controls differ from the phase schedule", {"tile", uint64_t{tile}},
              {"first_mismatch", uint64_t{k}}, {"actual_len", uint64_t{actual.size()}},
              {"expected_len", uint64_t{expected.size()}}, {"actual", optional_entry_text(actual, k)},
              {"expected", optional_entry_text(expected, k)},
              {"actual_window", window_text(actual, from, std::min(to, actual.size()))},
              {"expected_window", window_text(expected, from, to)});
}

}  // namespace

ExchangeResult<PlanProgramDiagnostic> validate_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                                                            std::span<const uint32_t> words) {
  ProgramCheckBuffers buffers;
  if (auto checked = check_tile_program(tile, schedule, words, buffers); !checked) {
    return tl::unexpected(checked.error());
  }
  return std::move(buffers.decoded);
}

ExchangeResult<void> check_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                                        std::span<const uint32_t> words, ProgramCheckBuffers& buffers) {
  if (auto decoded = diagnose_plan_program_into(words, buffers.decoded); !decoded) return decoded;
  const PlanProgramDiagnostic& program = buffers.decoded;
  if (program.horizon != schedule.horizon) return schedule_error(ScheduleRule::EncodedTileHorizonMismatch);

  // What the program does: the controls it sets and the intervals it sends in.
  // An unknown instruction fails the check before anything is compared, so
  // it is looked for on the same pass.
  std::vector<TimedControl>& actual = buffers.actual;
  std::vector<OutgoingInterval>& outgoing = buffers.outgoing;
  actual.clear();
  outgoing.clear();
  actual.reserve(schedule.receives.size());
  outgoing.reserve(program.instructions.size());
  for (const DecodedPlanInstruction& instruction : program.instructions) {
    if (std::holds_alternative<PlanUnknown>(instruction.operation)) {
      return schedule_error(ScheduleRule::UnknownEncodedExchangeInstruction);
    }
    if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
      actual.emplace_back(instruction.end, *control);
    } else if (const auto* send = std::get_if<PlanSend>(&instruction.operation)) {
      for (const IncomingControl& c : send->controls) actual.emplace_back(instruction.start + 1, c);
      // A SENDPICP pair with send control 0 only sets controls.
      if (!(send->send_control && *send->send_control == 0)) {
        outgoing.push_back(OutgoingInterval{instruction.start, instruction.end, send->encoding});
      }
    }
  }

  // What the schedule asks for.
  std::vector<TimedControl>& expected = buffers.expected;
  expected.clear();
  expected.reserve(schedule.receives.size());
  for (const ReceiveEvent& event : schedule.receives) {
    expected.emplace_back(event.cycle, is_xpic_kind(event.kind)
                                           ? IncomingControl{IncomingControlStream::Xpic, event.word & 0x3fffu}
                                           : IncomingControl{IncomingControlStream::Pic, event.word & 0x7ffffu});
  }

  // Both lists come nearly in order (the program's by its cycles, the
  // schedule's by cycle with ties in insertion order); sorting is needed
  // only where they are not.
  if (!std::is_sorted(actual.begin(), actual.end())) std::sort(actual.begin(), actual.end());
  if (!std::is_sorted(expected.begin(), expected.end())) std::sort(expected.begin(), expected.end());
  if (actual != expected) {
    const std::size_t shorter = std::min(actual.size(), expected.size());
    std::size_t k = 0;
    while (k < shorter && actual[k] == expected[k]) ++k;
    log_control_mismatch(tile, k, actual, expected);
    return schedule_error(ScheduleRule::EncodedIncomingControlMismatch);
  }

  // Every message is sent by contiguous sends from its start to its end.
  // The intervals come in program order, so they are ordered by start and do
  // not overlap.
  for (const ScheduledSenderRow& row : schedule.senders) {
    auto first = std::partition_point(outgoing.begin(), outgoing.end(),
                                      [&](const OutgoingInterval& o) { return o.end <= row.start; });
    auto last = first;
    while (last != outgoing.end() && last->start < row.end) ++last;
    if (first == last || first->start != row.start || std::prev(last)->end != row.end) {
      return schedule_error(ScheduleRule::EncodedSenderIntervalMismatch);
    }
    for (auto it = std::next(first); it != last; ++it) {
      if (it->start != std::prev(it)->end) return schedule_error(ScheduleRule::EncodedSenderIntervalMismatch);
    }
  }

  // Nothing is sent outside the messages: each interval lies inside the last
  // message that starts at or before it. Both lists are ordered by start, so
  // one walk along the messages finds them all.
  std::size_t next = 0;  // the first message that starts after the interval
  for (const OutgoingInterval& interval : outgoing) {
    while (next < schedule.senders.size() && schedule.senders[next].start <= interval.start) ++next;
    const bool inside = next > 0 && interval.end <= schedule.senders[next - 1].end;
    if (!inside) return schedule_error(ScheduleRule::UnexpectedEncodedOutgoingInterval);
  }
  return {};
}

}  // namespace orvex::exchange
