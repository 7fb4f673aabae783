#pragma once

#include "runtime/log_filter.h"
#include "runtime/log_format.h"

namespace orvex::log {

// Everything the installed logger needs to know.
struct LogSettings {
  LogFilter filter = LogFilter::info();
  LogFormat format = LogFormat::Text;
  bool color = true;  // ANSI colours in the text format
};

// Builds the settings from the values of ORVEX_LOG, ORVEX_LOG_FORMAT and
// NO_COLOR (null when a variable is unset). An unusable filter text falls
// back to "info" without a message.
LogSettings log_settings_from(const char* filter, const char* format, const char* no_color);

// Installs a logger with `settings` unless one is installed already. Returns
// whether this call installed it.
bool install_logger(const LogSettings& settings);

}  // namespace orvex::log
