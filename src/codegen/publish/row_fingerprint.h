#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::codegen {

// Fingerprint of a phase's per-tile programs: SipHash-1-3 with a zero key over
// the program count (u64), then per tile its word count (u64) and its words
// (u32), all little-endian. Identical programs give the same value on every
// machine and in every process.
uint64_t row_fingerprint(const std::vector<std::vector<uint32_t>>& programs);

// A fingerprint as it is printed: 16 lower-case hexadecimal digits.
std::string fingerprint_text(uint64_t fingerprint);

}  // namespace orvex::codegen
