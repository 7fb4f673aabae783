#pragma once

#include <cassert>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "exchange/schedule_rule.h"

namespace orvex::exchange {

// The one error type of the fabric library. Small and cheap to copy: no
// variant owns heap memory. Rule failures go through `Schedule`, which carries
// the `ScheduleRule` that was broken: callers decide on the rule, and the
// reason text printed for it is rendered from the rule. The error reports no
// cause.
class ExchangeError {
 public:
  enum class Kind : uint8_t {
    ValidationBudgetExceeded,
    Tile,
    DuplicateTile,
    Count,
    ReceiverSet,
    Schedule,
    PlanOffsetRange,
    Address,
    HostPacket,
  };

  // The upper bound of a single exchange's word count, printed by `Count`.
  static constexpr uint32_t kMaxExchangeCount = 4148;

  static ExchangeError validation_budget_exceeded() { return ExchangeError(Kind::ValidationBudgetExceeded); }
  static ExchangeError tile(uint16_t logical) { return ExchangeError(Kind::Tile, logical); }
  static ExchangeError duplicate_tile() { return ExchangeError(Kind::DuplicateTile); }
  static ExchangeError count(uint32_t words) { return ExchangeError(Kind::Count, words); }
  static ExchangeError receiver_set() { return ExchangeError(Kind::ReceiverSet); }
  static ExchangeError schedule(ScheduleRule rule) {
    ExchangeError e(Kind::Schedule);
    e.rule_ = rule;
    return e;
  }
  static ExchangeError plan_offset_range(uint32_t cycles, uint32_t maximum) {
    ExchangeError e(Kind::PlanOffsetRange, cycles);
    e.maximum_ = maximum;
    return e;
  }
  static ExchangeError address(uint32_t address) { return ExchangeError(Kind::Address, address); }
  static ExchangeError host_packet() { return ExchangeError(Kind::HostPacket); }

  Kind kind() const { return kind_; }
  // Payload of `Tile`, `Count`, `Address`, and `cycles` of `PlanOffsetRange`.
  uint32_t value() const { return value_; }
  uint32_t maximum() const { return maximum_; }
  // The broken rule of `Schedule`. Requires: kind() == Kind::Schedule.
  ScheduleRule rule() const {
    assert(kind_ == Kind::Schedule);
    return rule_;
  }

  // True for `Schedule` with this rule.
  bool is_schedule(ScheduleRule rule) const { return kind_ == Kind::Schedule && rule_ == rule; }

  // The display text.
  std::string message() const;
  // The structural debugging form, e.g. `Count(5)` or `Schedule("send control")`
  // (the rule's reason text, quoted).
  std::string debug_string() const;

  // Only `Schedule` sets the rule, so equal variants with equal payloads
  // compare equal.
  friend bool operator==(const ExchangeError&, const ExchangeError&) = default;

 private:
  explicit ExchangeError(Kind kind, uint32_t value = 0) : kind_(kind), value_(value) {}

  Kind kind_;
  ScheduleRule rule_{};
  uint32_t value_ = 0;
  uint32_t maximum_ = 0;
};

template <typename T>
using ExchangeResult = tl::expected<T, ExchangeError>;

// Shorthand for returning a rule failure:
// `return schedule_error(ScheduleRule::SendControl);`
inline tl::unexpected<ExchangeError> schedule_error(ScheduleRule rule) {
  return tl::unexpected(ExchangeError::schedule(rule));
}

}  // namespace orvex::exchange

template <>
struct fmt::formatter<orvex::exchange::ExchangeError> : fmt::formatter<std::string_view> {
  auto format(const orvex::exchange::ExchangeError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
