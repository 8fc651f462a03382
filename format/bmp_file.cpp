/*
 * Reads an uncompressed 8-bit BMP into a BmpPicture and lays such a picture out as a key frame.
 * The reader checks the headers, the dimensions and the offsets against the file's length before
 * it allocates the pixel area, then brings header and palette to one layout, so that later code
 * need not know which kind of header the file had. The other two functions work from that picture
 * alone and rely on its area holding a full stride for each row.
 */
#include "format/bmp_file.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "format/frame_image.h"
#include "resio/byte_order.h"

namespace varnock {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// On success the position is back at the start, where the header read expects it. A size of -1
// fails the later test of where the pixels end, just as a file that is too short does.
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
  // The file header and as much of the info header as there is, up to 40 bytes.
  std::uint8_t head[54] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got < 14 + 12 || head[0] != 'B' || head[1] != 'M') {
    error = "not a BMP file";
    return std::nullopt;
  }
  BmpPicture picture;
  std::memcpy(picture.fileHeader.data(), head, 14);
  const std::uint8_t* info = head + 14;
  const std::uint32_t infoSize = loadLittleEndian32(info);
  const std::uint32_t pixelOffset = loadLittleEndian32(head + 10);
  // OS/2 1.x: a 12-byte header of 16-bit sizes, and 3-byte palette entries.
  const bool core = infoSize == 12;
  // A header of 16 to 39 bytes must be there in full; of a longer one only the first 40 bytes are
  // needed.
  if (!core && (infoSize < 16 || got < 14 + std::min<std::uint32_t>(infoSize, 40))) {
    error = infoSize < 16
                ? "not a BMP file (an info header of " + std::to_string(infoSize) + " bytes)"
                : "cut short or damaged";
    return std::nullopt;
  }
  // The cap makes any declared size fit an int. The offsets below are worked out from infoSize
  // itself.
  picture.headerBytes = static_cast<int>(std::min<std::uint32_t>(infoSize, 1 << 20));
  int bitCount = 0;
  if (core) {
    picture.width = loadLittleEndian16(info + 4);
    picture.height = loadLittleEndian16(info + 6);
    bitCount = loadLittleEndian16(info + 10);
    // The Windows header it stands for: every field beyond these is zero.
    std::uint8_t* windows = picture.infoHeader.data();
    storeLittleEndian32(windows, 40);
    storeLittleEndian32(windows + 4, static_cast<std::uint32_t>(picture.width));
    storeLittleEndian32(windows + 8, static_cast<std::uint32_t>(picture.height));
    storeLittleEndian16(windows + 12, loadLittleEndian16(info + 8));
    storeLittleEndian16(windows + 14, static_cast<std::uint16_t>(bitCount));
  } else {
    // An OS/2 2.x header may end after 16 bytes: what it leaves out is zero.
    std::memcpy(picture.infoHeader.data(), info, std::min<std::uint32_t>(infoSize, 40));
    picture.width = static_cast<std::int32_t>(loadLittleEndian32(info + 4));
    picture.height = static_cast<std::int32_t>(loadLittleEndian32(info + 8));
    bitCount = loadLittleEndian16(info + 14);
  }
  // Both branches have filled the 40-byte form, so one set of offsets serves from here on. For a
  // 12-byte header the compression is the zero the array started with.
  const std::uint8_t* fields = picture.infoHeader.data();
  const std::uint32_t compression = loadLittleEndian32(fields + 16);
  if (bitCount != 8) {
    error = "not an 8-bit BMP (" + std::to_string(bitCount) + " bits per pixel)";
    return std::nullopt;
  }
  if (compression != 0) {
    error = "not an uncompressed BMP";
    return std::nullopt;
  }
  if (picture.height < 0) {
    error = "a top-down BMP (negative height) is not supported";
    return std::nullopt;
  }
  const std::int64_t stride = rowStride(picture.width);
  // The product is taken in 64 bits, so an oversized picture is caught by the next test instead of
  // wrapping to a small size.
  const std::int64_t areaBytes = stride * picture.height;
  // A picture without rows or columns is no picture to any reader.
  if (picture.width < 1 || picture.height < 1 ||
      areaBytes > std::numeric_limits<std::int32_t>::max() - bitmapPixelOffset) {
    error = "an unusable size (" + std::to_string(picture.width) + " x " +
            std::to_string(picture.height) + ")";
    return std::nullopt;
  }
  const std::int64_t paletteStart = 14 + std::int64_t{infoSize};
  // The pixels must begin after the info header and end within the file. The first condition also
  // keeps the palette's room below from going negative.
  if (pixelOffset < paletteStart || pixelOffset + areaBytes > size) {
    error = "cut short or damaged";
    return std::nullopt;
  }
  const int entryBytes = core ? 3 : 4;
  picture.colourCount = core ? 0 : loadLittleEndian32(fields + 32);
  const std::uint32_t used = picture.colourCount;
  // Counts the whole entries that fit between header and pixels. With a 40-byte header and pixels
  // at offset 118 that is (118 - 54) / 4 = 16, so 16 are read even if the file declares 0, which
  // stands for 256.
  const std::int64_t room = (pixelOffset - paletteStart) / entryBytes;
  std::int64_t entries = used == 0 ? 256 : std::min<std::int64_t>(used, 256);
  entries = std::min(entries, room);
  picture.paletteEntries = static_cast<int>(entries);

  picture.palette.assign(bmpPaletteBytes, 0);
  picture.area.resize(static_cast<std::size_t>(areaBytes));
  const auto paletteBytes = static_cast<std::size_t>(entries * entryBytes);
  std::vector<std::uint8_t> entriesRead(paletteBytes);
  const bool read =
      std::fseek(file.get(), static_cast<long>(paletteStart), SEEK_SET) == 0 &&
      std::fread(entriesRead.data(), 1, paletteBytes, file.get()) == paletteBytes &&
      std::fseek(file.get(), static_cast<long>(pixelOffset), SEEK_SET) == 0 &&
      std::fread(picture.area.data(), 1, picture.area.size(), file.get()) == picture.area.size();
  if (!read) {
    error = "cut short or damaged";
    return std::nullopt;
  }
  // Entries of 3 or 4 bytes are spread to 4. After a 12-byte header the fourth byte keeps the zero
  // it was assigned.
  for (std::int64_t i = 0; i < entries; ++i)
    std::memcpy(picture.palette.data() + i * 4, entriesRead.data() + i * entryBytes, 3);
  if (!core)  // the fourth byte as the file had it
    for (std::int64_t i = 0; i < entries; ++i) picture.palette[i * 4 + 3] = entriesRead[i * 4 + 3];
  return picture;
}

