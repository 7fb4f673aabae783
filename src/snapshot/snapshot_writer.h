#pragma once

#include <cstdio>
#include <string>

#include "snapshot/snapshot.h"

namespace orvex::snapshot {

// Writes `snapshot` as one compact JSON object followed by a line break, in
// the form the snapshot reader accepts: every record as an object whose keys
// come in field order (`schema_version`, `tile_count`, `phases`; `phase`,
// `transfers`; `source`, `source_addresses`, `destinations`, `words`,
// `width`; `tile`, `address`), widths as the strings "Word32" / "Paired64".
// The snapshot is written as it is, valid or not.
std::string snapshot_to_json(const ExchangeScheduleSnapshot& snapshot);

// Same text as `snapshot_to_json`, written to `out` through a buffer and
// flushed. Requires an open stream. Returns false when the stream reports a
// write error (its error indicator is set), with errno holding the operating
// system's error of the last write; what was written stays written.
[[nodiscard]] bool write_snapshot_json(const ExchangeScheduleSnapshot& snapshot, std::FILE* out);

}  // namespace orvex::snapshot
