#include "animation/gif_frame_coder.h"

#include <array>
#include <bit>
#include <cstring>

namespace varnock {

// Every code, of at most 12 bits, stands for at least one pixel, and a
// clear code comes every 3837 codes.
std::uint64_t gifWorstCodedBytes(std::uint64_t pixels) {
  return pixels * 3 / 2 + pixels / 2048 + 64;
}

namespace {

// Calls `each(x)` for every set bit of row `y` of `mask` inside `rect`'s
// columns; the mask has no bits set outside them on that row.
template <typename Each>
void forChanged(const ChangeMask& mask, const PixelRect& rect, std::int32_t y, Each&& each) {
  const std::uint64_t* bits = mask.row(y);
  const std::int32_t last = (rect.x + rect.width - 1) >> 6;
  for (std::int32_t word = rect.x >> 6; word <= last; ++word)
    for (std::uint64_t set = bits[word]; set != 0; set &= set - 1)
      each(word * 64 + std::countr_zero(set));
}

// Whether a changed pixel of `rect` has the index `index`, sixteen pixels
// at a time.
bool changedUse(const IndexedFrame& frame, const ChangeMask& mask, const PixelRect& rect,
                std::uint8_t index) {
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y);
    const std::uint64_t* bits = mask.row(y);
    std::int32_t x = rect.x;
    const std::int32_t end = rect.x + rect.width;
    std::uint64_t hits = 0;
    for (; x + 16 <= end; x += 16) hits |= equalBits16(now + x, index) & maskBits(bits, x, 16);
    for (; x < end; ++x) hits |= maskBits(bits, x, 1) & (now[x] == index);
    if (hits) return true;
  }
  return false;
}

// The lowest palette index that no changed pixel of `rect` uses, -1 when
// they use all 256. Nearly always one of the first two, which are looked
// for first: gathering every changed pixel's index costs more.
int unusedIndex(const IndexedFrame& frame, const ChangeMask& mask, const PixelRect& rect) {
  for (std::uint8_t index : {0, 1})
    if (!changedUse(frame, mask, rect, index)) return index;
  std::array<bool, 256> used{};
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y);
    forChanged(mask, rect, y, [&](std::int32_t x) { used[now[x]] = true; });
  }
  for (int i = 0; i < 256; ++i)
    if (!used[i]) return i;
  return -1;
}

// Each byte of a mask byte's bits widened to a byte of all ones or zeros.
constexpr std::array<std::uint64_t, 256> widenedBits = [] {
  std::array<std::uint64_t, 256> table{};
  for (int bits = 0; bits < 256; ++bits)
    for (int i = 0; i < 8; ++i)
      if (bits >> i & 1) table[static_cast<std::size_t>(bits)] |= std::uint64_t{0xFF} << (8 * i);
  return table;
}();

// Row `y` of `rect` as the image holds it: its changed pixels, the others
// `clear`; eight pixels at a time.
void maskedRow(std::uint8_t* out, const IndexedFrame& frame, const ChangeMask& mask,
               const PixelRect& rect, std::int32_t y, std::uint8_t clear) {
  const std::uint8_t* now = frame.row(y);
  const std::uint64_t* bits = mask.row(y);
  const std::uint64_t cleared = std::uint64_t{clear} * 0x0101010101010101;
  std::int32_t x = rect.x;
  const std::int32_t end = rect.x + rect.width;
  for (; x + 8 <= end; x += 8) {
    const std::uint64_t keep = widenedBits[maskBits(bits, x, 8)];
    std::uint64_t pixels;
    std::memcpy(&pixels, now + x, 8);
    pixels = (pixels & keep) | (cleared & ~keep);
    std::memcpy(out + (x - rect.x), &pixels, 8);
  }
  for (; x < end; ++x) out[x - rect.x] = maskBits(bits, x, 1) ? now[x] : clear;
}

// Below this share of unchanged pixels the plain rectangle is tried too.
constexpr double plainTrialShare = 0.5;

