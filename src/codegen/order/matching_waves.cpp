#include "codegen/order/matching_waves.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <utility>

namespace orvex::codegen {
namespace {

constexpr size_t kAbsent = std::numeric_limits<size_t>::max();

// A ready transfer as the wave ordering files it: its position in the
// current placement order, then its index.
using ReadyEntry = std::pair<size_t, size_t>;

uint16_t receiver_of(const PendingTransfer& transfer) {
  assert(transfer.destinations.size() == 1);
  return transfer.destinations.front().tile;
}

// The destination tile of every transfer, by index.
std::vector<uint16_t> receivers_of(const SchedulingProblem& problem) {
  std::vector<uint16_t> receivers(problem.pending.size());
  for (size_t t = 0; t < receivers.size(); ++t) receivers[t] = receiver_of(problem.pending[t]);
  return receivers;
}

// Whether the traffic is spread evenly enough for waves to pay off: no tile
// may send or receive more than twice the transfers per tile of the busier
// side. Requires: at least one transfer, each with exactly one destination.
bool traffic_is_balanced(const SchedulingProblem& problem) {
  std::vector<size_t> sends(problem.tile_count, 0);
  std::vector<size_t> receives(problem.tile_count, 0);
  for (const PendingTransfer& transfer : problem.pending) {
    assert(transfer.source < problem.tile_count && receiver_of(transfer) < problem.tile_count);
    ++sends[transfer.source];
    ++receives[receiver_of(transfer)];
  }
  size_t senders = 0;
  size_t receivers = 0;
  size_t busiest = 0;
  for (uint16_t tile = 0; tile < problem.tile_count; ++tile) {
    senders += sends[tile] > 0 ? 1 : 0;
    receivers += receives[tile] > 0 ? 1 : 0;
    busiest = std::max({busiest, sends[tile], receives[tile]});
  }
  const size_t n = problem.pending.size();
  const size_t sides = std::max<size_t>(1, std::min(senders, receivers));
  const size_t fair_share = n / sides + (n % sides != 0 ? 1 : 0);
  const size_t limit = fair_share > kAbsent / 2 ? kAbsent : 2 * fair_share;
  return busiest <= limit;
}

// The depth-first augmenting step of `augment_ready_matching`, with the
// receiver of a candidate looked up by `receiver_of(transfer)`.
template <typename ReceiverOf>
bool augment(uint16_t sender, const ReceiverOf& receiver_of, WaveMatching& matching) {
  assert(matching.layer[sender] != WaveMatching::kUnreached);
  const size_t next_layer = matching.layer[sender] + 1;
  for (size_t t : matching.candidates[sender]) {
    const uint16_t receiver = receiver_of(t);
    const std::optional<uint16_t> holder = matching.sender_of_receiver[receiver];
    if (!holder || (matching.layer[*holder] == next_layer && augment(*holder, receiver_of, matching))) {
      matching.transfer_of_sender[sender] = t;
      matching.sender_of_receiver[receiver] = sender;
      return true;
    }
  }
  matching.layer[sender] = WaveMatching::kUnreached;
  return false;
}

// The ready transfers of every (sender, receiver) pair, each pair's earliest
// in the current order first.
//
// The pairs are numbered once, and each pair keeps a min-heap of its ready
// transfers' (position, index) in its own stretch of one flat array (a
// pair never holds more than its transfers); a transfer that leaves stays in
// the heap until it reaches the top. Looking a pair up is then an index, not
// a walk through per-sender trees, which at tens of thousands of transfers
// missed the cache at every step.
//
// Requires: indices below 2^32, every transfer with exactly one destination.
class PairReady {
 public:
  PairReady(const SchedulingProblem& problem, std::span<const size_t> position, std::span<const uint16_t> receiver)
      : position_(position), pair_of_(problem.pending.size()), ready_(problem.pending.size(), 0) {
    const size_t n = problem.pending.size();
    assert(n <= std::numeric_limits<uint32_t>::max());
    std::vector<uint64_t> keyed(n);
    for (size_t t = 0; t < n; ++t) {
      const uint64_t pair = (uint64_t{problem.pending[t].source} << 16) | receiver[t];
      keyed[t] = (pair << 32) | t;
    }
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < n; ++i) {
      if (i == 0 || (keyed[i] >> 32) != (keyed[i - 1] >> 32)) pairs_.push_back(Pair{static_cast<uint32_t>(i), 0});
      pair_of_[static_cast<uint32_t>(keyed[i])] = static_cast<uint32_t>(pairs_.size() - 1);
    }
    heaps_.resize(n);
  }

