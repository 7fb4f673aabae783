#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "exchange/error.h"
#include "exchange/instruction_words.h"
#include "exchange/topology.h"

namespace orvex::exchange {

// The route of a point-to-point exchange, built at phase-relative time 0.
// The receiver row lacks its source: `finalize_point_receiver` later writes
// the sender's physical identifier into the low 13 bits of the word at
// `receiver_patch_index` and appends the ninth word.
struct PointToPointExchange {
  ExchangeRow sender_row{};
  uint32_t receiver_patch_index = 1;  // always 1: the source select word
  PointReceiverWords receiver_row{};

  friend bool operator==(const PointToPointExchange&, const PointToPointExchange&) = default;
};

// The route of a multicast or paired multicast: the sender's row and one
// receiver row per receiver, in the order the receivers were given.
struct MulticastExchange {
  std::vector<ExchangeRow> receiver_rows;
  ExchangeRow sender_row{};

  friend bool operator==(const MulticastExchange&, const MulticastExchange&) = default;
};

// The rows that carry `count` words (1..4148) from logical tile `sender` to
// logical tile `receiver`. Fails with `Count` for a count outside 1..4148,
// `DuplicateTile` when sender and receiver are one tile, `Tile` for a tile
// outside the topology, and "sender delay" when the receiver's multiplexer
// would be set more than 112 cycles after the send. Logs
// "assembled point-to-point exchange" at debug level on success.
ExchangeResult<PointToPointExchange> point_to_point(const Topology& topology, uint16_t sender, uint16_t receiver,
                                                    uint32_t count);

// The rows that carry `count` words (1..4148) from `sender` to every tile of
// `receivers` (distinct tiles; the sender may be among two or more receivers),
// the send starting `schedule_offset` cycles after the sync at the earliest
// and late enough that every receiver's control lies ahead. Fails with
// `Count`, `Tile` (sender), `ReceiverSet`, or "multicast start cycle" /
// "multicast receive cycle" when a cycle does not fit its 12-bit field. Logs
// "assembled multicast exchange" at debug level on success.
ExchangeResult<MulticastExchange> multicast(const Topology& topology, uint16_t sender,
                                            std::span<const uint16_t> receivers, uint32_t count,
                                            uint32_t schedule_offset);
// The same, written into `route`, whose lists keep their storage from one
// call to the next (a scheduler builds a route per placement). After an
// error `route` holds nothing meaningful.
ExchangeResult<void> multicast_into(const Topology& topology, uint16_t sender, std::span<const uint16_t> receivers,
                                    uint32_t count, uint32_t schedule_offset, MulticastExchange& route);

// The rows that carry `count` 64-bit items (64..4148) from `sender` and its
// paired partner to `receivers`, which must be whole pairs of tiles that are
// neither of the two senders. Fails with `Count`, `ReceiverSet`, `Tile`
// (sender outside the topology or without a partner), or with the errors of
// `multicast` and `paired_receiver_row`.
ExchangeResult<MulticastExchange> paired_multicast(const Topology& topology, uint16_t sender,
                                                   std::span<const uint16_t> receivers, uint32_t count);
// The same, written into `route` as `multicast_into` does.
ExchangeResult<void> paired_multicast_into(const Topology& topology, uint16_t sender,
                                           std::span<const uint16_t> receivers, uint32_t count,
                                           MulticastExchange& route);

// The receiver row of one receiver of a paired multicast of `count` items,
// with `pair_base` the smallest multiplexer time over the receivers' pairs.
// Fails with `Tile`, "paired source timing", "paired receive coincident
// controls", "paired receive horizon overflow", "paired receive row capacity",
// or the receive-encoding reasons of the encoder.
ExchangeResult<ExchangeRow> paired_receiver_row(const Topology& topology, uint16_t sender, uint16_t receiver,
                                                uint32_t count, int32_t pair_base);

}  // namespace orvex::exchange
