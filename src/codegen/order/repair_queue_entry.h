#pragma once

#include <bit>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvex::codegen {

// The rating of one ready transfer in the repair ordering. Fields are
// compared in declaration order, the first difference deciding; a value is
// greater (better) when its bucket is earlier, it can start earlier, it
// continues more receive streams, it lies in the neighbourhood, it touches
// more remaining load, and finally when it comes earlier in the current order.
struct RepairReady {
  size_t lead_bucket = 0;         // the bucket in local mode, 0 in broader mode; smaller is better
  uint32_t start = 0;             // earliest cycle at which all endpoints are free; smaller is better
  size_t bucket = 0;              // position / bucket width; smaller is better
  size_t continued_receives = 0;  // destinations continuing their tile's receive stream; larger is better
  bool in_neighborhood = false;   // the neighbourhood flag; true is better
  uint64_t remaining_load = 0;    // remaining load over the transfer's tiles; larger is better
  size_t position = 0;            // position in the current order; smaller is better
  size_t transfer = 0;            // transfer index; smaller is better

  friend std::strong_ordering operator<=>(const RepairReady& a, const RepairReady& b) {
    // Greater is better: fields where smaller wins compare b against a.
    if (auto c = b.lead_bucket <=> a.lead_bucket; c != 0) return c;
    if (auto c = b.start <=> a.start; c != 0) return c;
    if (auto c = b.bucket <=> a.bucket; c != 0) return c;
    if (auto c = a.continued_receives <=> b.continued_receives; c != 0) return c;
    if (auto c = a.in_neighborhood <=> b.in_neighborhood; c != 0) return c;
    if (auto c = a.remaining_load <=> b.remaining_load; c != 0) return c;
    if (auto c = b.position <=> a.position; c != 0) return c;
    return b.transfer <=> a.transfer;
  }
};

// The bucket and the start of a rating in one word that orders like them,
// in the order the mode compares them (in local mode the lead bucket is the
// bucket, in broader mode it is 0 for all), fields where smaller is better
// stored inverted. Buckets stay below 2^17.
inline uint64_t repair_schedule_word(const RepairReady& ready, bool local) {
  assert(ready.bucket < (uint64_t{1} << 17) && ready.lead_bucket == (local ? ready.bucket : 0));
  const uint64_t bucket = 0xFFFFFFFFu - ready.bucket;
  const uint64_t start = ~ready.start;
  return local ? (bucket << 32) | start : (start << 32) | bucket;
}

// A group's candidate as the repair queue holds it: its rating when queued
// and the group's stamp then. The greatest entry comes out first: the better
// rating, then the greater stamp. (Equal ratings name the same transfer,
// hence the same group.)
//
// The rating is packed into four words that order like it, so that the queue
// moves and compares 32 bytes instead of eight fields: the bucket and the
// start; the continued receives and the neighbourhood flag, beside the group,
// which does not take part in the order; the remaining load; the position
// and the stamp. Every field fits its place: positions stay below 2^32 (a
// phase has fewer transfers), so groups stay below 2^32 and a group's stamp,
// which moves at most once per commit or release, too; a transfer continues
// at most one receive per destination and has fewer than 2^16 of them.
class RepairQueueEntry {
 public:
  RepairQueueEntry() = default;
  RepairQueueEntry(const RepairReady& ready, bool local, size_t group, size_t stamp) {
    assert(ready.position <= kField && group <= kField && stamp <= kField && ready.continued_receives <= 0xFFFFu);
    schedule_ = repair_schedule_word(ready, local);
    stream_ = (uint64_t{ready.continued_receives} << 33) | (uint64_t{ready.in_neighborhood ? 1u : 0u} << 32) | group;
    load_ = ready.remaining_load;
    place_ = (uint64_t{kField - ready.position} << 32) | stamp;
  }

  size_t group() const { return static_cast<uint32_t>(stream_); }
  size_t stamp() const { return static_cast<uint32_t>(place_); }
  // Whether the queued rating equals `ready`, rated in the same mode.
  bool rates(const RepairReady& ready, bool local) const {
    const RepairQueueEntry other(ready, local, group(), stamp());
    return other.schedule_ == schedule_ && other.stream_ == stream_ && other.load_ == load_ &&
           other.place_ == place_;
  }

  friend bool operator<(const RepairQueueEntry& a, const RepairQueueEntry& b) {
    if (a.schedule_ != b.schedule_) return a.schedule_ < b.schedule_;
    if ((a.stream_ >> 32) != (b.stream_ >> 32)) return (a.stream_ >> 32) < (b.stream_ >> 32);
    if (a.load_ != b.load_) return a.load_ < b.load_;
    return a.place_ < b.place_;
  }

