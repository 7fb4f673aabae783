#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace orvex::codegen {

// A growable sequence of trivially copyable elements that holds up to `N` of
// them inside itself and moves to the heap only beyond that, in 16 bytes for
// small elements. A pending transfer keeps its addresses, destinations and
// source elements in these: nearly every transfer has one of each, so a
// transfer is one compact record instead of a record and three separate
// allocations, which the schedulers visit in an order unrelated to memory.
// Unlike `exchange::SmallVector`, which also holds elements that own
// something (chunk handles) and keeps a heap vector beside its inline room,
// it takes only trivially copyable elements and keeps the heap pointer in the
// same bytes as the inline elements.
//
// Iterators are plain pointers, valid until the next growth, copy or move.
template <typename T, std::size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(N >= 1);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() = default;
  InlineVector(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  InlineVector(const std::vector<T>& items) { assign(items.data(), items.data() + items.size()); }
  InlineVector(const InlineVector& other) { assign(other.begin(), other.end()); }
  InlineVector(InlineVector&& other) noexcept { take(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  InlineVector& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  ~InlineVector() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return on_heap() ? storage_.heap : storage_.items; }
  const T* data() const { return on_heap() ? storage_.heap : storage_.items; }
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
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // The elements as a `std::vector`.
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  // Makes room for `capacity` elements.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) grow(capacity);
  }

  void push_back(const T& value) {
    if (size_ == capacity_) {
      const T copy = value;  // `value` may live in the storage that moves
      grow(std::max<std::size_t>(2 * capacity_, N + 1));
      data()[size_++] = copy;
      return;
    }
    data()[size_++] = value;
  }

  // Removes the last element. Requires: not empty.
  void pop_back() {
    assert(size_ > 0);
    --size_;
  }

  // Removes every element; heap room, once taken, is kept.
  void clear() { size_ = 0; }

  // Replaces the contents by the elements from `first` to `last`, which
  // must not lie in this vector.
  template <typename Iterator>
  void assign(Iterator first, Iterator last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    if (n > capacity_) {
      release();
      grow(n);
    }
    std::copy(first, last, data());
    size_ = static_cast<uint32_t>(n);
  }

  friend bool operator==(const InlineVector& a, const InlineVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const InlineVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  union Storage {
    T items[N];
    T* heap;
    Storage() : items{} {}
  };

  bool on_heap() const { return capacity_ > N; }

  // Moves the elements to a heap block of `capacity` (more than N) elements.
  void grow(std::size_t capacity) {
    assert(capacity > N && capacity <= UINT32_MAX);
    T* block = std::allocator<T>().allocate(capacity);
    if (size_ > 0) std::memcpy(block, data(), size_ * sizeof(T));
    if (on_heap()) std::allocator<T>().deallocate(storage_.heap, capacity_);
    storage_.heap = block;
    capacity_ = static_cast<uint32_t>(capacity);
  }

  // Gives back the heap block, if any, and leaves the vector empty inline.
  void release() {
    if (on_heap()) std::allocator<T>().deallocate(storage_.heap, capacity_);
    new (&storage_) Storage();
    size_ = 0;
    capacity_ = N;
  }

  // Takes over the contents of `other`, which is left empty. Requires: this
  // vector empty and inline.
  void take(InlineVector& other) {
    if (other.on_heap()) {
      storage_.heap = other.storage_.heap;
      capacity_ = other.capacity_;
      new (&other.storage_) Storage();
      other.capacity_ = N;
    } else {
      std::memcpy(storage_.items, other.storage_.items, sizeof(storage_.items));
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  Storage storage_;
  uint32_t size_ = 0;
  uint32_t capacity_ = N;  // more than N exactly when the elements are on the heap
};

}  // namespace orvex::codegen
