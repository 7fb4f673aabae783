#pragma once

#include <cstdint>
#include <vector>

namespace orvex::snapshot {

// The only snapshot format version this program reads.
inline constexpr uint32_t kSnapshotSchemaVersion = 3;

// Item width of a transfer: ordinary 32-bit words, or 64-bit items sent
// through the sending tile and its paired partner.
enum class ExchangeItemWidth : uint8_t { Word32, Paired64 };

// One receiver of a transfer.
struct ExchangeScheduleDestination {
  uint16_t tile = 0;     // receiving logical tile
  uint32_t address = 0;  // byte address of the payload in the receiver's memory

  friend bool operator==(const ExchangeScheduleDestination&, const ExchangeScheduleDestination&) = default;
};

// One transfer of a phase; identified by its position in the phase's list.
struct ExchangeScheduleTransfer {
  uint16_t source = 0;                    // sending logical tile
  std::vector<uint32_t> source_addresses; // one per Repeat iteration, first iteration first
  std::vector<ExchangeScheduleDestination> destinations;
  uint32_t words = 0;                     // payload length in 32-bit words
  ExchangeItemWidth width = ExchangeItemWidth::Word32;

  friend bool operator==(const ExchangeScheduleTransfer&, const ExchangeScheduleTransfer&) = default;
};

// The exchange problem of one physical exchange phase.
struct ExchangeScheduleProblem {
  uint32_t phase = 0;
  std::vector<ExchangeScheduleTransfer> transfers;

  friend bool operator==(const ExchangeScheduleProblem&, const ExchangeScheduleProblem&) = default;
};

// A whole snapshot file: the exchange problems of one compiled program.
struct ExchangeScheduleSnapshot {
  uint32_t schema_version = kSnapshotSchemaVersion;
  uint16_t tile_count = 0;  // logical tiles in use, 1..=1472 when valid
  std::vector<ExchangeScheduleProblem> phases;


  friend bool operator==(const ExchangeScheduleSnapshot&, const ExchangeScheduleSnapshot&) = default;
};

}  // namespace orvex::snapshot
