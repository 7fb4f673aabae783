#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace orvex::exchange {

// A growable sequence that keeps its first `N` elements inline and moves all
// of them to the heap only when it grows past `N`. The placement hot path
// builds many short lists (one entry per receiver, usually one or two), and
// keeping those inline spares an allocation per list.
//
// Elements are value-initialised in the inline buffer, so `T` must be
// default-constructible and copyable; inline slots past the size hold
// value-initialised elements, so that elements that own something (such as
// shared handles) are released when they leave. Iterators are plain pointers,
// valid until the next growth, `clear` or move.
template <typename T, std::size_t N>
class SmallVector {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVector() = default;
  SmallVector(const SmallVector&) = default;
  SmallVector& operator=(const SmallVector&) = default;
  SmallVector(SmallVector&& other) noexcept
      : inline_(std::move(other.inline_)), heap_(std::move(other.heap_)), size_(other.size_), on_heap_(other.on_heap_) {
    other.reset_moved_from();
  }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      inline_ = std::move(other.inline_);
      heap_ = std::move(other.heap_);
      size_ = other.size_;
      on_heap_ = other.on_heap_;
      other.reset_moved_from();
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return on_heap_ ? heap_.data() : inline_.data(); }
  const T* data() const { return on_heap_ ? heap_.data() : inline_.data(); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) {
    assert(i < size_);
    return data()[i];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return data()[i];
  }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Makes room for `capacity` elements: beyond `N`, moves to the heap now.
  void reserve(std::size_t capacity) {
    if (capacity <= N && !on_heap_) return;
    move_to_heap(capacity);
  }

  void push_back(const T& value) {
    if (!on_heap_) {
      if (size_ < N) {
        inline_[size_++] = value;
        return;
      }
      move_to_heap(2 * N);
    }
    heap_.push_back(value);
    ++size_;
  }

  // Removes the last element. Requires: not empty.
  void pop_back() {
    assert(size_ > 0);
    if (on_heap_) {
      heap_.pop_back();
    } else {
      inline_[size_ - 1] = T{};
    }
    --size_;
  }

  // Keeps the first `n` elements. Requires: n <= size().
  void truncate(std::size_t n) {
    assert(n <= size_);
    while (size_ > n) pop_back();
  }

  // Removes every element; heap room, once taken, is kept for reuse.
  void clear() {
    heap_.clear();
    if (!on_heap_) std::fill(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_), T{});
    size_ = 0;
  }

  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void move_to_heap(std::size_t capacity) {
    if (!on_heap_) {
      heap_.reserve(std::max(capacity, size_));
      heap_.assign(std::make_move_iterator(inline_.begin()),
                   std::make_move_iterator(inline_.begin() + static_cast<std::ptrdiff_t>(size_)));
      std::fill(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_), T{});
      on_heap_ = true;
    } else {
      heap_.reserve(capacity);
    }
  }

  void reset_moved_from() {
    heap_.clear();
    std::fill(inline_.begin(), inline_.end(), T{});
    size_ = 0;
    on_heap_ = false;
  }

  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
  bool on_heap_ = false;
};

}  // namespace orvex::exchange
