// One GIF image from one frame: the rectangle of its changes, the
// unchanged pixels inside it made transparent when that gives fewer bytes,
// with the lowest index the frame's changed pixels leave free. (The plain
// rectangle, which seldom wins, is tried out when half or more of the
// rectangle changed, and given up as soon as it is no smaller.) The image
// depends on that frame alone, so that any thread may code it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "animation/animation_writer.h"
#include "animation/change_mask.h"
#include "animation/gif_lzw.h"

namespace varnock {

// One encoded image: where it goes and its LZW codes.
struct GifImage {
  PixelRect rect;  // in the file, after scaling
  std::vector<std::uint8_t> bytes;
  int transparent = -1;  // the transparent index, -1 for none
  std::size_t size = 0;  // of all its codes
  bool spilled = false;  // `bytes` holds only the last: it must be coded again when written
};

// The most codes an image of `pixels` pixels can take.
std::uint64_t gifWorstCodedBytes(std::uint64_t pixels);

// What one coding thread keeps from frame to frame.
struct GifFrameCoder {
  GifLzwEncoder lzw;
  std::vector<std::uint8_t> line;
  GifImage trial;
  ChangeMask changed;  // of the frame in hand; clear between frames
};

// Codes `rect` of `frame` into `image`, placed at the same place enlarged
// `scale` times; `coder.changed` tells which of its pixels changed from the
// picture before, unless `key` (the first picture: all of them). At most
// `hold` bytes of the codes are kept; when the image spilled past them,
// `kept` gets its pixels as coded (transparency applied, a frame of the
// rectangle's size, see keptFrame) to code it again, else it is emptied.
// Leaves the mask clear.
void codeGifFrame(GifFrameCoder& coder, const IndexedFrame& frame, bool key, const PixelRect& rect,
                  std::int32_t scale, GifImage& image, std::size_t hold,
                  std::vector<std::uint8_t>& kept);

// The pixels codeGifFrame kept for a rectangle `rect`, as a frame.
inline IndexedFrame keptFrame(const std::vector<std::uint8_t>& kept, const PixelRect& rect) {
  return {kept.data(), rect.width, rect.width, rect.height};
}

// Where an image's codes go: kept up to `hold` bytes, the rest handed to
// `drain` or only counted; the image is given up past `limit`.
struct GifCodeTarget {
  std::size_t limit = static_cast<std::size_t>(-1);
  std::size_t hold = static_cast<std::size_t>(-1);
  GifLzwEncoder::Drain drain;
};

// Codes the whole of `pixels` (a kept image, transparency applied) again
// into `image`, at `at` (before scaling) with `transparent` as its
// transparent index: false past the target's limit or when its drain said no.
bool recodeGifImage(GifLzwEncoder& lzw, std::vector<std::uint8_t>& line, const IndexedFrame& pixels,
                    const PixelRect& at, std::int32_t scale, int transparent, GifImage& image,
                    const GifCodeTarget& target);

}  // namespace varnock
