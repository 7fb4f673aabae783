/*
 * Gathers the facts that describe a benchmark's surroundings by combining the build's constants
 * with queries to the operating system. Each query helper turns its own failure into an empty
 * value or zero, so the collector fills the record without checking for errors.
 */
#include "driver/run_context.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "driver/build_info.h"
#include "driver/command_line.h"
#include "runtime/program_version.h"

namespace orvex::driver {
namespace {

std::string host_name() {
  // The zeroed buffer and the size less one keep a final null byte even if a long name is cut
  // without a terminator.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::optional<std::string> cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (!line.starts_with("model name")) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Skips the padding after the colon; a blank value ends the search, while a line without a
    // colon only moves it on.
    const std::size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start == std::string::npos) return std::nullopt;
    return line.substr(start);
  }
  return std::nullopt;
}

std::size_t online_cpus() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf reports failure as -1, which would become a huge count if converted directly.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<std::array<double, 3>> load_average() {
  std::array<double, 3> load{};
  // Fewer than three samples count as none.
  if (getloadavg(load.data(), 3) != 3) return std::nullopt;
  return load;
}

}  // namespace

std::string format_utc(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so the epoch's 70 and 0 print as 1970-01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

RunContext collect_run_context(std::chrono::system_clock::time_point now) {
  const BuildInfo& build = build_info();
  RunContext context;
  context.tool = kProgramName;
  context.version = std::string(runtime::program_version());
  if (!build.commit.empty()) {
    context.commit = std::string(build.commit);
    context.commit_modified = build.commit_modified;
  }
  context.build_type = build.build_type;
  context.compiler = build.compiler;
  context.host = host_name();
  context.cpu_model = cpu_model();
  context.cpus = online_cpus();
  context.load_average = load_average();
  context.date_utc = format_utc(now);
  return context;
}

}  // namespace orvex::driver
