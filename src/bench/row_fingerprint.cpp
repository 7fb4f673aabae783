/*
 * Hashes a list of word programs, in order, into one 64-bit value.
 */
#include "bench/row_fingerprint.h"

#include "codegen/siphash.h"

namespace orvex::bench {

uint64_t row_fingerprint(const std::vector<std::vector<uint32_t>>& programs) {
  codegen::SipHasher13 hasher;
  hasher.write_u64(programs.size());
  for (const std::vector<uint32_t>& program : programs) {
    // The length marks program boundaries: {{1}, {2, 3}} and {{1, 2}, {3}} hash different input.
    hasher.write_u64(program.size());
    for (uint32_t word : program) hasher.write_u32(word);
  }
  return hasher.finish();
}

}  // namespace orvex::bench
