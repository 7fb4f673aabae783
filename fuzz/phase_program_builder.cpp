// Fuzz target: the encoder through the phase program builder. The input
// chooses a tile count and a sequence of valid routes (multicasts and paired
// multicasts of any size between tiles of the phase) placed at chosen
// offsets. A placement either succeeds or fails with a rule of the builder and
// leaves every tile as it was; `finish` then either returns programs that
// decode, or fails with a rule of the encoder. Never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exchange/decoder.h"
#include "exchange/phase_program_builder.h"
#include "exchange/routes.h"
#include "exchange/topology.h"
#include "exchange/transfer_route.h"

namespace {

using namespace orvex::exchange;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "builder check failed: %s\n", what);
    std::abort();
  }
}

// What a failed placement may leave behind: nothing of any tile changes.
struct TileShape {
  std::size_t senders = 0;
  std::size_t receives = 0;
  uint32_t busy_until = 0;
  uint32_t horizon = 0;
  bool operator==(const TileShape&) const = default;
};

std::vector<TileShape> shapes(const PhaseProgramBuilder& builder) {
  std::vector<TileShape> out;
  for (const TileProgramSchedule& t : builder.tiles()) {
    out.push_back({t.senders.size(), t.receives.size(), t.busy_until, t.horizon});
  }
  return out;
}

// Errors a well-formed placement or finish may end with: the timing and
// encoding rules, never a complaint about the tile lists it was given.
bool listed(const ExchangeError& e) {
  switch (e.kind()) {
    case ExchangeError::Kind::Schedule:
    case ExchangeError::Kind::Count:
    case ExchangeError::Kind::PlanOffsetRange:
    case ExchangeError::Kind::Address: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Topology topology = Topology::q940();
  FuzzedDataProvider in(data, size);
  const uint16_t tile_count = in.ConsumeIntegralInRange<uint16_t>(2, 12);
  PhaseProgramBuilder builder = PhaseProgramBuilder::create(tile_count);

  for (int placement = 0; placement < 12 && in.remaining_bytes() > 0; ++placement) {
    const bool paired = in.ConsumeBool();
    const uint16_t sender = in.ConsumeIntegralInRange<uint16_t>(0, tile_count - 1);
    std::vector<uint16_t> receivers;
    const size_t wanted = in.ConsumeIntegralInRange<size_t>(1, 3);
    for (size_t i = 0; i < wanted; ++i) {
      const uint16_t r = in.ConsumeIntegralInRange<uint16_t>(0, tile_count - 1);
      if (std::find(receivers.begin(), receivers.end(), r) == receivers.end()) receivers.push_back(r);
    }
    const uint32_t count = paired ? 2 * in.ConsumeIntegralInRange<uint32_t>(32, 300)
                                  : in.ConsumeIntegralInRange<uint32_t>(1, 600);
    const uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 3000);

    std::vector<uint16_t> partners;
    ExchangeResult<MulticastExchange> route = tl::unexpected(ExchangeError::receiver_set());
    if (paired) {
      const auto partner = topology.paired_logical(sender);
      if (!partner || *partner >= tile_count) continue;
      // Paired receivers come as whole pairs, neither of them a sender.
      std::vector<uint16_t> pairs;
      for (const uint16_t r : receivers) {
        const auto other = topology.paired_logical(r);
        if (!other || *other >= tile_count) continue;
        for (const uint16_t t : {r, *other}) {
          if (t == sender || t == *partner) continue;
          if (std::find(pairs.begin(), pairs.end(), t) == pairs.end()) pairs.push_back(t);
        }
      }
      receivers = pairs;
      partners = {*partner};
      route = paired_multicast(topology, sender, receivers, count / 2);
    } else {
      if (receivers.size() == 1 && receivers[0] == sender) continue;
      route = multicast(topology, sender, receivers, count, offset);
    }
    if (!route) continue;  // the route itself is not the subject here

    const std::vector<TileShape> before = shapes(builder);
    const uint32_t items = paired ? count / 2 : count;
    const TransferRoute placed_route{
        sender, partners, receivers, route->sender_row, route->receiver_rows, items, {}, nullptr};
    const auto placed = builder.append_transfer_at(placed_route, offset);
    if (!placed) {
      if (!listed(placed.error())) std::fprintf(stderr, "%s\n", placed.error().debug_string().c_str());
      check(listed(placed.error()), "a placement fails with a listed rule");
      check(shapes(builder) == before, "a failed placement changes no tile");
    }
  }

  const auto finished = builder.finish();
  const auto again = builder.finish();
  check(finished.has_value() == again.has_value(), "finish is repeatable");
  if (!finished) {
    if (!listed(finished.error())) std::fprintf(stderr, "%s\n", finished.error().debug_string().c_str());
    check(listed(finished.error()), "finish fails with a listed rule");
    check(finished.error() == again.error(), "finish fails alike");
    return 0;
  }
  check(finished->programs == again->programs && finished->horizons == again->horizons, "finish is repeatable");
  check(finished->horizon == builder.event_cycles(), "the phase horizon is the largest tile horizon");
  for (std::size_t t = 0; t < finished->programs.size(); ++t) {
    const auto& program = finished->programs[t];
    check(program.has_value() == (finished->horizons[t] > 0), "exactly the active tiles have programs");
    if (program) check(diagnose_plan_program(*program).has_value(), "every program decodes");
  }
  return 0;
}
