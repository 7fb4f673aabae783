#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace orvex::driver {

// Where and with what a benchmark ran, so that two results can be told apart
// later: the tool and its build, the machine and its load, and the time.
struct RunContext {
  std::string tool;                                  // "orvex-tests"
  std::string version;                               // "0.1.0"
  std::optional<std::string> commit;                 // source commit, when the build knew it
  std::optional<bool> commit_modified;               // tracked files differed from the commit
  std::string build_type;                            // "Release", "Debug", ...
  std::string compiler;                              // "g++ 12.2.0"
  std::string host;                                  // host name, empty when unavailable
  std::optional<std::string> cpu_model;              // first "model name" of /proc/cpuinfo
  std::size_t cpus = 0;                              // online processors
  std::optional<std::array<double, 3>> load_average; // 1, 5 and 15 minutes
  std::string date_utc;                              // "2026-12-12T22:26:48Z"
};

// The context of a run starting now. Facts the system cannot tell are left
// empty; nothing here fails.
RunContext collect_run_context(std::chrono::system_clock::time_point now);

// A time in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(std::chrono::system_clock::time_point time);

}  // namespace orvex::driver