std::int64_t pixelsBeyondPalette(const BmpPicture& picture, int entries) {
  // A pixel is one byte, so 256 entries cover every value and no scan is needed.
  if (entries >= 256) return 0;
  const auto stride = static_cast<std::size_t>(rowStride(picture.width));
  std::int64_t beyond = 0;
  for (std::int32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.area.data() + static_cast<std::size_t>(y) * stride;
    for (std::int32_t x = 0; x < picture.width; ++x) beyond += row[x] >= entries;
  }
  return beyond;
}

std::vector<std::uint8_t> keyFrameImage(const BmpPicture& picture) {
  std::vector<std::uint8_t> image(picturePixelOffset + picture.area.size());
  std::uint8_t* p = image.data();
  std::memcpy(p, picture.fileHeader.data(), 14);
  std::memcpy(p + 14, picture.infoHeader.data(), 40);
  // The headers are copied first and corrected afterwards, as the copy would overwrite the
  // corrections.
  storeLittleEndian32(p + 2, static_cast<std::uint32_t>(image.size()));
  storeLittleEndian32(p + 10, picturePixelOffset);
  storeLittleEndian32(p + 14, bmpInfoHeaderBytes);
  // A declared 16 becomes 256, because all 256 entries follow, the absent ones as zeros.
  if (loadLittleEndian32(p + 14 + 32) != 0) storeLittleEndian32(p + 14 + 32, 256);
  std::memcpy(p + 54, picture.palette.data(), bmpPaletteBytes);
  if (!picture.area.empty())
    std::memcpy(p + picturePixelOffset, picture.area.data(), picture.area.size());
  return image;
}

}  // namespace varnock
