#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace orvex::snapgen {

// The traffic pattern a generated snapshot imitates.
enum class WorkloadFamily : uint8_t {
  AllToAll,   // every tile sends point-to-point transfers to distinct other tiles
  Broadcast,  // tiles multicast operands to rows or columns of a tile grid
  Reduce,     // many tiles send partial results to a few reducer tiles
  Halo,       // every tile exchanges with its neighbours at distances 1 and k
  Mixed,      // all of the above plus deliberate memory dependencies and loopbacks
};

// The command-line name of `family` ("all-to-all", "broadcast", ...).
std::string_view workload_family_name(WorkloadFamily family);

// The family named `name`, or nothing for an unknown name.
std::optional<WorkloadFamily> parse_workload_family(std::string_view name);

// Inclusive range of payload lengths in 32-bit words.
struct WordRange {
  uint32_t min = 4;
  uint32_t max = 1024;

  friend bool operator==(const WordRange&, const WordRange&) = default;
};

// Largest word count of one transfer.
inline constexpr uint32_t kMaxTransferWords = 4148;
// Smallest word count of a paired (64-bit) transfer; paired counts are even.
inline constexpr uint32_t kMinPairedWords = 128;
// Largest number of tiles of the device.
inline constexpr uint16_t kMaxTiles = 1472;
// Largest accepted Repeat iteration count.
inline constexpr uint32_t kMaxRepeat = 64;
// Largest number of transfers of one snapshot (phases times transfers per
// phase), which keeps a mistyped option from exhausting memory.
inline constexpr uint64_t kMaxTotalTransfers = uint64_t{1} << 22;

// Parses "MIN:MAX" (or a single "N", meaning N:N) with
// 1 <= MIN <= MAX <= 4148. On error returns a sentence saying what was
// expected and what was given.
tl::expected<WordRange, std::string> parse_word_range(std::string_view text);

// Everything that decides a generated snapshot. The same options give the
// same snapshot, byte for byte.
struct SnapgenOptions {
  WorkloadFamily family = WorkloadFamily::Mixed;
  uint16_t tiles = kMaxTiles;  // logical tiles in use, 1..1472
  uint32_t phases = 1;         // exchange phases, numbered from 0
  uint32_t transfers = 1024;   // transfers per phase
  WordRange words;             // payload lengths, drawn per transfer
  uint32_t repeat = 1;         // Repeat iterations: source addresses per transfer, 1..64
  bool pairs = false;          // let broadcasts reach whole partner pairs, some as Paired64
  uint64_t seed = 0;
};

// Checks the rules that tie option values together (ranges included, so that
// options built in code are held to the same rules as parsed ones). Returns a
// sentence naming the offending option on error.
tl::expected<void, std::string> check_snapgen_options(const SnapgenOptions& options);

// The paired word counts available under `range`: the even counts of at
// least 128 within it, as an inclusive range, or nothing when there are none.
std::optional<WordRange> paired_word_range(WordRange range);

}  // namespace orvex::snapgen
