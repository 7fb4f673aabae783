/*
 * Converts command-line text into workload families and word ranges, and checks a complete option
 * set before use. One table serves name lookup in both directions. Parsing a range sees only its
 * own text, while check_snapgen_options applies the range rules again and adds those that span
 * several options, calling paired_word_range to learn whether paired transfers have a usable
 * length. Errors are returned as text, and the first broken rule ends the check.
 */
#include "snapgen/options.h"

#include <limits>

#include <fmt/format.h>

#include "runtime/decimal_option.h"

namespace orvex::snapgen {
namespace {

struct FamilyName {
  WorkloadFamily family;
  std::string_view name;
};

// Both lookups scan this table, so a family without a row here gets an empty name and cannot be
// parsed.
constexpr FamilyName kFamilyNames[] = {
    {WorkloadFamily::AllToAll, "all-to-all"}, {WorkloadFamily::Broadcast, "broadcast"},
    {WorkloadFamily::Reduce, "reduce"},       {WorkloadFamily::Halo, "halo"},
    {WorkloadFamily::Mixed, "mixed"},
};

// A plain unsigned decimal number filling all of `text`, within 32 bits.
std::optional<uint32_t> parse_decimal(std::string_view text) {
  const std::optional<uint64_t> value = runtime::parse_decimal(text, 0, std::numeric_limits<uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace

std::string_view workload_family_name(WorkloadFamily family) {
  for (const FamilyName& f : kFamilyNames) {
    if (f.family == family) return f.name;
  }
  return {};
}

std::optional<WorkloadFamily> parse_workload_family(std::string_view name) {
  for (const FamilyName& f : kFamilyNames) {
    if (f.name == name) return f.family;
  }
  return std::nullopt;
}

tl::expected<WordRange, std::string> parse_word_range(std::string_view text) {
  const auto bad = [&] {
    return tl::unexpected(
        fmt::format("expected MIN:MAX with 1 <= MIN <= MAX <= {}, got \"{}\"", kMaxTransferWords, text));
  };
  const size_t colon = text.find(':');
  // Without a colon, substr(0, npos) is the whole text, so "64" gives min 64 and max reuses it.
  const std::optional<uint32_t> min = parse_decimal(text.substr(0, colon));
  const std::optional<uint32_t> max =
      colon == std::string_view::npos ? min : parse_decimal(text.substr(colon + 1));
  if (!min || !max || *min == 0 || *min > *max || *max > kMaxTransferWords) return bad();
  return WordRange{*min, *max};
}

std::optional<WordRange> paired_word_range(WordRange range) {
  // Rounds the lower end up and the upper end down to even counts: 129:135 becomes 130:134, while
  // 129:129 becomes 130:128 and so yields nothing.
  uint32_t low = std::max(range.min, kMinPairedWords);
  low += low % 2;
  const uint32_t high = range.max - range.max % 2;
  if (low > high) return std::nullopt;
  return WordRange{low, high};
}

tl::expected<void, std::string> check_snapgen_options(const SnapgenOptions& o) {
  if (o.tiles == 0 || o.tiles > kMaxTiles) {
    return tl::unexpected(fmt::format("--tiles must be between 1 and {}, got {}", kMaxTiles, o.tiles));
  }
  if (o.words.min == 0 || o.words.min > o.words.max || o.words.max > kMaxTransferWords) {
    return tl::unexpected(fmt::format("--words expects MIN:MAX with 1 <= MIN <= MAX <= {}, got \"{}:{}\"",
                                      kMaxTransferWords, o.words.min, o.words.max));
  }
  if (o.repeat == 0 || o.repeat > kMaxRepeat) {
    return tl::unexpected(fmt::format("--repeat must be between 1 and {}, got {}", kMaxRepeat, o.repeat));
  }
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and pass.
  if (uint64_t{o.phases} * o.transfers > kMaxTotalTransfers) {
    return tl::unexpected(fmt::format("--phases times --transfers must not exceed {}, got {} x {}",
                                      kMaxTotalTransfers, o.phases, o.transfers));
  }
  if (o.pairs && !paired_word_range(o.words)) {
    return tl::unexpected(fmt::format("--pairs needs an even word count of at least {} within --words {}:{}",
                                      kMinPairedWords, o.words.min, o.words.max));
  }
  return {};
}

}  // namespace orvex::snapgen
