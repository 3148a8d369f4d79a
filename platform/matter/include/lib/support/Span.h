// A view of contiguous elements the caller owns: a pointer and a count.
// ByteSpan and CharSpan read, MutableByteSpan is written into and shrinks to
// what was written (reduce_size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/core/CHIPError.h"

namespace chip {

template <typename T>
class Span {
 public:
  constexpr Span() : data_(nullptr), size_(0) {}
  constexpr Span(T* data, size_t size) : data_(data), size_(size) {}
  template <size_t N>
  constexpr explicit Span(T (&array)[N]) : data_(array), size_(N) {}
  // A read-only view of a writable one.
  template <typename U>
  constexpr Span(const Span<U>& other) : data_(other.data()), size_(other.size()) {}

  constexpr T* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr T* begin() const { return data_; }
  constexpr T* end() const { return data_ + size_; }
  constexpr T& operator[](size_t i) const { return data_[i]; }

  // The elements [offset, offset + length); the caller keeps them in range.
  constexpr Span SubSpan(size_t offset, size_t length) const { return Span(data_ + offset, length); }
  // Keeps the first `size` elements (size <= this->size()).
  void reduce_size(size_t size) { size_ = size < size_ ? size : size_; }

  bool data_equal(const Span<const T>& other) const {
    return size_ == other.size() && (size_ == 0 || std::memcmp(data_, other.data(), size_ * sizeof(T)) == 0);
  }

 private:
  T* data_;
  size_t size_;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
using CharSpan = Span<const char>;

// Copies `source` into `dest` and shrinks `dest` to it;
// CHIP_ERROR_BUFFER_TOO_SMALL (dest untouched) when it does not fit.
template <typename T>
inline CHIP_ERROR CopySpanToMutableSpan(Span<const T> source, Span<T>& dest) {
  if (source.size() > dest.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
  if (source.size() > 0) std::memcpy(dest.data(), source.data(), source.size() * sizeof(T));
  dest.reduce_size(source.size());
  return CHIP_NO_ERROR;
}

// A view of a NUL-terminated text, without the terminator.
inline CharSpan CharSpanFromCString(const char* text) { return CharSpan(text, std::strlen(text)); }

}  // namespace chip
