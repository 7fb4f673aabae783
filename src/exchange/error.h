#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace orvex::exchange {

// The one error type of the fabric library. Small and cheap to copy: no
// variant owns heap memory. Rule failures go through `Schedule`, whose reason
// is always a string literal, so two errors with the same reason compare equal
// and callers may compare the reason text exactly. The error reports no cause.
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
  // Requires: `reason` is a string literal (static lifetime).
  static ExchangeError schedule(const char* reason) {
    ExchangeError e(Kind::Schedule);
    e.reason_ = reason;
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
  // Reason of `Schedule`; empty for every other variant.
  std::string_view reason() const { return reason_ ? std::string_view(reason_) : std::string_view(); }

  // True for `Schedule` with exactly this reason text.
  bool is_schedule(std::string_view reason) const { return kind_ == Kind::Schedule && this->reason() == reason; }

  // The display text.
  std::string message() const;
  // The structural debugging form, e.g. `Count(5)` or `Schedule("send control")`.
  std::string debug_string() const;

  friend bool operator==(const ExchangeError& a, const ExchangeError& b) {
    return a.kind_ == b.kind_ && a.value_ == b.value_ && a.maximum_ == b.maximum_ && a.reason() == b.reason();
  }

 private:
  explicit ExchangeError(Kind kind, uint32_t value = 0) : kind_(kind), value_(value) {}

  Kind kind_;
  uint32_t value_ = 0;
  uint32_t maximum_ = 0;
  const char* reason_ = nullptr;
};

template <typename T>
using ExchangeResult = tl::expected<T, ExchangeError>;

// Shorthand for returning a rule failure: `return schedule_error("send control");`
inline tl::unexpected<ExchangeError> schedule_error(const char* reason) {
  return tl::unexpected(ExchangeError::schedule(reason));
}

}  // namespace orvex::exchange

template <>
struct fmt::formatter<orvex::exchange::ExchangeError> : fmt::formatter<std::string_view> {
  auto format(const orvex::exchange::ExchangeError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
