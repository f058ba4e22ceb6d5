// Storage of the register-write runs: a growable array of 32-bit words that
// grows without zero-filling what it adds. The state tracker sizes a batch of
// writes for the most it may record, writes through the pointer and cuts the
// array back to what it recorded, once per call, with no call out of line
// unless the capacity must grow. Commands carry one and hand it back to the
// tracker by exchange, so the capacity travels with it.
//
// Threads: an instance belongs to one thread at a time (the tracker's, then
// the renderer thread's inside a command).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace native_x_renderer {

class RunWords {
 public:
  RunWords() = default;
  RunWords(const RunWords& other) { Assign(other.data_, other.size_); }
  RunWords(RunWords&& other) noexcept { swap(other); }
  RunWords& operator=(const RunWords& other) {
    if (this != &other) Assign(other.data_, other.size_);
    return *this;
  }
  RunWords& operator=(RunWords&& other) noexcept {
    swap(other);
    return *this;
  }
  ~RunWords() { Free(); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  uint32_t* data() { return data_; }
  const uint32_t* data() const { return data_; }
  uint32_t* begin() { return data_; }
  uint32_t* end() { return data_ + size_; }
  const uint32_t* begin() const { return data_; }
  const uint32_t* end() const { return data_ + size_; }
  uint32_t& operator[](size_t i) { return data_[i]; }
  uint32_t operator[](size_t i) const { return data_[i]; }

  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n > capacity_) Reallocate(n);
  }
  // Words added by growing are left as they were (not zeroed). Inline in
  // every caller: the tracker resizes twice per captured call.
  [[gnu::always_inline]] void resize(size_t n) {
    if (n > capacity_) Reallocate(std::max(n, 2 * capacity_));
    size_ = n;
  }
  void push_back(uint32_t word) {
    if (size_ == capacity_) Reallocate(std::max<size_t>(16, 2 * capacity_));
    data_[size_++] = word;
  }
  void assign(size_t n, uint32_t word) {
    resize(n);
    std::fill_n(data_, n, word);
  }
  template <typename It>
  void assign(It first, It last) {
    resize(static_cast<size_t>(std::distance(first, last)));
    std::copy(first, last, data_);
  }
  void swap(RunWords& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void Assign(const uint32_t* words, size_t n) {
    resize(n);
    if (n) std::memcpy(data_, words, 4 * n);
  }
  [[gnu::noinline]] void Reallocate(size_t n) {
    uint32_t* words = std::allocator<uint32_t>().allocate(n);
    if (size_) std::memcpy(words, data_, 4 * size_);
    Free();
    data_ = words;
    capacity_ = n;
  }
  void Free() {
    if (data_) std::allocator<uint32_t>().deallocate(data_, capacity_);
    data_ = nullptr;
  }

  uint32_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace native_x_renderer
