/*
 * Renders log events as single lines, either readable text or one JSON object, and formats the
 * time stamp that goes into them. The caller formats the time first and hands the result to a line
 * builder. Both builders append to one growing string and share a recursive value writer, which
 * sends string values through the JSON escaper, so a string field is quoted alike in both layouts.
 * The escaper checks UTF-8 by itself, sequence by sequence, before copying anything outside ASCII.
 */
#include "runtime/log_format.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace orvex::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    case Level::Off: break;
  }
  return "";
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF
// included).
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  size_t length = 0;
  // Only the second byte needs a special range. After E0 it starts at A0, since E0 80 80 would be
  // an overlong form; after ED it ends at 9F, since ED A0 80 would encode the surrogate U+D800.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below: a sequence cut off by the end of the text is invalid, and its
  // missing bytes must not be read.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Lists recurse with the same `json` flag, which changes just two things: the list separator and
// how non-finite numbers are written.
void append_value(std::string& out, const FieldValue& value, bool json) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_json_string(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no literal for NaN or infinity.
          if (json && !std::isfinite(v)) {
            out += "null";
          } else {
            fmt::format_to(std::back_inserter(out), "{}", v);
          }
        } else if constexpr (std::is_same_v<T, FieldList>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += json ? "," : ", ";
            append_value(out, v[i], json);
          }
          out += ']';
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value.value);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "";
}

std::string format_timestamp(std::chrono::system_clock::time_point instant) {
  // Rounding down instead of towards zero keeps the fraction non-negative before 1970: -0.25 s
  // becomes second -1 plus 750000 microseconds.
  const auto micros = std::chrono::floor<std::chrono::microseconds>(instant);
  const auto whole = std::chrono::floor<std::chrono::seconds>(micros);
  const std::time_t seconds = static_cast<std::time_t>(whole.time_since_epoch().count());
  const auto fraction = (micros - whole).count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string format_text_line(const LogEvent& event, std::string_view timestamp, bool color) {
  std::string out;
  out.reserve(128);
  const auto styled = [&](std::string_view style, std::string_view text) {
    if (color) out += style;
    out += text;
    if (color) out += kReset;
  };
  styled(kDim, timestamp);
  out += ' ';
  // Padding comes before styling, so the escape bytes don't count towards the five characters:
  // INFO becomes " INFO" with or without colour.
  styled(level_color(event.level), fmt::format("{:>5}", level_name(event.level)));
  out += ' ';
  styled(kDim, fmt::format("{}:", event.target));
  out += ' ';
  out += event.message;
  for (const Field& field : event.fields) {
    out += ' ';
    styled(kItalic, field.name);
    styled(kDim, "=");
    append_value(out, field.value, /*json=*/false);
  }
  return out;
}

std::string format_json_line(const LogEvent& event, std::string_view timestamp) {
  std::string out;
  out.reserve(160);
  out += "{\"timestamp\":";
  append_json_string(out, timestamp);
  out += ",\"level\":";
  append_json_string(out, level_name(event.level));
  // The message is written as the first member, so each later field can put a comma before itself
  // without a special case for the first.
  out += ",\"fields\":{\"message\":";
  append_json_string(out, event.message);
  for (const Field& field : event.fields) {
    out += ',';
    append_json_string(out, field.name);
    out += ':';
    append_value(out, field.value, /*json=*/true);
  }
  out += "},\"target\":";
  append_json_string(out, event.target);
  out += '}';
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // comparisons.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        // Skips just one byte, so decoding resumes at the next one: E2 82 followed by "A" gives
        // two replacement characters and then the "A".
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte);
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace orvex::log
