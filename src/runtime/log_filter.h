#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/log.h"

namespace orvex::log {

// Decides per event, from its level and target, whether it is written.
//
// A filter is a comma-separated list of directives. Each directive is either a
// level ("trace", "debug", "info", "warn", "error", "off"; any letter case),
// which applies to every target, or "target=level", which applies to events
// whose target is that module path or lies below it on `::` boundaries
// ("orvex_codegen::exchange" covers "orvex_codegen::exchange::order" but not
// "orvex_codegen::exchanger"). The most specific matching directive decides;
// among equal ones the later wins. Targets no directive covers are off.
class LogFilter {
 public:
  // Parses `text`. Returns nullopt when any directive is malformed (unknown
  // level, empty or malformed target) or when no directive is given at all, so
  // that the caller can fall back to `info()`. Empty entries ("a,,b") and
  // blanks around a directive are skipped.
  static std::optional<LogFilter> parse(std::string_view text);

  // The fallback filter: every event at INFO and above passes.
  static LogFilter info();

  // True when an event of `level` from `target` passes.
  bool enabled(Level level, std::string_view target) const;

  // The lowest level that any directive lets through; Off when none does.
  // Events below it are rejected without looking at their target.
  Level min_level() const;

 private:
  std::optional<Level> default_level_;                 // from a directive without a target
  std::map<std::string, Level, std::less<>> targets_;  // target prefix -> level
};

// Parses a level name, ignoring letter case; nullopt for anything else.
std::optional<Level> parse_level(std::string_view text);

}  // namespace orvex::log
