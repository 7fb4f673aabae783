/*
 * Renders storage and scheduling errors as text in two forms. message() gives a readable sentence,
 * while debug_string() gives the variant name with its payload. The debug form also has a second
 * role: operator== of ExchangeLoweringError compares these strings, so changing them can change
 * which errors count as equal. Both forms switch on kind_ and read only the payload belonging to
 * that kind, since the other members keep their defaults.
 */
#include "codegen/error.h"

namespace orvex::codegen {
namespace {

// The switches in this file have no default, so a compiler with switch warnings enabled can point
// out an enumerator added without a case. The return after each switch covers a value outside the
// enumeration.
const char* amp_order_name(AmpOrder role) {
  switch (role) {
    case AmpOrder::Left: return "Left";
    case AmpOrder::TransposedLeft: return "TransposedLeft";
    case AmpOrder::TransposedRight: return "TransposedRight";
    case AmpOrder::Output: return "Output";
    case AmpOrder::TransposedOutput: return "TransposedOutput";
  }
  return "";
}

// Doubled braces are fmt's escape for literal ones: a Matrix order with blocks 4 and 16 gives
// "Matrix { row_block: 4, column_block: 16 }".
std::string block_major_debug(const BlockMajorOrder& order) {
  return fmt::format("{} {{ row_block: {}, column_block: {} }}",
                     order.kind == BlockMajorOrder::Kind::Matrix ? "Matrix" : "TransposedMatrix",
                     order.row_block, order.column_block);
}

}  // namespace

std::string StorageError::message() const {
  switch (kind_) {
    case Kind::WrongShard: return "view does not refer to the supplied shard";
    case Kind::InvalidView: return "view extents are not a valid subset of the shard";
    case Kind::MatrixRank: return "matrix storage requires a tensor of rank at least two";
    case Kind::AmpBlock:
      return fmt::format("AMP {} storage dimensions are incompatible with its block shape", amp_order_name(role_));
    case Kind::BlockMajorBlock:
      return fmt::format("block-major {} storage dimensions are incompatible with its block shape",
                         block_major_debug(order_));
    case Kind::Overflow: return "tensor storage size overflowed";
  }
  return {};
}

std::string StorageError::debug_string() const {
  switch (kind_) {
    case Kind::WrongShard: return "WrongShard";
    case Kind::InvalidView: return "InvalidView";
    case Kind::MatrixRank: return "MatrixRank";
    case Kind::AmpBlock: return fmt::format("AmpBlock {{ role: {} }}", amp_order_name(role_));
    case Kind::BlockMajorBlock: return fmt::format("BlockMajorBlock {{ order: {} }}", block_major_debug(order_));
    case Kind::Overflow: return "Overflow";
  }
  return {};
}

std::string ExchangeLoweringError::message() const {
  switch (kind_) {
    case Kind::Exchange: return exchange_.message();
    case Kind::Storage: return storage_.message();
    case Kind::UnplacedShard: return "exchange refers to an unplaced shard";
    case Kind::InvalidDestination: return "exchange destination is not writable";
    case Kind::UnalignedPayload: return "exchange payload is not a nonempty whole number of words";
    case Kind::SizeMismatch: return "exchange source and destination byte counts differ";
    case Kind::Overflow: return "exchange address arithmetic overflowed";
    case Kind::IncompatibleRepeatRows: return "structured-repeat exchange rows have incompatible shapes";
    case Kind::DiagnosticTile: return fmt::format("exchange diagnostic refers to missing tile {}", tile_);
    case Kind::InvalidSnapshot: return fmt::format("invalid exchange-schedule snapshot: {}", text_);
    case Kind::Invariant: return fmt::format("exchange-schedule invariant failed: {}", text_);
  }
  return {};
}

std::string ExchangeLoweringError::debug_string() const {
  switch (kind_) {
    case Kind::Exchange: return fmt::format("Exchange({})", exchange_.debug_string());
    // The wrapper name keeps errors of different layers unequal: a storage overflow gives
    // Storage(Overflow), the scheduler's own gives Overflow.
    case Kind::Storage: return fmt::format("Storage({})", storage_.debug_string());
    case Kind::UnplacedShard: return "UnplacedShard";
    case Kind::InvalidDestination: return "InvalidDestination";
    case Kind::UnalignedPayload: return "UnalignedPayload";
    case Kind::SizeMismatch: return "SizeMismatch";
    case Kind::Overflow: return "Overflow";
    case Kind::IncompatibleRepeatRows: return "IncompatibleRepeatRows";
    // The tile must appear here, or errors for tiles 3 and 4 would compare equal.
    case Kind::DiagnosticTile: return fmt::format("DiagnosticTile({})", tile_);
    // The {:?} format quotes the text and escapes control characters, so a line break inside it
    // does not split the output.
    case Kind::InvalidSnapshot: return fmt::format("InvalidSnapshot({:?})", text_);
    case Kind::Invariant: return fmt::format("Invariant({:?})", text_);
  }
  return {};
}

}  // namespace orvex::codegen
