#include "codegen/placement/route_choice.h"

#include <algorithm>
#include <cassert>

#include "exchange/placement_events.h"
#include "exchange/receive_address_patch.h"
#include "exchange/routes.h"

namespace orvex::codegen {
namespace {

// Whether `p` takes the point-to-point form: a single receiver that receives
// nothing else and is preconfigured with the transfer's destination address.
bool takes_point_to_point(const ReceiveConfiguration& receive, const PendingTransfer& p) {
  if (p.width == snapshot::ExchangeItemWidth::Paired64 || p.destinations.size() != 1) return false;
  const snapshot::ExchangeScheduleDestination& d = p.destinations.front();
  return receive.receive_counts[d.tile] == 1 && receive.incoming_bases[d.tile] == d.address;
}

// The route's rows in the form `p` takes, with no address set yet.
LoweringResult<ChosenRoute> route_form(const PhaseContext& context, const PendingTransfer& p,
                                       RouteBuffers& buffers) {
  const exchange::Topology& topology = context.topology;
  buffers.receivers.clear();
  for (const snapshot::ExchangeScheduleDestination& d : p.destinations) buffers.receivers.push_back(d.tile);
  buffers.receiver_rows.clear();
  ChosenRoute route;
  if (p.width == snapshot::ExchangeItemWidth::Paired64) {
    auto partner = topology.paired_logical(p.source);
    if (!partner) return tl::unexpected(ExchangeLoweringError(partner.error()));
    route.partner = *partner;
    auto built = exchange::paired_multicast_into(topology, p.source, buffers.receivers, p.item_count(),
                                                 buffers.multicast);
    if (!built) return tl::unexpected(ExchangeLoweringError(built.error()));
    route.sender_row = buffers.multicast.sender_row;
    // The rows change hands; the next multicast reuses the storage given back.
    buffers.receiver_rows.swap(buffers.multicast.receiver_rows);
  } else if (takes_point_to_point(context.receive, p)) {
    route.point_to_point = true;
    auto exchange = exchange::point_to_point(topology, p.source, buffers.receivers[0], p.words);
    if (!exchange) return tl::unexpected(ExchangeLoweringError(exchange.error()));
    auto physical = topology.checked_physical(p.source);
    if (!physical) return tl::unexpected(ExchangeLoweringError(physical.error()));
    auto row = exchange::finalize_point_receiver(exchange->receiver_patch_index, exchange->receiver_row, *physical);
    if (!row) return tl::unexpected(ExchangeLoweringError(row.error()));
    route.sender_row = exchange->sender_row;
    buffers.receiver_rows.push_back(*row);
  } else {
    auto built = exchange::multicast_into(topology, p.source, buffers.receivers, p.words, 0, buffers.multicast);
    if (!built) return tl::unexpected(ExchangeLoweringError(built.error()));
    route.sender_row = buffers.multicast.sender_row;
    buffers.receiver_rows.swap(buffers.multicast.receiver_rows);
  }
  return route;
}

// Sets the addresses of `route`: the sender reads from the first source
// address, and multicast or paired receivers are told where to write (a
// point-to-point receiver uses its preconfigured incoming base).
LoweringResult<void> address_route(ChosenRoute& route, const PendingTransfer& p, RouteBuffers& buffers) {
  if (auto patched = exchange::patch_sender_address(route.sender_row, p.source_addresses.front()); !patched) {
    return tl::unexpected(ExchangeLoweringError(patched.error()));
  }
  if (route.point_to_point) return {};
  const size_t n = std::min(p.destinations.size(), buffers.receiver_rows.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto patched = exchange::patch_receive_address(buffers.receiver_rows[i], p.destinations[i].address);
        !patched) {
      return tl::unexpected(ExchangeLoweringError(patched.error()));
    }
  }
  return {};
}

}  // namespace

LoweringResult<ChosenRoute> choose_route(const PhaseContext& context, const PendingTransfer& p,
                                         RouteBuffers& buffers) {
  LoweringResult<ChosenRoute> route = route_form(context, p, buffers);
  if (!route) return route;
  if (LoweringResult<void> addressed = address_route(*route, p, buffers); !addressed) {
    return tl::unexpected(std::move(addressed.error()));
  }
  route->receivers = buffers.receivers;
  route->receiver_rows = buffers.receiver_rows;
  return route;
}

LoweringResult<ChosenRoute> route_of(const PhaseContext& context, size_t transfer, RouteBuffers& buffers) {
  assert(transfer < context.pending().size());
  const PendingTransfer& p = context.pending()[transfer];
  // A route to one receiver costs less to choose again than to read back
  // from a table the size of the phase; only routes to several receivers,
  // whose rows take long to assemble and time, are kept.
  if (p.destinations.size() < 2 || exchange::placement_events_enabled()) return choose_route(context, p, buffers);
  RouteCache& cache = context.routes;
  std::optional<RouteCache::Route> kept = cache.find(transfer);
  if (!kept) {
    LoweringResult<ChosenRoute> chosen = choose_route(context, p, buffers);
    if (!chosen) return chosen;
    std::vector<exchange::ReceiveRowTiming>& timings = buffers.receiver_timings;
    timings.clear();
    for (const exchange::ExchangeRow& row : chosen->receiver_rows) {
      exchange::ExchangeResult<exchange::ReceiveRowTiming> timing = exchange::receive_row_timing(row, 0);
      if (!timing) return chosen;
      timings.push_back(*timing);
    }
    kept = cache.keep(transfer, RouteCache::Route{.sender_row = chosen->sender_row,
                                                  .receivers = chosen->receivers,
                                                  .receiver_rows = chosen->receiver_rows,
                                                  .receiver_timings = timings,
                                                  .partner = chosen->partner,
                                                  .point_to_point = chosen->point_to_point});
  }
  return ChosenRoute{.sender_row = kept->sender_row,
                     .receivers = kept->receivers,
                     .receiver_rows = kept->receiver_rows,
                     .receiver_timings = kept->receiver_timings,
                     .partner = kept->partner,
                     .point_to_point = kept->point_to_point};
}

}  // namespace orvex::codegen