  // The earliest ready transfer of the pair of `t`, if any.
  std::optional<size_t> head(size_t t) {
    Pair& pair = pairs_[pair_of_[t]];
    const auto begin = heaps_.begin() + pair.first;
    while (pair.size > 0) {
      const size_t top = begin->second;
      if (ready_[top] != 0) return top;
      std::pop_heap(begin, begin + pair.size--, std::greater<>());
    }
    return std::nullopt;
  }

  void add(size_t t) {
    ready_[t] = 1;
    Pair& pair = pairs_[pair_of_[t]];
    const auto begin = heaps_.begin() + pair.first;
    begin[pair.size++] = ReadyEntry{position_[t], t};
    std::push_heap(begin, begin + pair.size, std::greater<>());
  }

  void remove(size_t t) { ready_[t] = 0; }
  bool is_ready(size_t t) const { return ready_[t] != 0; }

 private:
  struct Pair {
    uint32_t first = 0;  // its stretch of `heaps_` starts here...
    uint32_t size = 0;   // ...and holds this many entries
  };

  std::span<const size_t> position_;
  std::vector<uint32_t> pair_of_;  // per transfer
  std::vector<char> ready_;        // per transfer: in its pair's ready set
  std::vector<Pair> pairs_;
  std::vector<ReadyEntry> heaps_;
};

// The per-call state of the wave ordering.
//
// The candidate lists are kept up to date as transfers are ordered and
// released, instead of being collected afresh for every wave: a sender's list
// holds the first ready transfer of each of its receivers, ordered by
// position, and only the pairs whose first ready transfer changes are touched.
class WaveOrdering {
 public:
  WaveOrdering(const SchedulingProblem& problem, std::vector<size_t> position)
      : problem_(problem),
        position_(std::move(position)),
        remaining_predecessors_(problem.pending.size()),
        receiver_(receivers_of(problem)),
        sender_(problem.pending.size()),
        ready_(problem, position_, receiver_) {
    for (size_t t = 0; t < problem.pending.size(); ++t) {
      sender_[t] = problem.pending[t].source;
      remaining_predecessors_[t] = problem.predecessors[t].size();
      dependent_ = dependent_ || remaining_predecessors_[t] != 0;
    }
    const uint16_t tiles = problem.tile_count;
    matching_.candidates.resize(tiles);
    matching_.transfer_of_sender.resize(tiles);
    matching_.sender_of_receiver.resize(tiles);
    matching_.layer.assign(tiles, WaveMatching::kUnreached);
  }

  // Puts a transfer whose predecessors are all ordered into the ready table;
  // it becomes its sender's candidate for its receiver when it comes first
  // there.
  void make_ready(size_t t) {
    const uint16_t sender = sender_[t];
    const std::optional<size_t> head = ready_.head(t);
    ready_.add(t);
    if (head && !before(t, *head)) return;
    std::vector<size_t>& list = matching_.candidates[sender];
    const std::optional<size_t> front = front_of(list);
    if (head) list.erase(find_candidate(list, *head));
    list.insert(find_candidate(list, t), t);
    front_changed(sender, front);
  }

