/*
 * Turns three optional strings into logger settings: only the exact text "json" selects JSON, and
 * only a non-empty third value switches colour off.
 */
#include "runtime/log_settings.h"

#include <cstring>

namespace orvex::log {

LogSettings log_settings_from(const char* filter, const char* format, const char* no_color) {
  LogSettings settings;
  if (filter != nullptr) settings.filter = LogFilter::parse(filter).value_or(LogFilter::info());
  settings.format = (format != nullptr && std::strcmp(format, "json") == 0) ? LogFormat::Json : LogFormat::Text;
  settings.color = !(no_color != nullptr && no_color[0] != '\0');
  return settings;
}

}  // namespace orvex::log
