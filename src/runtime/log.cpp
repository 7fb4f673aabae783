#include "runtime/log.h"

namespace orvex::log {

std::atomic<uint8_t> g_min_enabled_level{static_cast<uint8_t>(Level::Off)};

bool enabled(Level, std::string_view) { return false; }

void emit(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}

}  // namespace orvex::log
