#pragma once

#include <cstdint>

namespace orvex::exchange {

// Number of tiles of the device's fixed Q940 topology.
inline constexpr uint16_t kQ940TileCount = 1472;

}  // namespace orvex::exchange
