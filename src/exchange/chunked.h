#pragma once

#include <cassert>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "exchange/chunk.h"
#include "exchange/small_vector.h"

namespace orvex::exchange {

// The summary policy of a `Chunked` that keeps none.
struct NoChunkSummary {};

// The summary policy a `Chunked` of `T` keeps by default: none, unless the
// header that defines `T` says otherwise by specialising this.
template <typename T>
struct DefaultChunkSummary {
  using type = NoChunkSummary;
};

// The number of elements per chunk a `Chunked` uses unless told otherwise.
inline constexpr std::size_t kDefaultChunkSize = 32;

// Where a `Chunked` keeps its per-chunk summaries: nowhere without a policy.
template <typename Summary, typename T>
struct ChunkSummaries {
  using type = std::vector<decltype(Summary::of(std::span<const T>{}))>;
};
template <typename T>
struct ChunkSummaries<NoChunkSummary, T> {
  struct type {
    friend bool operator==(const type&, const type&) = default;
  };
};

// An ordered sequence stored in fixed-size chunks of `N` elements that copies
// share. Copying a Chunked copies one reference-counted handle per chunk and no
// elements; a change first takes a private copy of every shared chunk it
// touches (copy-on-write) and leaves all other chunks shared. A chunk is one
// allocation, and the handles of a sequence of up to four chunks stay inline,
// so that copying such a sequence allocates nothing.
//
// Used for the tiles' outgoing messages and incoming controls, whose trial
// copies must be cheap, and for encoded programs and their checkpoints, which
// are resumed by truncating a shared copy and appending to it.
//
// Invariants: every chunk but the last holds exactly N elements, the last
// holds 1 to N, and there is no empty chunk.
// Cost: push, extend and truncate touch only the last chunk; insert and
// remove at position i touch chunks i / N to the end.
//
// A change to a shared chunk copies the whole chunk, and every trial
// placement of the offset search changes the last chunks of each tile it
// touches, so chunks are kept small: 32 elements by default, which copy in
// 128 bytes to 2.8 KB for the element types used here.
//
// With a `Summary` policy (a type whose static `of(std::span<const T>)`
// returns a value describing one chunk's elements), the sequence also keeps
// that value for every chunk, recomputed whenever the chunk changes, so that
// searches can pass over whole chunks without reading them. A policy may also
// offer `appended(before, chunk)`, the summary of a chunk after a push from
// its summary before, so that a push costs no pass over the chunk. A copy
// shares the chunks and copies the summaries.
//
// Calling an operation outside its "Requires:" is a programming error.
template <typename T, typename Summary = typename DefaultChunkSummary<T>::type,
          std::size_t N = kDefaultChunkSize>
class Chunked {
  static constexpr bool kSummarised = !std::is_same_v<Summary, NoChunkSummary>;

 public:
  static constexpr std::size_t kChunkSize = N;
  using Chunk = exchange::Chunk<T, kChunkSize>;
  using ChunkHandle = exchange::ChunkHandle<T, kChunkSize>;

  // Random-access iterator over the elements. Stepping walks a cached
  // pointer through the current chunk and moves to the next chunk at its end;
  // jumps and distances use the element index. Valid while the sequence is
  // neither changed nor moved.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;

    reference operator*() const { return *cur_; }
    pointer operator->() const { return cur_; }
    reference operator[](difference_type n) const { return (*seq_)[index_ + static_cast<std::size_t>(n)]; }