  // Orders every transfer wave by wave; nothing when a wave comes out empty.
  std::optional<std::vector<size_t>> run() {
    const size_t n = problem_.pending.size();
    std::vector<size_t> order;
    order.reserve(n);
    std::vector<size_t> wave;
    while (order.size() < n) {
      collect_active_senders();
      match_wave();
      wave.clear();
      for (uint16_t sender : active_senders_) {
        if (matching_.transfer_of_sender[sender]) wave.push_back(*matching_.transfer_of_sender[sender]);
      }
      if (wave.empty()) return std::nullopt;
      reset_wave(wave);
      // Committed in the order of the current schedule.
      if (wave.size() >= 2) std::sort(wave.begin(), wave.end(), [&](size_t a, size_t b) { return before(a, b); });
      for (size_t t : wave) commit(t, order);
    }
    return order;
  }

 private:
  // Schedule order of two ready transfers. Positions are distinct for a
  // complete placement order; the index decides otherwise.
  bool before(size_t a, size_t b) const { return ReadyEntry{position_[a], a} < ReadyEntry{position_[b], b}; }

  // Where `t` is, or belongs, in a candidate list ordered by `before`.
  std::vector<size_t>::iterator find_candidate(std::vector<size_t>& list, size_t t) const {
    return std::lower_bound(list.begin(), list.end(), t, [&](size_t a, size_t b) { return before(a, b); });
  }

  static std::optional<size_t> front_of(const std::vector<size_t>& list) {
    return list.empty() ? std::nullopt : std::optional(list.front());
  }

  // Files the earliest candidate of `sender` anew after its list changed
  // from one whose earliest was `before_change`. A sender that keeps a
  // candidate keeps its node of the map, filed under the new key.
  void front_changed(uint16_t sender, std::optional<size_t> before_change) {
    const std::vector<size_t>& list = matching_.candidates[sender];
    const std::optional<ReadyEntry> now =
        list.empty() ? std::nullopt : std::optional(ReadyEntry{position_[list.front()], list.front()});
    if (!before_change) {
      if (now) fronts_.emplace(*now, sender);
      return;
    }
    if (now && now->second == *before_change) return;
    auto node = fronts_.extract(ReadyEntry{position_[*before_change], *before_change});
    assert(!node.empty() && node.mapped() == sender);
    if (!now) return;
    node.key() = *now;
    fronts_.insert(std::move(node));
  }

  // The senders with a candidate, ordered by their earliest one.
  void collect_active_senders() {
    active_senders_.clear();
    for (const auto& [front, sender] : fronts_) active_senders_.push_back(sender);
  }

  // Hopcroft–Karp: layer the senders breadth-first from the free ones, then
  // augment along layered paths, until no augmenting path is left.
  //
  // A wave starts with every sender and receiver free, so the first layering
  // puts every active sender in layer 0 and reaches a free receiver through
  // the first candidate it meets (every active sender has one); it is set
  // without the pass over all candidates, which the later rounds need.
  void match_wave() {
    const auto receiver_of = [&](size_t t) { return receiver_[t]; };
    for (uint16_t sender : active_senders_) {
      assert(!matching_.transfer_of_sender[sender] && !matching_.candidates[sender].empty());
      matching_.layer[sender] = 0;
    }
    if (active_senders_.empty()) return;
    for (;;) {
      bool grew = false;
      for (uint16_t sender : active_senders_) {
        if (!matching_.transfer_of_sender[sender] && augment(sender, receiver_of, matching_)) grew = true;
      }
      if (!grew) return;
      queue_.clear();
      bool free_receiver_reached = false;
      for (uint16_t sender : active_senders_) {
        if (!matching_.transfer_of_sender[sender]) {
          matching_.layer[sender] = 0;
          queue_.push_back(sender);
        } else {
          matching_.layer[sender] = WaveMatching::kUnreached;
        }
      }
      for (size_t next = 0; next < queue_.size(); ++next) {
        const uint16_t sender = queue_[next];
        for (size_t t : matching_.candidates[sender]) {
          const std::optional<uint16_t> holder = matching_.sender_of_receiver[receiver_[t]];
          if (!holder) {
            free_receiver_reached = true;
          } else if (matching_.layer[*holder] == WaveMatching::kUnreached) {
            matching_.layer[*holder] = matching_.layer[sender] + 1;
            queue_.push_back(*holder);
          }
        }
      }
      if (!free_receiver_reached) return;
    }
  }

