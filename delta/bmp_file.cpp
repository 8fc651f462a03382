/*
 * Reads a BMP in two stages: the fixed 54 bytes of headers are checked against each other and the
 * file's real length, and only then are palette and pixels sized and read. The resulting
 * BmpPicture keeps the raw headers beside the decoded sizes, so that keyFrameImage can rebuild a
 * file image from it without going back to disk. Nothing is shared between calls; a failure at any
 * stage sets `error` and returns no picture.
 */
#include "delta/bmp_file.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "delta/frame_image.h"
#include "resio/byte_order.h"

namespace varnock {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Measures by seeking to the end, then rewinds so that the header read starts at byte 0. A failure
// gives -1, which the caller's minimum of 54 bytes turns away.
std::int64_t fileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  std::rewind(file);
  return size;
}

}  // namespace

std::optional<BmpPicture> readBmpFile(const std::string& path, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open";
    return std::nullopt;
  }
  const std::int64_t size = fileSize(file.get());
  std::uint8_t head[54];
  if (size < 54 || std::fread(head, 1, sizeof head, file.get()) != sizeof head || head[0] != 'B' ||
      head[1] != 'M') {
    error = "not a BMP file";
    return std::nullopt;
  }
  BmpPicture picture;
  std::memcpy(picture.fileHeader.data(), head, 14);
  std::memcpy(picture.infoHeader.data(), head + 14, 40);
  const std::uint8_t* info = head + 14;
  const std::uint32_t infoSize = loadLittleEndian32(info);
  const std::uint32_t pixelOffset = loadLittleEndian32(head + 10);
  // Stored unsigned but meant as signed: the cast is what lets a top-down picture show up below as
  // a negative height.
  picture.width = static_cast<std::int32_t>(loadLittleEndian32(info + 4));
  picture.height = static_cast<std::int32_t>(loadLittleEndian32(info + 8));
  const int bitCount = loadLittleEndian16(info + 14);
  const std::uint32_t compression = loadLittleEndian32(info + 16);
  if (bitCount != 8) {
    error = "not an 8-bit BMP (" + std::to_string(bitCount) + " bits per pixel)";
    return std::nullopt;
  }
  if (infoSize < 40 || compression != 0) {
    error = "not an uncompressed BMP";
    return std::nullopt;
  }
  if (picture.height < 0) {
    error = "a top-down BMP (negative height) is not supported";
    return std::nullopt;
  }
  // In 64 bits, so that a large stride times height is compared with the 32-bit limit before it
  // can wrap. A height of 0 passes and gives an empty area.
  const std::int64_t stride = rowStride(picture.width);
  const std::int64_t areaBytes = stride * picture.height;
  if (picture.width < 1 ||
      areaBytes > std::numeric_limits<std::int32_t>::max() - bitmapPixelOffset) {
    error = "an unusable size";
    return std::nullopt;
  }
  const std::int64_t paletteStart = 14 + std::int64_t{infoSize};
  // Comes before the allocation, so a header cannot ask for more pixels than the file holds, and
  // keeps `room` below from being negative.
  if (pixelOffset < paletteStart || pixelOffset + areaBytes > size) {
    error = "cut short or damaged";
    return std::nullopt;
  }
  const std::uint32_t used = loadLittleEndian32(info + 32);
  const std::int64_t room = (pixelOffset - paletteStart) / 4;
  // A count of 0 means all 256, but the gap before the pixels has the last word: with a 40-byte
  // info header and pixels at 118, room is (118 - 54) / 4 = 16 entries.
  std::int64_t entries = used == 0 ? 256 : std::min<std::int64_t>(used, 256);
  entries = std::min(entries, room);
  picture.paletteEntries = static_cast<int>(entries);

  picture.palette.assign(bmpPaletteBytes, 0);
  picture.area.resize(static_cast<std::size_t>(areaBytes));
  const auto paletteBytes = static_cast<std::size_t>(entries * 4);
  const bool read =
      std::fseek(file.get(), static_cast<long>(paletteStart), SEEK_SET) == 0 &&
      std::fread(picture.palette.data(), 1, paletteBytes, file.get()) == paletteBytes &&
      std::fseek(file.get(), static_cast<long>(pixelOffset), SEEK_SET) == 0 &&
      std::fread(picture.area.data(), 1, picture.area.size(), file.get()) == picture.area.size();
  if (!read) {
    error = "cut short or damaged";
    return std::nullopt;
  }
  return picture;
}

// Needs a palette of the full bmpPaletteBytes, as readBmpFile leaves it.
std::vector<std::uint8_t> keyFrameImage(const BmpPicture& picture) {
  std::vector<std::uint8_t> image(picturePixelOffset + picture.area.size());
  std::uint8_t* p = image.data();
  std::memcpy(p, picture.fileHeader.data(), 14);
  std::memcpy(p + 14, picture.infoHeader.data(), 40);
  // Patched after the headers are copied, or the copy would bring the file's old values back.
  storeLittleEndian32(p + 2, static_cast<std::uint32_t>(image.size()));
  storeLittleEndian32(p + 10, picturePixelOffset);
  storeLittleEndian32(p + 14, bmpInfoHeaderBytes);
  std::memcpy(p + 54, picture.palette.data(), bmpPaletteBytes);
  if (!picture.area.empty())
    std::memcpy(p + picturePixelOffset, picture.area.data(), picture.area.size());
  return image;
}

}  // namespace varnock
