// Fuzz target: any bytes given to the snapshot reader give either a snapshot
// or a reader error whose message ends with a line and column; never a crash.
// An accepted snapshot is also validated, which must not crash either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codegen/problem/snapshot_validation.h"
#include "snapshot/snapshot_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto from_string = orvex::snapshot::read_snapshot_from_string(text);
  if (from_string) {
    (void)orvex::codegen::validate_snapshot(*from_string);
  } else {
    check(from_string.error().find(" at line ") != std::string::npos);
  }

  // The file path goes through the 8192-byte buffer; it must agree exactly.
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (size == 0) file = std::tmpfile();
  check(file != nullptr);
  const auto from_file = orvex::snapshot::read_snapshot(file);
  std::fclose(file);
  check(from_file.has_value() == from_string.has_value());
  if (from_file) {
    check(*from_file == *from_string);
  } else {
    check(from_file.error() == from_string.error());
  }
  return 0;
}