  // Appends `t` to the order, takes it out of the ready table and releases
  // its successors. When `t` is still its receiver's candidate, the
  // receiver's next ready transfer, if any, takes its place among the
  // sender's candidates. A transfer released by an earlier commit of the same
  // wave may already have taken that place, if it comes before `t` in the
  // schedule; the candidates then stay as they are.
  void commit(size_t t, std::vector<size_t>& order) {
    const uint16_t sender = sender_[t];
    assert(ready_.is_ready(t));
    const bool candidate = ready_.head(t) == t;
    ready_.remove(t);
    if (candidate) {
      std::vector<size_t>& list = matching_.candidates[sender];
      const std::optional<size_t> front = front_of(list);
      list.erase(find_candidate(list, t));
      if (const std::optional<size_t> next = ready_.head(t)) list.insert(find_candidate(list, *next), *next);
      front_changed(sender, front);
    }
    order.push_back(t);
    if (!dependent_) return;
    for (size_t s : problem_.successors[t]) {
      assert(remaining_predecessors_[s] > 0);
      if (--remaining_predecessors_[s] == 0) make_ready(s);
    }
  }

  // Clears the per-wave matching state: only the matched senders and their
  // receivers hold a partner, and every active sender a layer.
  void reset_wave(std::span<const size_t> wave) {
    for (size_t t : wave) matching_.sender_of_receiver[receiver_[t]].reset();
    for (uint16_t sender : active_senders_) {
      matching_.transfer_of_sender[sender].reset();
      matching_.layer[sender] = WaveMatching::kUnreached;
    }
  }

  const SchedulingProblem& problem_;
  std::vector<size_t> position_;
  std::vector<size_t> remaining_predecessors_;
  // Whether some transfer waits for another; when none does, ordering a
  // transfer releases nothing and its successor list is not read.
  bool dependent_ = false;
  std::vector<uint16_t> receiver_;  // per transfer: its only destination's tile
  std::vector<uint16_t> sender_;    // per transfer: its source tile
  PairReady ready_;
  WaveMatching matching_;
  // Every sender with candidates, filed under its earliest one, so that the
  // senders come in candidate order without a sort per wave.
  std::map<ReadyEntry, uint16_t> fronts_;
  std::vector<uint16_t> active_senders_;
  std::vector<uint16_t> queue_;  // the breadth-first search's queue, consumed front to back
};

}  // namespace

bool augment_ready_matching(uint16_t sender, std::span<const PendingTransfer> transfers, WaveMatching& matching) {
  return augment(sender, [&](size_t t) { return receiver_of(transfers[t]); }, matching);
}

std::optional<std::vector<size_t>> point_to_point_matching_wave_order(const SchedulingProblem& problem,
                                                                      std::span<const size_t> placement_order) {
  const size_t n = problem.pending.size();
  if (n < 2) return std::nullopt;
  for (const PendingTransfer& transfer : problem.pending) {
    if (transfer.destinations.size() != 1) return std::nullopt;
  }
  if (!traffic_is_balanced(problem)) return std::nullopt;

  std::vector<size_t> position(n, kAbsent);
  for (size_t i = 0; i < placement_order.size(); ++i) {
    assert(placement_order[i] < n && position[placement_order[i]] == kAbsent);
    position[placement_order[i]] = i;
  }
  WaveOrdering ordering(problem, std::move(position));
  for (size_t t = 0; t < n; ++t) {
    const PendingTransfer& transfer = problem.pending[t];
    if (transfer.words == 0 || (transfer.width == snapshot::ExchangeItemWidth::Paired64 && transfer.words % 2 != 0)) {
      return std::nullopt;
    }
    if (problem.predecessors[t].empty()) ordering.make_ready(t);
  }
  return ordering.run();
}

}  // namespace orvex::codegen
