// The one 8-bit frame a conversion works on, and its BMP form. The layout of
// the BMP images read and written is in docs/delta-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "resio/byte_order.h"
#include "ui/messages.h"

namespace varnock {

inline constexpr std::int32_t bmpFileHeaderBytes = 14;
inline constexpr std::int32_t bmpInfoHeaderBytes = 40;
inline constexpr std::int32_t bmpPaletteBytes = 256 * 4;
// Bytes of `bitmap` before the pixel area, and of a picture before its rows.
inline constexpr std::int32_t bitmapPixelOffset = bmpInfoHeaderBytes + bmpPaletteBytes;
inline constexpr std::int32_t picturePixelOffset = bmpFileHeaderBytes + bitmapPixelOffset;

struct FrameImage {
  // The key frame's file header, exactly as read.
  std::array<std::uint8_t, bmpFileHeaderBytes> fileHeader{};
  // Info header, 256 palette entries and the pixel rows, in that order.
  std::unique_ptr<std::uint8_t[]> bitmap;
  // First byte of the pixel area inside `bitmap`; stride * height bytes in
  // stored row order, row padding included.
  std::uint8_t* pixels = nullptr;
  std::int32_t stride = 0;
  // Bytes of the pixel area that the file did not hold (left zero), and
  // whether any of the image was missing at all.
  std::int64_t missingPixelBytes = 0;
  bool complete = true;

  std::int32_t width() const { return field32(4); }
  std::int32_t height() const { return field32(8); }
  std::uint16_t bitCount() const { return loadLittleEndian16(bitmap.get() + 14); }
  std::size_t pixelAreaBytes() const {
    return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height());
  }
  const std::uint8_t* palette() const { return bitmap.get() + bmpInfoHeaderBytes; }

 private:
  std::int32_t field32(int offset) const {
    return static_cast<std::int32_t>(loadLittleEndian32(bitmap.get() + offset));
  }
};

// An 8-bit 16384 x 16384 frame.
inline constexpr std::int64_t defaultPictureLimit = std::int64_t{256} << 20;
// Every reader of the format sizes a frame's block (headers and palette,
// then the pixels) in signed 32 bits.
inline constexpr std::int64_t formatPixelAreaLimit =
    std::int64_t{std::numeric_limits<std::int32_t>::max()} - bitmapPixelOffset;

// The key frame's 256 palette entries as red, green, blue triples (a BMP
// stores blue, green, red and a reserved byte).
std::array<std::uint8_t, 256 * 3> rgbPalette(const FrameImage& frame);

// Bytes of one stored 8-bit row: the width rounded up to a multiple of 4.
constexpr std::int64_t rowStride(std::int64_t width) { return ((width * 8 + 31) >> 5) * 4; }

// Whether readKeyFrame keeps the pixel rows or only steps over them: what
// a file holds can be told without allocating its pictures.
enum class KeyFramePixels { read, skip };

// Reads the BMP image that starts at the stream's position and consumes
// exactly 1078 + stride * height bytes when none are missing (`skip` seeks
// over the rows and leaves `pixels` empty). Missing bytes leave zeros and
// are reported once. Returns none after a failure given to `report`: a
// header that no reader of the format can size is "Invalid deltafile", a
// pixel area above `maxPictureBytes` whose rows the file does not hold all
// of "Picture too large" (rows that are there may take up to the format's
// limit).
std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream, KeyFramePixels pixelMode,
                                         std::int64_t maxPictureBytes, const MessageSink& report);

// Where readKeyFrame's bytes come from: a stream it can seek, or a source
// read once in order, whose length may be known only at its end.
class KeyFrameInput {
 public:
  virtual ~KeyFrameInput() = default;
  // Up to `count` bytes: as many as the input still holds.
  virtual std::size_t read(void* buffer, std::size_t count) = 0;
  // Steps over `count` bytes; how many were there.
  virtual std::int64_t skip(std::int64_t count) = 0;
  // The bytes from here to the end, or -1 when not known before they are read.
  virtual std::int64_t bytesLeft() = 0;
  // The picture limit for a key frame whose rows the input does not all
  // hold, once the input's length is known (the limit itself by default).
  virtual std::int64_t limitFor(std::int64_t maxPictureBytes) { return maxPictureBytes; }
};

// The same from any input. An input of unknown length is read as its rows
// arrive, so that a key frame cut short costs what the input held.
std::unique_ptr<FrameImage> readKeyFrame(KeyFrameInput& input, KeyFramePixels pixelMode,
                                         std::int64_t maxPictureBytes, const MessageSink& report);

}  // namespace varnock
