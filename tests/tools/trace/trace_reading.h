#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "codegen/publish/physical_phase.h"
#include "trace/tile_range.h"

namespace orvex::trace::testing {

// Reads a written trace back with the project's JSON library and collects
// what it draws, checking on the way that every slice sits on a named tile
// track and is named after its category and transfer.
// (tile, transfer, kind, start, end): what identifies a drawn activity.
using ActivityKey = std::tuple<uint32_t, uint32_t, std::string, uint32_t, uint32_t>;

struct ParsedTrace {
  rapidjson::Document document;
  std::map<unsigned, uint32_t> tile_of_tid;  // from the thread names
  std::map<unsigned, std::string> thread_names;
  std::multiset<ActivityKey> activities;
  std::multiset<ActivityKey> tails;  // (tile, transfer, activity kind, end, memory end)
  std::map<unsigned, std::vector<std::pair<uint32_t, uint32_t>>> slices_of_tid;  // every X event's interval
};

inline ParsedTrace parse_trace(const std::string& json) {
  ParsedTrace t;
  t.document.Parse(json.c_str(), json.size());
  EXPECT_FALSE(t.document.HasParseError()) << "offset " << t.document.GetErrorOffset();
  if (t.document.HasParseError()) return t;
  const rapidjson::Value& events = t.document["traceEvents"];
  for (const rapidjson::Value& e : events.GetArray()) {
    if (std::string(e["ph"].GetString()) == "M" && std::string(e["name"].GetString()) == "thread_name") {
      const std::string name = e["args"]["name"].GetString();
      unsigned tile = 0;
      EXPECT_EQ(std::sscanf(name.c_str(), "tile %u (physical", &tile), 1) << name;
      t.tile_of_tid[e["tid"].GetUint()] = tile;
      t.thread_names[e["tid"].GetUint()] = name;
    }
  }
  for (const rapidjson::Value& e : events.GetArray()) {
    if (std::string(e["ph"].GetString()) != "X") continue;
    EXPECT_EQ(e["pid"].GetUint(), 1u);
    const unsigned tid = e["tid"].GetUint();
    EXPECT_TRUE(t.tile_of_tid.contains(tid)) << "event on an unnamed thread " << tid;
    const uint32_t tile = t.tile_of_tid[tid];
    const std::string cat = e["cat"].GetString();
    const uint32_t start = e["ts"].GetUint();
    const uint32_t end = start + e["dur"].GetUint();
    const rapidjson::Value& args = e["args"];
    t.slices_of_tid[tid].push_back({start, end});
    if (cat == "memory") {
      t.tails.insert({tile, args["transfer"].GetUint(), args["activity"].GetString(), start, end});
    } else {
      EXPECT_EQ(std::string(e["name"].GetString()), fmt::format("{} #{}", cat, args["transfer"].GetUint()));
      t.activities.insert({tile, args["transfer"].GetUint(), cat, start, end});
    }
  }
  return t;
}

inline std::multiset<ActivityKey> expected_activities(const codegen::PhysicalExchangePhase& phase, TileRange range,
                                                      bool tails) {
  std::multiset<ActivityKey> keys;
  for (uint32_t tile = range.first; tile <= range.last; ++tile) {
    for (const codegen::ExchangeActivity& a : phase.activities[tile]) {
      const std::string kind(codegen::to_string(a.kind));
      if (!tails) {
        keys.insert({tile, a.transfer, kind, a.start, a.end});
      } else if (a.memory_end > a.end) {
        keys.insert({tile, a.transfer, kind, a.end, a.memory_end});
      }
    }
  }
  return keys;
}

// True when two slices of one thread overlap without one holding the other,
// which trace viewers cannot draw on one track.
inline bool has_crossing_slices(const ParsedTrace& t) {
  for (const auto& [tid, slices] : t.slices_of_tid) {
    for (std::size_t i = 0; i < slices.size(); ++i) {
      for (std::size_t j = i + 1; j < slices.size(); ++j) {
        const auto [a0, a1] = slices[i];
        const auto [b0, b1] = slices[j];
        const bool overlap = a0 < b1 && b0 < a1;
        const bool nested = (a0 <= b0 && b1 <= a1) || (b0 <= a0 && a1 <= b1);
        if (overlap && !nested) return true;
      }
    }
  }
  return false;
}

}  // namespace orvex::trace::testing
