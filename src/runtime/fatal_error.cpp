/*
 * Builds the text shown for a fatal error and for an operating system error number.
 */
#include "runtime/fatal_error.h"

#include <cstring>

#include <fmt/format.h>

namespace orvex::runtime {

std::string render_fatal_error(const FatalError& error) {
  std::string text = fmt::format("Error: {}\n", error.message);
  if (error.causes.empty()) return text;
  // The message line already ends in a newline, so the leading one here produces the blank line
  // before the heading.
  text += "\nCaused by:\n";
  const bool numbered = error.causes.size() >= 2;
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    if (numbered) {
      text += fmt::format("    {}: {}\n", i, error.causes[i]);
    } else {
      text += fmt::format("    {}\n", error.causes[i]);
    }
  }
  return text;
}

std::string os_error_message(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace orvex::runtime
