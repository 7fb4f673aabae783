#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "runtime/log.h"

namespace orvex::log {

// How an event line is laid out.
enum class LogFormat : uint8_t { Text, Json };

// One event as handed to a formatter.
struct LogEvent {
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

// The level's upper-case name ("TRACE", "DEBUG", "INFO", "WARN", "ERROR",
// "OFF").
std::string_view level_name(Level level);

// The wall-clock instant as RFC 3339 in UTC with microseconds, for example
// "2026-12-11T14:58:16.123456Z".
std::string format_timestamp(std::chrono::system_clock::time_point instant);

// Text line, without line break: time stamp, level right-aligned in five
// characters, "target:", the message, then the fields as name=value separated
// by spaces. Texts are quoted and escaped so that a line never breaks. With
// `color`, the level, the target and the field names carry ANSI colours.
std::string format_text_line(const LogEvent& event, std::string_view timestamp, bool color);

// JSON line, without line break: one object with "timestamp", "level",
// "fields" (holding "message" first, then the fields in order) and "target".
// The result is always valid JSON: texts are escaped, bytes that are not valid
// UTF-8 become U+FFFD, and non-finite numbers become null.
std::string format_json_line(const LogEvent& event, std::string_view timestamp);

// Appends `text` as a quoted JSON string literal (see format_json_line).
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvex::log
