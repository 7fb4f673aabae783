#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "snapshot/snapshot.h"

namespace orvex::snapshot {

// Reads a snapshot from its JSON form.
//
// The file is one JSON value, read as a stream through an 8192-byte buffer and
// turned into the records as it goes, so memory follows the content, and deep
// nesting cannot exhaust the call stack; nesting deeper than 1,000,000 levels
// is rejected ("nesting deeper than 1000000 levels"). Shape rules:
//  - every record is an object with its keys in any order, or an array of its
//    field values in declaration order of exactly the record's field count;
//  - every key of a record is required ("missing field `words`"), none may
//    appear twice ("duplicate field `phase`"), and unknown keys are ignored at
//    every level whatever their value;
//  - integers are plain JSON integers within the field's unsigned range;
//  - a width is "Word32" or "Paired64", or an object with that name as its
//    only key and null as its value.
// The whole input must be valid JSON in valid UTF-8, ignored values included,
// with nothing but whitespace after the value. Value rules (schema version,
// tile ranges, alignment) belong to the scheduler's `validate_snapshot`.
//
// On error returns a message that ends with " at line L column C" (1-based,
// columns count bytes) naming the offending input: for a misplaced or
// malformed character its own position, for a value of the wrong shape the
// last character of that value (or of the key, or the closing bracket that
// revealed a missing field). An error of the operating system while reading is
// returned as its message alone.
tl::expected<ExchangeScheduleSnapshot, std::string> read_snapshot(std::FILE* file);

// The same from text held in memory.
tl::expected<ExchangeScheduleSnapshot, std::string> read_snapshot_from_string(std::string_view json);

}  // namespace orvex::snapshot