    const_iterator& operator++() {
      ++index_;
      if (++cur_ == chunk_end_) seek(index_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    const_iterator& operator--() {
      seek(index_ - 1);
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator old = *this;
      --*this;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      seek(index_ + static_cast<std::size_t>(n));
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

   private:
    friend class Chunked;
    const_iterator(const Chunked* seq, std::size_t index) : seq_(seq) { seek(index); }

    void seek(std::size_t index) {
      index_ = index;
      if (index < seq_->length_) {
        const Chunk& chunk = *seq_->chunks_[index / kChunkSize];
        cur_ = chunk.data() + index % kChunkSize;
        chunk_end_ = chunk.data() + chunk.size();
      } else {
        cur_ = nullptr;
        chunk_end_ = nullptr;
      }
    }

    const Chunked* seq_ = nullptr;
    std::size_t index_ = 0;
    const T* cur_ = nullptr;
    const T* chunk_end_ = nullptr;
  };

  // The elements [begin, end) of a sequence; valid while the sequence is
  // unchanged.
  struct Range {
    const_iterator first;
    const_iterator last;
    const_iterator begin() const { return first; }
    const_iterator end() const { return last; }
  };

  // An empty sequence: no chunks, length 0.
  Chunked() = default;

  // Number of elements.
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

  // Element i. Requires: i < size().
  const T& operator[](std::size_t i) const {
    assert(i < length_);
    return (*chunks_[i / kChunkSize])[i % kChunkSize];
  }
  const T& get(std::size_t i) const { return (*this)[i]; }

  // The last element, from a copy the sequence keeps beside its handles, so
  // that looking at it reads no chunk. Requires: not empty.
  const T& back() const {
    assert(length_ > 0);
    return back_;
  }

  const_iterator begin() const { return position(0); }
  const_iterator end() const { return position(length_); }

  // Elements start..end-1 in order. Requires: start <= end <= size().
  Range range(std::size_t start, std::size_t end) const {
    assert(start <= end && end <= length_);
    return Range{position(start), position(end)};
  }

  // Appends one element.
  void push(T value) {
    if (length_ % kChunkSize == 0) add_chunk();
    exclusive(chunks_.size() - 1).push_back(value);
    back_ = value;
    ++length_;
    summarise_appended(chunks_.size() - 1);
  }

  // Appends `first`, then `second` (the two words of one instruction).
  void extend(T first, T second) {
    push(std::move(first));
    push(std::move(second));
  }

  // Inserts `value` before element i, moving the later elements up by one;
  // each later chunk passes its last element on to the front of the next.
  // Requires: i <= size().
  void insert(std::size_t i, T value) {
    assert(i <= length_);
    if (i == length_) {
      push(std::move(value));
      return;
    }
    const std::size_t first = i / kChunkSize;
    std::size_t c = first;
    std::size_t p = i % kChunkSize;
    T carry = std::move(value);
    for (;;) {
      Chunk& chunk = exclusive(c);
      if (chunk.size() < kChunkSize) {
        chunk.insert(p, carry);
        break;
      }
      // The chunk is full: its last element moves on to the next chunk. Taking
      // it out first keeps the chunk within its room.
      const T overflow = chunk.back();
      chunk.pop_back();
      chunk.insert(p, carry);
      carry = overflow;
      ++c;
      p = 0;
      if (c == chunks_.size()) {
        add_chunk();
        chunks_.back().exclusive().push_back(carry);
        break;
      }
    }
    ++length_;  // the last element only moved on
    for (std::size_t k = first; k <= c; ++k) summarise(k);
  }

  // Removes element i, moving the later elements down by one; each later
  // chunk passes its first element back to the chunk before it.
  // Requires: i < size().
  void remove(std::size_t i) {
    assert(i < length_);
    const std::size_t first = i / kChunkSize;
    std::size_t c = first;
    Chunk* previous = &exclusive(c);
    previous->erase(i % kChunkSize);
    for (++c; c < chunks_.size(); ++c) {
      Chunk& chunk = exclusive(c);
      previous->push_back(chunk.front());
      chunk.erase(0);
      previous = &chunk;
    }
    --length_;
    if (length_ % kChunkSize == 0) {
      assert(chunks_.back()->empty());
      chunks_.pop_back();
      if constexpr (kSummarised) summaries_.pop_back();
    }
    if (i == length_ && length_ > 0) back_ = (*this)[length_ - 1];
    for (std::size_t k = first; k < chunks_.size(); ++k) summarise(k);
  }

  // Keeps the first n elements. Requires: n <= size().
  void truncate(std::size_t n) {
    assert(n <= length_);
    const std::size_t keep_chunks = (n + kChunkSize - 1) / kChunkSize;
    if (chunks_.size() >= keep_chunks) {
      chunks_.truncate(keep_chunks);
      if constexpr (kSummarised) summaries_.resize(keep_chunks);
    }
    const std::size_t tail = n % kChunkSize;
    if (tail != 0 && chunks_.back()->size() > tail) {
      exclusive(chunks_.size() - 1).truncate(tail);
      summarise(chunks_.size() - 1);
    }
    if (n < length_ && n > 0) back_ = (*this)[n - 1];
    length_ = n;
  }

  // Number of chunks, and the handle of chunk c (for inspecting sharing).
  // Requires: c < chunk_count().
  std::size_t chunk_count() const { return chunks_.size(); }
  const ChunkHandle& chunk(std::size_t c) const { return chunks_[c]; }

  // Hands the freed chunks of this element type that are kept for reuse back
  // to the allocator.
  static void release_kept_chunks() { ChunkPool<T, kChunkSize>::release_kept(); }

  // The summary of chunk c. Requires: a `Summary` policy and c < chunk_count().
  const auto& summary(std::size_t c) const
    requires kSummarised
  {
    return summaries_[c];
  }

 private:
  void add_chunk() {
    chunks_.push_back(ChunkHandle::make());
    if constexpr (kSummarised) summaries_.emplace_back();
  }

  // Recomputes the summary of chunk c after a change.
  void summarise(std::size_t c) {
    if constexpr (kSummarised) summaries_[c] = Summary::of(std::span<const T>(*chunks_[c]));
  }

  // The same after a push onto chunk c, through the policy's
  // `appended(before, chunk)` when it has one.
  void summarise_appended(std::size_t c) {
    if constexpr (requires { Summary::appended(summaries_[c], std::span<const T>(*chunks_[c])); }) {
      summaries_[c] = Summary::appended(summaries_[c], std::span<const T>(*chunks_[c]));
    } else {
      summarise(c);
    }
  }

  // Chunk c, made private to this sequence first when another shares it.
  Chunk& exclusive(std::size_t c) {
    ChunkHandle& handle = chunks_[c];
    if (handle.use_count() != 1) handle = ChunkHandle::copy_of(*handle);
    return handle.exclusive();
  }

  const_iterator position(std::size_t i) const { return const_iterator(this, i); }

  SmallVector<ChunkHandle, 4> chunks_;
  [[no_unique_address]] typename ChunkSummaries<Summary, T>::type summaries_{};  // per chunk, with a `Summary` policy
  std::size_t length_ = 0;
  T back_{};  // a copy of the last element, when there is one
};

}  // namespace orvex::exchange