// Encodes `rect` of `frame` into `image`, placed at `at` (before scaling),
// with `transparent` as its transparent index (-1 for none) and, given a
// `mask`, the pixels it leaves clear made that index. False when the image
// grew beyond the target's limit or its drain said no.
bool encodeImage(GifLzwEncoder& lzw, std::vector<std::uint8_t>& line, const IndexedFrame& frame,
                 const ChangeMask* mask, const PixelRect& rect, const PixelRect& at,
                 std::int32_t scale, int transparent, GifImage& image,
                 const GifCodeTarget& target) {
  image.transparent = transparent;
  image.rect = {at.x * scale, at.y * scale, rect.width * scale, rect.height * scale};
  line.resize(static_cast<std::size_t>(image.rect.width));
  lzw.start(image.bytes, std::int64_t{image.rect.width} * image.rect.height, target.limit,
            target.hold, target.drain);
  const auto done = [&](bool coded) {
    image.size = lzw.size();
    image.spilled = lzw.spilled();
    return coded;
  };
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    if (!mask && scale == 1) {
      if (!lzw.add(now, static_cast<std::size_t>(rect.width))) return done(false);
      continue;
    }
    std::uint8_t* row = line.data();
    if (mask)
      maskedRow(row, frame, *mask, rect, y, static_cast<std::uint8_t>(transparent));
    else
      std::memcpy(row, now, static_cast<std::size_t>(rect.width));
    if (scale > 1) {
      // From the right, so that the line can be widened in place.
      for (std::int32_t x = rect.width - 1; x >= 0; --x)
        std::memset(row + static_cast<std::size_t>(x) * scale, row[x],
                    static_cast<std::size_t>(scale));
    }
    for (std::int32_t k = 0; k < scale; ++k)
      if (!lzw.add(row, static_cast<std::size_t>(image.rect.width))) return done(false);
  }
  return done(lzw.finish());
}

}  // namespace

void codeGifFrame(GifFrameCoder& coder, const IndexedFrame& frame, bool key, const PixelRect& rect,
                  std::int32_t scale, GifImage& image, std::size_t hold,
                  std::vector<std::uint8_t>& kept) {
  const GifCodeTarget keep{static_cast<std::size_t>(-1), hold, {}};
  const std::int64_t area = std::int64_t{rect.width} * rect.height;
  std::int64_t unchanged = key ? 0 : area - coder.changed.count(rect);
  const int transparent = unchanged > 0 ? unusedIndex(frame, coder.changed, rect) : -1;
  if (transparent < 0) unchanged = 0;
  const ChangeMask* mask = &coder.changed;
  if (unchanged == 0) {
    mask = nullptr;
    encodeImage(coder.lzw, coder.line, frame, nullptr, rect, rect, scale, -1, image, keep);
  } else {
    encodeImage(coder.lzw, coder.line, frame, mask, rect, rect, scale, transparent, image, keep);
    // Transparency nearly always wins, so the plain rectangle is tried
    // second, only when much of the rectangle changed, and stops as soon as
    // it is no smaller.
    if (static_cast<double>(unchanged) / static_cast<double>(area) < plainTrialShare &&
        encodeImage(coder.lzw, coder.line, frame, nullptr, rect, rect, scale, -1, coder.trial,
                    {image.size - 1, hold, {}})) {
      std::swap(image, coder.trial);
      mask = nullptr;
    }
  }
  if (image.spilled) {
    kept.resize(static_cast<std::size_t>(area));
    const IndexedFrame to = keptFrame(kept, rect);
    for (std::int32_t y = 0; y < rect.height; ++y) {
      auto* row = const_cast<std::uint8_t*>(to.row(y));
      if (mask)
        maskedRow(row, frame, *mask, rect, rect.y + y, static_cast<std::uint8_t>(transparent));
      else
        std::memcpy(row, frame.row(rect.y + y) + rect.x, static_cast<std::size_t>(rect.width));
    }
  } else {
    kept.clear();
  }
  coder.changed.clear(rect);
}

bool recodeGifImage(GifLzwEncoder& lzw, std::vector<std::uint8_t>& line, const IndexedFrame& pixels,
                    const PixelRect& at, std::int32_t scale, int transparent, GifImage& image,
                    const GifCodeTarget& target) {
  return encodeImage(lzw, line, pixels, nullptr, {0, 0, pixels.width, pixels.height}, at, scale,
                     transparent, image, target);
}

}  // namespace varnock
