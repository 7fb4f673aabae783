/*
 * Serialises a snapshot by walking its records in field order and sending each key and value
 * straight to a RapidJSON writer, so no document tree is built. The walk is a template over the
 * writer type, so the in-memory and file entry points share it and each adds the line break
 * afterwards.
 */
#include "snapshot/snapshot_writer.h"

#include <cassert>
#include <cerrno>

#include <rapidjson/filewritestream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace orvex::snapshot {
namespace {

const char* width_name(ExchangeItemWidth width) {
  switch (width) {
    case ExchangeItemWidth::Word32: return "Word32";
    case ExchangeItemWidth::Paired64: return "Paired64";
  }
  assert(false && "unknown item width");
  return "Word32";
}

template <typename Writer>
void write_transfer(Writer& w, const ExchangeScheduleTransfer& t) {
  w.StartObject();
  w.Key("source");
  w.Uint(t.source);
  w.Key("source_addresses");
  w.StartArray();
  for (uint32_t address : t.source_addresses) w.Uint(address);
  w.EndArray();
  w.Key("destinations");
  w.StartArray();
  for (const ExchangeScheduleDestination& d : t.destinations) {
    w.StartObject();
    w.Key("tile");
    w.Uint(d.tile);
    w.Key("address");
    w.Uint(d.address);
    w.EndObject();
  }
  w.EndArray();
  w.Key("words");
  w.Uint(t.words);
  w.Key("width");
  w.String(width_name(t.width));
  w.EndObject();
}

template <typename Writer>
void write_snapshot(Writer& w, const ExchangeScheduleSnapshot& snapshot) {
  w.StartObject();
  w.Key("schema_version");
  w.Uint(snapshot.schema_version);
  w.Key("tile_count");
  w.Uint(snapshot.tile_count);
  w.Key("phases");
  w.StartArray();
  for (const ExchangeScheduleProblem& problem : snapshot.phases) {
    w.StartObject();
    w.Key("phase");
    w.Uint(problem.phase);
    w.Key("transfers");
    w.StartArray();
    for (const ExchangeScheduleTransfer& t : problem.transfers) write_transfer(w, t);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // Holds only once a single root value is closed, so a missing End call in the walk trips it in
  // debug builds.
  assert(w.IsComplete());
}

}  // namespace

std::string snapshot_to_json(const ExchangeScheduleSnapshot& snapshot) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  write_snapshot(writer, snapshot);
  std::string text(buffer.GetString(), buffer.GetSize());
  text.push_back('\n');
  return text;
}

bool write_snapshot_json(const ExchangeScheduleSnapshot& snapshot, std::FILE* out) {
  assert(out != nullptr);
  char buffer[65536];
  rapidjson::FileWriteStream stream(out, buffer, sizeof buffer);
  rapidjson::Writer<rapidjson::FileWriteStream> writer(stream);
  write_snapshot(writer, snapshot);
  // The line break bypasses the JSON writer and stays in `buffer` until Flush hands it to `out`.
  stream.Put('\n');
  stream.Flush();
  // FileWriteStream ignores the result of its fwrite calls, so an earlier failure shows only in
  // the error indicator, while fflush reports on bytes still held by stdio.
  if (std::fflush(out) == 0 && std::ferror(out) == 0) return true;
  // Callers can rely on a nonzero errno after a false return.
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace orvex::snapshot
