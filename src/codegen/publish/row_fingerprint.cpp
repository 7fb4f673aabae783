/*
 * Reduces a phase's programs to one comparable number and prints it.
 */
#include "codegen/publish/row_fingerprint.h"

#include <fmt/format.h>

#include "runtime/siphash.h"

namespace orvex::codegen {

uint64_t row_fingerprint(const std::vector<std::vector<uint32_t>>& programs) {
  runtime::SipHasher13 hasher;
  hasher.write_u64(programs.size());
  for (const std::vector<uint32_t>& program : programs) {
    // Lengths keep word boundaries distinct: without them {{1},{2}} and {{1,2}} would both hash
    // just 1, 2.
    hasher.write_u64(program.size());
    for (uint32_t word : program) hasher.write_u32(word);
  }
  return hasher.finish();
}

std::string fingerprint_text(uint64_t fingerprint) { return fmt::format("{:016x}", fingerprint); }

}  // namespace orvex::codegen
