#pragma once

// A snapshot for tests that need a run to last: two phases on 64 tiles, an
// empty one (id 2) that finishes at once, then a ring of 384 transfers (id 8)
// whose runs take milliseconds each. For tests only.

#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "program_runner.h"

namespace orvex::driver::testing_support {

inline std::string two_phase_snapshot() {
  std::string transfers;
  for (int tile = 0; tile < 64; ++tile) {
    for (int distance = 1; distance <= 6; ++distance) {
      if (!transfers.empty()) transfers += ",\n";
      transfers += fmt::format(
          R"({{"source": {}, "source_addresses": [{}], "destinations": [{{"tile": {}, "address": {}}}], "words": 64, "width": "Word32"}})",
          tile, 0x4000 + distance * 0x400, (tile + distance) % 64, 0x20000 + distance * 0x400);
    }
  }
  const std::string path = temp_path(fmt::format("two_phases_{}.json", ::getpid()));
  write_file(path, fmt::format(R"({{"schema_version": 3, "tile_count": 64, "phases": [
  {{"phase": 2, "transfers": []}},
  {{"phase": 8, "transfers": [{}]}}]}})",
                               transfers));
  return path;
}

}  // namespace orvex::driver::testing_support
