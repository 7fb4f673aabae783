/*
 * Keeps each route as a fixed-size entry plus a slice of three parallel arrays that all entries
 * share. `keep` appends a route's lists to the arrays and records the slice in the entry. Both
 * `keep` and `find` answer through `view`, which copies no list.
 */
#include "codegen/problem/route_cache.h"

#include <cassert>
#include <limits>

namespace orvex::codegen {

std::optional<RouteCache::Route> RouteCache::find(size_t transfer) const {
  // The size test also covers the time before the first `keep`, when `entries_` is still empty.
  if (transfer >= entries_.size() || !entries_[transfer].kept) return std::nullopt;
  return view(entries_[transfer]);
}

RouteCache::Route RouteCache::keep(size_t transfer, const Route& route) {
  assert(transfer < transfers_);
  assert(route.receiver_rows.size() == route.receivers.size() &&
         route.receiver_timings.size() == route.receivers.size());
  assert(receivers_.size() + route.receivers.size() <= std::numeric_limits<uint32_t>::max());
  if (entries_.empty()) {
    entries_.resize(transfers_);
    receivers_.reserve(capacity_);
    receiver_rows_.reserve(capacity_);
    receiver_timings_.reserve(capacity_);
  }
  Entry& e = entries_[transfer];
  assert(!e.kept);
  e.sender_row = route.sender_row;
  // Must be read before the inserts below: after routes with 3 and 2 receivers, the next one
  // starts at 5.
  e.first = static_cast<uint32_t>(receivers_.size());
  e.count = static_cast<uint32_t>(route.receivers.size());
  // A stored 0 can mean tile 0 or no partner; `has_partner` tells them apart.
  e.partner = route.partner.value_or(0);
  e.has_partner = route.partner.has_value();
  e.point_to_point = route.point_to_point;
  e.kept = true;
  receivers_.insert(receivers_.end(), route.receivers.begin(), route.receivers.end());
  receiver_rows_.insert(receiver_rows_.end(), route.receiver_rows.begin(), route.receiver_rows.end());
  receiver_timings_.insert(receiver_timings_.end(), route.receiver_timings.begin(), route.receiver_timings.end());
  return view(e);
}

// One `first` and `count` fit all three arrays because `keep` appends equally many elements to
// each.
RouteCache::Route RouteCache::view(const Entry& e) const {
  return Route{
      .sender_row = e.sender_row,
      .receivers = std::span<const uint16_t>(receivers_).subspan(e.first, e.count),
      .receiver_rows = std::span<const exchange::ExchangeRow>(receiver_rows_).subspan(e.first, e.count),
      .receiver_timings = std::span<const exchange::ReceiveRowTiming>(receiver_timings_).subspan(e.first, e.count),
      .partner = e.has_partner ? std::optional<uint16_t>(e.partner) : std::nullopt,
      .point_to_point = e.point_to_point,
  };
}

}  // namespace orvex::codegen
