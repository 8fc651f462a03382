/*
 * Compares pixels 16 at a time and keeps the results in 64-bit words, pixel x of a row being bit x
 * & 63 of word x >> 6. markDifferences goes row by row through markDifferent, which gets its bits
 * from differentBits16; count and clear then work a word at a time. The SSE2 and the portable
 * comparisons give the same bits. Marking only adds bits, so those of an earlier picture stay
 * until clear or resize removes them.
 */
#include "animation/change_mask.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace varnock {
namespace {

// The bits [from, to) of one word: to - from in 1..64.
std::uint64_t span(std::int32_t from, std::int32_t to) {
  // A shift by 64 is undefined, so a full word is a case of its own. span(3, 6) is 7 << 3, bits 3
  // to 5.
  const std::uint64_t high =
      to - from == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (to - from)) - 1);
  return high << from;
}

// Without a popcount instruction in the baseline the library's call costs
// more than these few steps.
int bitCount(std::uint64_t x) {
  // Sums bits in pairs, then fours, then bytes; the multiplication adds all eight bytes into the
  // top one. A byte of 0xff goes through 0xaa and 0x44 to 8.
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<int>((x * 0x0101010101010101) >> 56);
}

}  // namespace

void ChangeMask::resize(std::int32_t width, std::int32_t height) {
  // Rounded up so that each row starts on a word of its own: a width of 65 takes two.
  words_ = (static_cast<std::size_t>(width) + 63) / 64;
  bits_.assign(words_ * static_cast<std::size_t>(height), 0);
}

#ifdef __SSE2__
std::uint32_t equalBits16(const std::uint8_t* p, std::uint8_t v) {
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(pixels, _mm_set1_epi8(static_cast<char>(v)))));
}
std::uint32_t differentBits16(const std::uint8_t* a, const std::uint8_t* b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
}
#else
namespace {
constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
// Bit i set where byte i of `x` is not zero.
std::uint32_t nonzeroBytes(std::uint64_t x) {
  // Adding 0x7f carries into a byte's top bit when its low seven are not all zero, and never into
  // the next byte. `| x` takes in 0x80, whose low seven are zero.
  const std::uint64_t top = (((x & low7) + low7) | x) & ~low7;
  // Gathers the flags in the top byte: that of byte 2, at bit 16, is moved by 42 to bit 58, which
  // ends as bit 2.
  return static_cast<std::uint32_t>(((top >> 7) * 0x0102040810204080) >> 56);
}
std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
}  // namespace
std::uint32_t equalBits16(const std::uint8_t* p, std::uint8_t v) {
  const std::uint64_t pattern = std::uint64_t{v} * 0x0101010101010101;
  return ~(nonzeroBytes(load8(p) ^ pattern) | nonzeroBytes(load8(p + 8) ^ pattern) << 8) & 0xFFFF;
}
std::uint32_t differentBits16(const std::uint8_t* a, const std::uint8_t* b) {
  return nonzeroBytes(load8(a) ^ load8(b)) | nonzeroBytes(load8(a + 8) ^ load8(b + 8)) << 8;
}
#endif

void markDifferent(std::uint64_t* bits, std::int32_t x, std::int32_t end, const std::uint8_t* now,
                   const std::uint8_t* before, std::int32_t& first, std::int32_t& last) {
  static_assert(std::endian::native == std::endian::little, "pixels are read 8 at a time");
  const std::int32_t start = x;
  std::int32_t low = INT32_MAX, high = -1;
  for (; x + 16 <= end; x += 16) {
    const std::uint64_t sixteen = differentBits16(now + (x - start), before + (x - start));
    if (sixteen == 0) continue;
    low = std::min(low, x + std::countr_zero(sixteen));
    // The highest set bit, counted in a 64-bit word: with bit 5 the highest, 58 zeros lead and the
    // result is x + 5.
    high = x + 63 - std::countl_zero(sixteen);
    const int shift = x & 63;
    bits[x >> 6] |= sixteen << shift;
    // The pixels that reach into the next word: at shift 56 the last eight go to its bits 0 to 7.
    // The test also keeps shift 0 from becoming a shift by 64, and the write from a word past the
    // row.
    if (shift > 48) bits[(x >> 6) + 1] |= sixteen >> (64 - shift);
  }
  for (; x < end; ++x)
    if (now[x - start] != before[x - start]) {
      bits[x >> 6] |= std::uint64_t{1} << (x & 63);
      low = std::min(low, x);
      high = x;
    }
  if (high >= 0) {
    first = std::min(first, low);
    last = std::max(last, high);
  }
}

void ChangeMask::markDifferences(const IndexedFrame& frame, const IndexedFrame& previous,
                                 const PixelRect& rect) {
  std::int32_t first = INT32_MAX, last = -1;
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y)
    markDifferent(row(y), rect.x, rect.x + rect.width, frame.row(y) + rect.x,
                  previous.row(y) + rect.x, first, last);
}

std::int64_t ChangeMask::count(const PixelRect& rect) const {
  std::int64_t total = 0;
  if (rect.empty()) return 0;
  const std::int32_t first = rect.x >> 6;
  const std::int32_t last = (rect.x + rect.width - 1) >> 6;
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint64_t* bits = row(y);
    for (std::int32_t word = first; word <= last; ++word) {
      const std::int32_t from = word == first ? rect.x & 63 : 0;
      // Taken from the last pixel inside, then one added: a rectangle ending at pixel 64 gives 64
      // and not 0, and the next word is not read.
      const std::int32_t to = word == last ? ((rect.x + rect.width - 1) & 63) + 1 : 64;
      total += bitCount(bits[word] & span(from, to));
    }
  }
  return total;
}

void ChangeMask::clear(const PixelRect& rect) {
  if (rect.empty()) return;
  const std::size_t first = static_cast<std::size_t>(rect.x) >> 6;
  const std::size_t last = static_cast<std::size_t>(rect.x + rect.width - 1) >> 6;
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    std::uint64_t* bits = row(y);
    // Whole words go, so neighbours outside the rectangle are cleared too: for x = 70 and width 1,
    // pixels 64 to 127.
    for (std::size_t word = first; word <= last; ++word) bits[word] = 0;
  }
}

}  // namespace varnock
