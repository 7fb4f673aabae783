#pragma once

#include <cstddef>
#include <string>

#include "runtime/log.h"
#include "runtime/log_filter.h"
#include "runtime/log_settings.h"

namespace orvex::codegen {

// Installs a JSON logger that lets the INFO events of
// "orvex_codegen::exchange" through (and the orderings' debug events, so that
// their own tests in this process still see theirs). Returns false when
// another logger, installed earlier in the process, hides those events.
inline bool exchange_info_events_enabled() {
  log::LogSettings settings;
  settings.filter = *log::LogFilter::parse("orvex_codegen::exchange=info,orvex_codegen::exchange::order=debug");
  settings.format = log::LogFormat::Json;
  log::install_logger(settings);
  return log::enabled(log::Level::Info, "orvex_codegen::exchange");
}

// Number of times `needle` occurs in `text`, overlapping occurrences included.
inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace orvex::codegen
