/*
 * Checks the texts of the lowering error, which is built either by its own factories or by
 * wrapping an exchange or storage error. Wrapping must leave the inner display text unchanged, so
 * users see the same message whichever layer reports it, while the debug form of a wrapped
 * exchange error also shows the wrapper's kind.
 */
#include "codegen/error.h"

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

using exchange::ExchangeError;
using exchange::ScheduleRule;

TEST(ExchangeLoweringErrorTest, WrappedFabricErrorsDisplayUnchanged) {
  const ExchangeError inner[] = {
      ExchangeError::validation_budget_exceeded(),
      ExchangeError::tile(7),
      ExchangeError::duplicate_tile(),
      ExchangeError::count(0),
      ExchangeError::receiver_set(),
      ExchangeError::schedule(ScheduleRule::SendControl),
      ExchangeError::plan_offset_range(1, 2),
      ExchangeError::address(16),
      ExchangeError::host_packet(),
  };
  for (const ExchangeError& e : inner) {
    // Copy-initialisation compiles only while this conversion is implicit, which is what lets a
    // function returning a lowering error return an ExchangeError directly.
    ExchangeLoweringError wrapped = e;
    EXPECT_EQ(wrapped.kind(), ExchangeLoweringError::Kind::Exchange);
    EXPECT_EQ(wrapped.message(), e.message());
    // The debug form is where the wrapping shows: the inner debug text is placed inside
    // Exchange(...).
    EXPECT_EQ(wrapped.debug_string(), "Exchange(" + e.debug_string() + ")");
  }
}

TEST(ExchangeLoweringErrorTest, DisplayTexts) {
  struct Case {
    ExchangeLoweringError error;
    const char* display;
  };
  // Payload values must reach the text: 1471 ends the missing-tile message, and the matrix block
  // sizes 4 and 8 print as row_block and column_block. The StorageError rows expect the storage
  // text with no prefix from the wrapper.
  const Case kCases[] = {
      {ExchangeLoweringError::unplaced_shard(), "exchange refers to an unplaced shard"},
      {ExchangeLoweringError::invalid_destination(), "exchange destination is not writable"},
      {ExchangeLoweringError::unaligned_payload(), "exchange payload is not a nonempty whole number of words"},
      {ExchangeLoweringError::size_mismatch(), "exchange source and destination byte counts differ"},
      {ExchangeLoweringError::overflow(), "exchange address arithmetic overflowed"},
      {ExchangeLoweringError::incompatible_repeat_rows(), "structured-repeat exchange rows have incompatible shapes"},
      {ExchangeLoweringError::diagnostic_tile(1471), "exchange diagnostic refers to missing tile 1471"},
      {ExchangeLoweringError::invalid_snapshot("duplicate phase 5"),
       "invalid exchange-schedule snapshot: duplicate phase 5"},
      {ExchangeLoweringError::invariant("x"), "exchange-schedule invariant failed: x"},
      {ExchangeLoweringError(StorageError::wrong_shard()), "view does not refer to the supplied shard"},
      {ExchangeLoweringError(StorageError::amp_block(AmpOrder::TransposedLeft)),
       "AMP TransposedLeft storage dimensions are incompatible with its block shape"},
      {ExchangeLoweringError(StorageError::block_major_block({BlockMajorOrder::Kind::Matrix, 4, 8})),
       "block-major Matrix { row_block: 4, column_block: 8 } storage dimensions are incompatible with its block shape"},
      {ExchangeLoweringError(StorageError::overflow()), "tensor storage size overflowed"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.error.message(), c.display);
  // The debug form quotes the detail and drops the display prefix, so the detail a gives
  // InvalidSnapshot("a").
  EXPECT_EQ(ExchangeLoweringError::invalid_snapshot("a").debug_string(), "InvalidSnapshot(\"a\")");
}

}  // namespace
}  // namespace orvex::codegen
