/*
 * Holds the process-wide logger and carries events that pass its filter to standard output.
 * Installing publishes a settings object through an atomic pointer and then sets the level
 * threshold that event sites read first. The filter check and the writer each load that pointer
 * themselves, so reading the settings needs no lock.
 */
#include "runtime/log.h"

#include <chrono>
#include <cstdlib>
#include <span>

#include "runtime/log_format.h"
#include "runtime/log_settings.h"
#include "runtime/stdout_line.h"

namespace orvex::log {
namespace {

// The installed logger; null until `install_logger` succeeds, then fixed for
// the rest of the process (it is never freed).
std::atomic<const LogSettings*> g_logger{nullptr};

}  // namespace

std::atomic<uint8_t> g_min_enabled_level{static_cast<uint8_t>(Level::Off)};

bool enabled(Level level, std::string_view target) {
  const LogSettings* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const LogSettings* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  const LogEvent event{level, target, message, std::span<const Field>(fields.begin(), fields.size())};
  const std::string timestamp = format_timestamp(std::chrono::system_clock::now());
  write_stdout_line(logger->format == LogFormat::Json ? format_json_line(event, timestamp)
                                                      : format_text_line(event, timestamp, logger->color));
}

bool install_logger(const LogSettings& settings) {
  auto* logger = new LogSettings(settings);
  const LogSettings* expected = nullptr;
  // Of several racing callers, one swaps its pointer in over null; the others delete their own
  // copy, which no other thread has seen.
  if (!g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
    delete logger;
    return false;
  }
  // Stored after the pointer is published: a thread that still reads Off merely drops its event in
  // between.
  g_min_enabled_level.store(static_cast<uint8_t>(logger->filter.min_level()), std::memory_order_release);
  return true;
}

void init_tracing() {
  install_logger(log_settings_from(std::getenv("ORVEX_LOG"), std::getenv("ORVEX_LOG_FORMAT"), std::getenv("NO_COLOR")));
}

}  // namespace orvex::log