 private:
  static constexpr uint32_t kField = 0xFFFFFFFFu;

  uint64_t schedule_ = 0;  // bucket and start
  uint64_t stream_ = 0;    // continued receives, neighbourhood; the group below
  uint64_t load_ = 0;      // remaining load
  uint64_t place_ = 0;     // position, stamp
};

// The same entry in 16 bytes, for the repairs whose fields all fit: one
// 128-bit number that holds, from the top, the bucket and the start in the
// order the mode compares them, the continued receives, the neighbourhood
// flag, the remaining load, the inverted position, the stamp and the group,
// each in just the bits its largest value needs. It orders exactly like
// `RepairQueueEntry`: the group, lowest of all, decides nothing, as equal
// ratings name the same transfer and so the same group.
class PackedRepairQueueEntry {
 public:
  PackedRepairQueueEntry() = default;

  friend bool operator<(const PackedRepairQueueEntry& a, const PackedRepairQueueEntry& b) { return a.key_ < b.key_; }
  friend bool operator==(const PackedRepairQueueEntry&, const PackedRepairQueueEntry&) = default;

 private:
  friend class PackedRepairLayout;
  explicit PackedRepairQueueEntry(unsigned __int128 key) : key_(key) {}

  unsigned __int128 key_ = 0;
};

// The bit widths of the packed entries of one repair ordering.
class PackedRepairLayout {
 public:
  // The layout for the repair of `transfers` transfers in `groups` groups
  // (at least one of each), where no transfer has more than `destinations`
  // destinations and no rating more remaining load than `load`; nothing when
  // the fields do not fit 128 bits. Buckets stay below 2^17; stamps stay at
  // most 2 x `transfers`, as a group's stamp moves once for every commit or
  // release that touches it.
  static std::optional<PackedRepairLayout> fitting(size_t transfers, size_t groups, size_t destinations,
                                                   uint64_t load) {
    assert(transfers > 0 && groups > 0);
    PackedRepairLayout l;
    l.group_bits_ = bits_for(groups - 1);
    l.stamp_bits_ = bits_for(uint64_t{2} * transfers);
    l.position_bits_ = bits_for(transfers - 1);
    l.load_bits_ = bits_for(load);
    l.continued_bits_ = bits_for(destinations);
    const unsigned total = kBucketBits + 32 + l.continued_bits_ + 1 + l.load_bits_ + l.position_bits_ +
                           l.stamp_bits_ + l.group_bits_;
    if (total > 128) return std::nullopt;
    return l;
  }

  // The entry of `ready` rated in mode `local` for group `group` with its
  // stamp `stamp`. Requires: every field within the bounds the layout was
  // made for.
  PackedRepairQueueEntry pack(const RepairReady& ready, bool local, size_t group, size_t stamp) const {
    assert(ready.bucket < (uint64_t{1} << kBucketBits) && ready.lead_bucket == (local ? ready.bucket : 0));
    assert(ready.continued_receives <= mask(continued_bits_) && ready.remaining_load <= mask(load_bits_) &&
           ready.position <= mask(position_bits_) && stamp <= mask(stamp_bits_) && group <= mask(group_bits_));
    const uint64_t bucket = mask(kBucketBits) - ready.bucket;
    const uint64_t start = ~ready.start;
    unsigned __int128 key = local ? (bucket << 32) | start : (start << kBucketBits) | bucket;
    key = key << continued_bits_ | ready.continued_receives;
    key = key << 1 | (ready.in_neighborhood ? 1u : 0u);
    key = key << load_bits_ | ready.remaining_load;
    key = key << position_bits_ | (mask(position_bits_) - ready.position);
    key = key << stamp_bits_ | stamp;
    key = key << group_bits_ | group;
    return PackedRepairQueueEntry(key);
  }

  // The group and the stamp packed into `entry`.
  size_t group(const PackedRepairQueueEntry& entry) const {
    return static_cast<size_t>(static_cast<uint64_t>(entry.key_) & mask(group_bits_));
  }
  size_t stamp(const PackedRepairQueueEntry& entry) const {
    return static_cast<size_t>(static_cast<uint64_t>(entry.key_ >> group_bits_) & mask(stamp_bits_));
  }

 private:
  static constexpr unsigned kBucketBits = 17;

  static unsigned bits_for(uint64_t largest) { return static_cast<unsigned>(std::bit_width(largest)); }
  static uint64_t mask(unsigned bits) { return bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1; }

  unsigned continued_bits_ = 0;
  unsigned load_bits_ = 0;
  unsigned position_bits_ = 0;
  unsigned stamp_bits_ = 0;
  unsigned group_bits_ = 0;
};

}  // namespace orvex::codegen
