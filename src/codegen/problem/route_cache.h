#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "exchange/instruction_words.h"
#include "exchange/row_timing.h"

namespace orvex::codegen {

// The routes of a phase's transfers, each kept once it has been chosen so
// that later placements of the same transfer, in any schedule of the phase,
// read it instead of assembling it again. A route depends only on the phase
// (fabric, transfers, receive configuration), never on a schedule, so a kept
// route is exactly what choosing it again would give.
//
// The cache only stores; route choice decides what to keep. An entry is
// written at most once and never changes afterwards. The views an entry hands
// out stay valid until the next `keep` (the storage may grow then).
// Copying the cache copies the kept routes.
class RouteCache {
 public:
  // A kept route: the sender's row with the source address set, the
  // receiving tiles with their rows (addresses set) and the rows' timings from
  // base 0, the idle partner of a paired sender, and whether the route is
  // point-to-point.
  struct Route {
    exchange::ExchangeRow sender_row{};
    std::span<const uint16_t> receivers;
    std::span<const exchange::ExchangeRow> receiver_rows;
    std::span<const exchange::ReceiveRowTiming> receiver_timings;  // one per receiver row
    std::optional<uint16_t> partner;
    bool point_to_point = false;
  };

  // An empty cache for `transfers` transfers whose kept routes have
  // `receivers` receivers between them; room for all of them is made on the
  // first `keep`, so that a cache that keeps nothing costs nothing.
  explicit RouteCache(size_t transfers = 0, size_t receivers = 0) : transfers_(transfers), capacity_(receivers) {}

  // The kept route of transfer `transfer`, or nothing when none is kept.
  std::optional<Route> find(size_t transfer) const;

  // Keeps `route` (its lists copied) for `transfer` and returns the kept
  // copy. Requires: `transfer` is below the cache's transfer count, no route
  // is kept for it yet, and the route has one row and one timing per receiver.
  Route keep(size_t transfer, const Route& route);

 private:
  struct Entry {
    exchange::ExchangeRow sender_row{};
    uint32_t first = 0;  // its receivers, rows and timings start here
    uint32_t count = 0;
    uint16_t partner = 0;
    bool has_partner = false;
    bool point_to_point = false;
    bool kept = false;
  };

  Route view(const Entry& e) const;

  std::vector<Entry> entries_;  // per transfer, from the first `keep` on
  size_t transfers_ = 0;
  size_t capacity_ = 0;         // receivers to make room for
  std::vector<uint16_t> receivers_;
  std::vector<exchange::ExchangeRow> receiver_rows_;
  std::vector<exchange::ReceiveRowTiming> receiver_timings_;
};

}  // namespace orvex::codegen
