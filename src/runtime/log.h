#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Structured log events: a level, a target (the emitting module path such as
// "orvex_codegen::exchange"), a fixed message and named, typed fields.
//
// Events are written to standard output, one line each, interleaved with the
// program's report lines (runtime/stdout_line.h).
//
// Emit with ORVEX_EVENT:
//   ORVEX_EVENT(::orvex::log::Level::Debug, "orvex_exchange", "assembled point-to-point exchange",
//               {"sender_logical", sender}, {"receiver_logical", receiver}, {"count", count});
// An event whose level is below every installed directive costs one integer
// comparison: the fields are neither built nor formatted. Without a call to
// `init_tracing` nothing is installed and every event is dropped that way.
namespace orvex::log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// A field value: signed or unsigned integer, boolean, text, or a list of those.
struct FieldValue;
using FieldList = std::vector<FieldValue>;
struct FieldValue {
  std::variant<int64_t, uint64_t, bool, std::string, double, FieldList> value;

  FieldValue(int64_t v) : value(v) {}          // NOLINT
  FieldValue(int32_t v) : value(int64_t{v}) {} // NOLINT
  FieldValue(uint64_t v) : value(v) {}         // NOLINT
  FieldValue(uint32_t v) : value(uint64_t{v}) {}  // NOLINT
  FieldValue(uint16_t v) : value(uint64_t{v}) {}  // NOLINT
  FieldValue(uint8_t v) : value(uint64_t{v}) {}   // NOLINT
  FieldValue(bool v) : value(v) {}             // NOLINT
  FieldValue(double v) : value(v) {}           // NOLINT
  FieldValue(std::string v) : value(std::move(v)) {}  // NOLINT
  FieldValue(std::string_view v) : value(std::string(v)) {}  // NOLINT
  FieldValue(const char* v) : value(std::string(v)) {}  // NOLINT
  FieldValue(FieldList v) : value(std::move(v)) {}  // NOLINT
};

struct Field {
  std::string_view name;
  FieldValue value;
};

// The lowest level any installed directive lets through; Off when no logger
// is installed. The only thing an event site reads before deciding to build
// its fields.
extern std::atomic<uint8_t> g_min_enabled_level;

inline bool level_may_pass(Level level) {
  return static_cast<uint8_t>(level) >= g_min_enabled_level.load(std::memory_order_relaxed);
}

// True when the installed filter lets an event of this level and target through.
bool enabled(Level level, std::string_view target);

// Formats and writes one event line to standard output, flushed. Requires:
// `enabled(level, target)`.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields);

// Installs the logger described by the environment: the filter directives of
// ORVEX_LOG (see LogFilter; a value that cannot be used gives "info"), the
// JSON line format when ORVEX_LOG_FORMAT is exactly "json" and the text format
// otherwise, and no ANSI colours when NO_COLOR is set and non-empty. The
// program calls it once at start-up, only when ORVEX_LOG is present. A logger
// is installed at most once per process; later calls change nothing.
void init_tracing();

}  // namespace orvex::log

#define ORVEX_EVENT(level, target, message, ...)                                     \
  do {                                                                               \
    if (::orvex::log::level_may_pass(level) && ::orvex::log::enabled(level, target)) \
      ::orvex::log::emit(level, target, message, {__VA_ARGS__});                     \
  } while (0)
