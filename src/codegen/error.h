#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "exchange/error.h"

namespace orvex::codegen {

// Role of an AMP operand whose storage shape is rejected.
enum class AmpOrder : uint8_t { Left, TransposedLeft, TransposedRight, Output, TransposedOutput };

// Block-major layout whose storage shape is rejected.
struct BlockMajorOrder {
  enum class Kind : uint8_t { Matrix, TransposedMatrix };
  Kind kind = Kind::Matrix;
  uint64_t row_block = 0;
  uint64_t column_block = 0;
};

// Error of the tensor-storage layer. The scheduler only carries it.
class StorageError {
 public:
  enum class Kind : uint8_t { WrongShard, InvalidView, MatrixRank, AmpBlock, BlockMajorBlock, Overflow };

  static StorageError wrong_shard() { return StorageError(Kind::WrongShard); }
  static StorageError invalid_view() { return StorageError(Kind::InvalidView); }
  static StorageError matrix_rank() { return StorageError(Kind::MatrixRank); }
  static StorageError amp_block(AmpOrder role) {
    StorageError e(Kind::AmpBlock);
    e.role_ = role;
    return e;
  }
  static StorageError block_major_block(BlockMajorOrder order) {
    StorageError e(Kind::BlockMajorBlock);
    e.order_ = order;
    return e;
  }
  static StorageError overflow() { return StorageError(Kind::Overflow); }

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string debug_string() const;

 private:
  explicit StorageError(Kind kind) : kind_(kind) {}
  Kind kind_;
  AmpOrder role_ = AmpOrder::Left;
  BlockMajorOrder order_;
};

// The one error type of the scheduler library. Fabric errors are carried
// unchanged in `Exchange` and display exactly as they do on their own. No
// variant reports a cause.
class ExchangeLoweringError {
 public:
  enum class Kind : uint8_t {
    Exchange,
    Storage,
    UnplacedShard,
    InvalidDestination,
    UnalignedPayload,
    SizeMismatch,
    Overflow,
    IncompatibleRepeatRows,
    DiagnosticTile,
    InvalidSnapshot,
    Invariant,
  };

  // Implicit on purpose: a fabric error converts into the scheduler's error
  // unchanged wherever the scheduler passes one on.
  ExchangeLoweringError(exchange::ExchangeError e)  // NOLINT(google-explicit-constructor)
      : kind_(Kind::Exchange), exchange_(e) {}
  explicit ExchangeLoweringError(StorageError e) : kind_(Kind::Storage), storage_(e) {}

  static ExchangeLoweringError unplaced_shard() { return ExchangeLoweringError(Kind::UnplacedShard); }
  static ExchangeLoweringError invalid_destination() { return ExchangeLoweringError(Kind::InvalidDestination); }
  static ExchangeLoweringError unaligned_payload() { return ExchangeLoweringError(Kind::UnalignedPayload); }
  static ExchangeLoweringError size_mismatch() { return ExchangeLoweringError(Kind::SizeMismatch); }
  static ExchangeLoweringError overflow() { return ExchangeLoweringError(Kind::Overflow); }
  static ExchangeLoweringError incompatible_repeat_rows() {
    return ExchangeLoweringError(Kind::IncompatibleRepeatRows);
  }
  static ExchangeLoweringError diagnostic_tile(uint16_t tile) {
    ExchangeLoweringError e(Kind::DiagnosticTile);
    e.tile_ = tile;
    return e;
  }
  static ExchangeLoweringError invalid_snapshot(std::string text) {
    ExchangeLoweringError e(Kind::InvalidSnapshot);
    e.text_ = std::move(text);
    return e;
  }
  static ExchangeLoweringError invariant(std::string text) {
    ExchangeLoweringError e(Kind::Invariant);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind() const { return kind_; }
  // The wrapped fabric error; requires kind() == Exchange.
  const exchange::ExchangeError& exchange_error() const { return exchange_; }
  // The sentence of `InvalidSnapshot` / `Invariant`.
  const std::string& text() const { return text_; }
  uint16_t tile() const { return tile_; }

  // True when this wraps the failure of this fabric rule.
  bool is_exchange_schedule(exchange::ScheduleRule rule) const {
    return kind_ == Kind::Exchange && exchange_.is_schedule(rule);
  }

  std::string message() const;
  std::string debug_string() const;

  friend bool operator==(const ExchangeLoweringError& a, const ExchangeLoweringError& b) {
    return a.debug_string() == b.debug_string();
  }

 private:
  explicit ExchangeLoweringError(Kind kind) : kind_(kind) {}

  Kind kind_;
  exchange::ExchangeError exchange_ = exchange::ExchangeError::host_packet();
  StorageError storage_ = StorageError::overflow();
  std::string text_;
  uint16_t tile_ = 0;
};

template <typename T>
using LoweringResult = tl::expected<T, ExchangeLoweringError>;

inline tl::unexpected<ExchangeLoweringError> invalid_snapshot(std::string text) {
  return tl::unexpected(ExchangeLoweringError::invalid_snapshot(std::move(text)));
}
inline tl::unexpected<ExchangeLoweringError> invariant_error(std::string text) {
  return tl::unexpected(ExchangeLoweringError::invariant(std::move(text)));
}

}  // namespace orvex::codegen

template <>
struct fmt::formatter<orvex::codegen::ExchangeLoweringError> : fmt::formatter<std::string_view> {
  auto format(const orvex::codegen::ExchangeLoweringError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
