/*
 * Turns directive text into an optional default level and a map from target to level, then decides
 * from them whether an event passes. Parsing fills both, with later directives overwriting earlier
 * ones for the same target. The lookup prefers the map and falls back to the default. The minimum
 * level condenses the same data into one threshold, which must not exceed a level the lookup would
 * let through, because event sites drop events below it without a lookup.
 */
#include "runtime/log_filter.h"

#include <algorithm>
#include <cctype>

namespace orvex::log {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool is_target_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// A target is one or more non-empty segments of letters, digits, '_' and '-'
// joined by "::".
bool is_valid_target(std::string_view target) {
  if (target.empty()) return false;
  size_t segment_length = 0;
  for (size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (is_target_char(c)) {
      ++segment_length;
    } else if (c == ':' && i + 1 < target.size() && target[i + 1] == ':' && segment_length > 0) {
      // Resetting the length makes the next segment prove itself non-empty: "a::b" passes, "a::"
      // ends with length 0 and fails, and "a:::b" fails at its third colon.
      segment_length = 0;
      ++i;
    } else {
      return false;
    }
  }
  return segment_length > 0;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  struct Name {
    std::string_view name;
    Level level;
  };
  static constexpr Name kNames[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"error", Level::Error}, {"off", Level::Off},
  };
  for (const Name& n : kNames) {
    if (text.size() == n.name.size() && std::equal(text.begin(), text.end(), n.name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return n.level;
    }
  }
  return std::nullopt;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view directive = trim(text.substr(0, comma));
    if (!directive.empty()) {
      const size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        const std::optional<Level> level = parse_level(directive);
        if (!level) return std::nullopt;
        filter.default_level_ = *level;
      } else {
        const std::string_view target = directive.substr(0, equals);
        // Only the outside of a directive is trimmed, so "a= info" is refused: the level text
        // still has its blank.
        const std::optional<Level> level = parse_level(directive.substr(equals + 1));
        if (!level || !is_valid_target(target)) return std::nullopt;
        filter.targets_.insert_or_assign(std::string(target), *level);
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

LogFilter LogFilter::info() {
  LogFilter filter;
  filter.default_level_ = Level::Info;
  return filter;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  // Look up the target itself, then each shorter prefix ending at a `::`.
  std::optional<Level> decided;
  std::string_view prefix = target;
  while (!decided) {
    if (auto it = targets_.find(prefix); it != targets_.end()) {
      decided = it->second;
      break;
    }
    const size_t separator = prefix.rfind("::");
    if (separator == std::string_view::npos) break;
    // For "a::b::c" the lookups are "a::b::c", "a::b", then "a". Cutting at separators keeps a
    // directive for "a" from covering "ab".
    prefix = prefix.substr(0, separator);
  }
  if (!decided) decided = default_level_;
  // Levels are ordered by severity, so Warn (3) passes an Info (2) directive. Off is excluded
  // explicitly, since 5 >= 5 would otherwise let it through an "off" directive.
  return decided && level != Level::Off && static_cast<uint8_t>(level) >= static_cast<uint8_t>(*decided);
}

Level LogFilter::min_level() const {
  Level lowest = default_level_.value_or(Level::Off);
  // With "warn,a=debug" the result is Debug, so an Info event from "b" clears the threshold and is
  // rejected by the full lookup.
  for (const auto& [target, level] : targets_) lowest = std::min(lowest, level);
  return lowest;
}

}  // namespace orvex::log
