#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace orvex::exchange {

// One chunk of a `Chunked` sequence: room for `N` elements in the same
// allocation as its size and reference count, so that making or copying a
// chunk costs one allocation and no element is constructed before it is
// stored. Elements are trivially copyable records, moved as plain memory.
//
// A chunk is shared through `ChunkHandle`s. The program is single-threaded,
// so the reference count is a plain integer.
template <typename T, std::size_t N>
class Chunk {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return items(); }
  const T* begin() const { return items(); }
  const T* end() const { return items() + size_; }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return items()[i];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Changes, for the sequence that holds the only handle. Requires: room for
  // an added element, an existing element for a removed one.
  void push_back(const T& value) {
    assert(size_ < N);
    std::construct_at(items() + size_, value);
    ++size_;
  }
  void pop_back() {
    assert(size_ > 0);
    --size_;
  }
  // Inserts `value` before element i, moving the later elements up.
  void insert(std::size_t i, const T& value) {
    assert(i <= size_ && size_ < N);
    std::memmove(static_cast<void*>(items() + i + 1), items() + i, (size_ - i) * sizeof(T));
    std::construct_at(items() + i, value);
    ++size_;
  }
  // Removes element i, moving the later elements down.
  void erase(std::size_t i) {
    assert(i < size_);
    std::memmove(static_cast<void*>(items() + i), items() + i + 1, (size_ - i - 1) * sizeof(T));
    --size_;
  }
  // Keeps the first n elements. Requires: n <= size().
  void truncate(std::size_t n) {
    assert(n <= size_);
    size_ = static_cast<uint32_t>(n);
  }

 private:
  template <typename, std::size_t>
  friend class ChunkHandle;

  Chunk() {}  // leaves the element storage uninitialised

  T* items() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* items() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

  uint32_t references_ = 1;
  uint32_t size_ = 0;
  alignas(T) unsigned char storage_[sizeof(T) * N];
};

// Whether freed chunks are kept for reuse: not under AddressSanitizer, so
// that a use of a freed chunk is still caught there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepFreedChunks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepFreedChunks = false;
#else
inline constexpr bool kKeepFreedChunks = true;
#endif
#else
inline constexpr bool kKeepFreedChunks = true;
#endif

// Storage for the chunks of one element type, reused.
//
// Trial placements copy a tile's last chunks on write and drop the copies
// soon after, so chunks of a few KiB are made and freed at a high rate; the
// general allocator serves blocks of that size from its shared bins, a much
// slower path than its small-block caches. Up to `kCapacity` freed chunks of
// each type are kept here instead and handed out again first; the rest go
// back to the allocator, and so do the kept ones on `release_kept`, which the
// owner of a stretch of such work calls when it ends (a phase builder, when
// it goes), so that kept chunks do not pin scattered pieces of the heap.
// Like the reference counts, this assumes a single-threaded program.
template <typename T, std::size_t N>
class ChunkPool {
 public:
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::size_t kBytes = sizeof(Chunk<T, N>);

  // Storage of `kBytes` bytes for one chunk. Out of line, like the
  // allocator calls it stands for, so that callers stay small.
  [[gnu::noinline]] static void* take() {
    if (kKeepFreedChunks && count_ > 0) return kept_[--count_];
    return ::operator new(kBytes);
  }

  // Returns storage that `take` handed out.
  [[gnu::noinline]] static void give(void* storage) {
    if (kKeepFreedChunks && count_ < kCapacity) {
      kept_[count_++] = storage;
      return;
    }
    ::operator delete(storage);
  }

  // Hands every kept chunk back to the allocator.
  static void release_kept() {
    while (count_ > 0) ::operator delete(kept_[--count_]);
  }

 private:
  static inline std::array<void*, kCapacity> kept_{};
  static inline std::size_t count_ = 0;
};

// A shared, reference-counted handle to a `Chunk`, or null. Copying a handle
// shares the chunk; the last handle to go frees it.
template <typename T, std::size_t N>
class ChunkHandle {
 public:
  ChunkHandle() = default;
  ChunkHandle(const ChunkHandle& other) : chunk_(other.chunk_) {
    if (chunk_ != nullptr) ++chunk_->references_;
  }
  ChunkHandle(ChunkHandle&& other) noexcept : chunk_(std::exchange(other.chunk_, nullptr)) {}
  ChunkHandle& operator=(const ChunkHandle& other) {
    ChunkHandle(other).swap(*this);
    return *this;
  }
  ChunkHandle& operator=(ChunkHandle&& other) noexcept {
    ChunkHandle(std::move(other)).swap(*this);
    return *this;
  }
  ~ChunkHandle() { release(); }

  // A new empty chunk.
  static ChunkHandle make() { return ChunkHandle(new (ChunkPool<T, N>::take()) Chunk<T, N>()); }
  // A new chunk holding a copy of `other`'s elements.
  static ChunkHandle copy_of(const Chunk<T, N>& other) {
    ChunkHandle handle = make();
    std::memcpy(static_cast<void*>(handle.chunk_->items()), other.items(), other.size_ * sizeof(T));
    handle.chunk_->size_ = other.size_;
    return handle;
  }

  const Chunk<T, N>& operator*() const { return *chunk_; }
  const Chunk<T, N>* operator->() const { return chunk_; }
  // The chunk, or null.
  const Chunk<T, N>* get() const { return chunk_; }
  // The chunk for changing it. Requires: this is its only handle.
  Chunk<T, N>& exclusive() const {
    assert(use_count() == 1);
    return *chunk_;
  }
  // Number of handles sharing the chunk (0 for a null handle).
  long use_count() const { return chunk_ == nullptr ? 0 : chunk_->references_; }
  void swap(ChunkHandle& other) noexcept { std::swap(chunk_, other.chunk_); }

  friend bool operator==(const ChunkHandle& a, const ChunkHandle& b) { return a.chunk_ == b.chunk_; }

 private:
  explicit ChunkHandle(Chunk<T, N>* chunk) : chunk_(chunk) {}

  void release() {
    if (chunk_ != nullptr && --chunk_->references_ == 0) {
      chunk_->~Chunk();
      ChunkPool<T, N>::give(chunk_);
    }
    chunk_ = nullptr;
  }

  Chunk<T, N>* chunk_ = nullptr;
};

}  // namespace orvex::exchange
