#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codegen/error.h"
#include "codegen/problem/pending_transfer.h"
#include "codegen/problem/phase_context.h"
#include "exchange/instruction_words.h"
#include "exchange/routes.h"

namespace orvex::codegen {

// The lists a route is built in, kept by the caller and reused from one
// placement to the next so that choosing a route allocates nothing once they
// have grown. Their contents mean nothing between routes.
struct RouteBuffers {
  std::vector<uint16_t> receivers;
  std::vector<exchange::ExchangeRow> receiver_rows;
  std::vector<exchange::ReceiveRowTiming> receiver_timings;
  exchange::MulticastExchange multicast;  // where a multicast route is assembled
};

// The exchange that carries one transfer, with its addresses set: the
// sender's row, one receiver row per destination, and the partner tile that
// idles while a paired sender sends. The lists are views of the
// `RouteBuffers` it was chosen in and stay valid until those are reused, or
// of the context's route cache, valid until the cache keeps another route.
struct ChosenRoute {
  exchange::ExchangeRow sender_row{};
  std::span<const uint16_t> receivers;                  // destination tiles, in destination order
  std::span<const exchange::ExchangeRow> receiver_rows;  // one per receiver, in receiver order
  // The receiver rows' timings from base 0, one per row, when the route came
  // with them (from `route_of`); else empty.
  std::span<const exchange::ReceiveRowTiming> receiver_timings;
  std::optional<uint16_t> partner;                       // the source's paired tile, for a paired route
  bool point_to_point = false;

  // The tiles that idle while the sender sends: none, or the partner. A view
  // of this route's own field.
  std::span<const uint16_t> partner_tiles() const {
    return partner ? std::span<const uint16_t>(&*partner, 1) : std::span<const uint16_t>();
  }
};

// The route of `p` in `context`, built in `buffers`:
//  - `Paired64`: the paired multicast from the source, with the source's
//    paired tile as partner;
//  - `Word32` with one destination d whose receive count is 1 and whose
//    incoming base is d's address: point-to-point, the receiver row finished
//    with the source's physical identifier; the receiver is preconfigured
//    with its incoming base and is not told the address;
//  - any other `Word32`: a multicast.
// The sender row reads from the first source address; every multicast or
// paired receiver row is pointed at its destination address.
//
// Fails with `Exchange` carrying the fabric's error, in particular `Address`
// for a destination address that a receive pointer cannot hold and
// `Schedule` "truncated SENDPICP payload".
// Requires: `p` is one of `context.pending()`.
LoweringResult<ChosenRoute> choose_route(const PhaseContext& context, const PendingTransfer& p,
                                         RouteBuffers& buffers);

// The route of transfer `transfer` of `context`, as `choose_route` chooses
// it. A route to two or more receivers comes with its receiver rows' timings
// from base 0: read from the context's route cache when the cache holds it,
// else chosen in `buffers` and kept there. Routes to one receiver are chosen
// afresh every time, without timings, and so is a route whose rows cannot
// all be timed (the placement meets the timing error itself); nothing is
// kept while placement events may be logged, so that every placement
// chooses, and logs, its route.
// Requires: `transfer` is a position in `context.pending()`.
LoweringResult<ChosenRoute> route_of(const PhaseContext& context, size_t transfer, RouteBuffers& buffers);

}  // namespace orvex::codegen
