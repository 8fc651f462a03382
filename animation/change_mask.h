// Which pixels of a frame differ from the picture before it: one bit per
// pixel, so that a coder needs no copy of the picture before to tell them
// apart. Rows are counted from the top, as PixelRect's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "animation/animation_writer.h"

namespace varnock {

class ChangeMask {
 public:
  // Every bit clear, for pictures of `width` x `height`. Throws
  // std::bad_alloc.
  void resize(std::int32_t width, std::int32_t height);

  void set(std::int32_t x, std::int32_t y) { row(y)[x >> 6] |= std::uint64_t{1} << (x & 63); }
  bool test(std::int32_t x, std::int32_t y) const { return (row(y)[x >> 6] >> (x & 63)) & 1; }
  std::uint64_t* row(std::int32_t y) { return bits_.data() + static_cast<std::size_t>(y) * words_; }
  const std::uint64_t* row(std::int32_t y) const {
    return bits_.data() + static_cast<std::size_t>(y) * words_;
  }

  // Sets the bits of `rect` where `frame` differs from `previous`.
  void markDifferences(const IndexedFrame& frame, const IndexedFrame& previous,
                       const PixelRect& rect);
  // Pixels of `rect` whose bits are set.
  std::int64_t count(const PixelRect& rect) const;
  // Clears every bit on the rows of `rect`, as far as its columns reach: the
  // rectangle that holds every set bit leaves the mask clear.
  void clear(const PixelRect& rect);

  std::size_t bytes() const { return bits_.size() * sizeof(std::uint64_t); }

 private:
  std::vector<std::uint64_t> bits_;
  std::size_t words_ = 0;  // per row
};

// Bit i set where p[i] == v, for 16 bytes: one SSE2 compare where there is SSE2.
std::uint32_t equalBits16(const std::uint8_t* p, std::uint8_t v);
// Bit i set where a[i] != b[i], for 16 bytes.
std::uint32_t differentBits16(const std::uint8_t* a, const std::uint8_t* b);

// The `count` bits (below 64) of a mask row from pixel x on, as the low bits.
inline std::uint64_t maskBits(const std::uint64_t* row, std::int32_t x, int count) {
  const int shift = x & 63;
  std::uint64_t bits = row[x >> 6] >> shift;
  if (shift > 64 - count) bits |= row[(x >> 6) + 1] << (64 - shift);
  return bits & ((std::uint64_t{1} << count) - 1);
}

// Sets the bits of pixels [x, end) of a mask row `bits` where `now` and
// `before` (both at pixel x) differ, and widens [first, last] to take
// them in (first > last when nothing has been taken in yet).
void markDifferent(std::uint64_t* bits, std::int32_t x, std::int32_t end, const std::uint8_t* now,
                   const std::uint8_t* before, std::int32_t& first, std::int32_t& last);

// The bytes a mask of `width` x `height` takes.
inline std::uint64_t changeMaskBytes(std::int64_t width, std::int64_t height) {
  return static_cast<std::uint64_t>((width + 63) / 64) * 8 * static_cast<std::uint64_t>(height);
}

}  // namespace varnock
