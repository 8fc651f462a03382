// Reading 8-bit BMP files from disk, for making delta files from pictures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnock {

struct BmpPicture {
  std::array<std::uint8_t, 14> fileHeader{};
  // The first 40 bytes of the file's info header, zero beyond a shorter
  // one; for an OS/2 1.x file the Windows header it stands for.
  std::array<std::uint8_t, 40> infoHeader{};
  std::vector<std::uint8_t>
      palette;  // 256 entries (blue, green, red, 0); those the file lacks are zero
  std::vector<std::uint8_t> area;  // stride * height bytes, bottom row first
  std::int32_t width = 0;
  std::int32_t height = 0;
  int paletteEntries = 0;         // how many the file held
  std::uint32_t colourCount = 0;  // biClrUsed as the file declared it
  int headerBytes = 40;           // 12 for OS/2 1.x, 16 to 64 for OS/2 2.x, 40 and up for Windows
};

// An uncompressed, bottom-up 8-bit BMP with a Windows or OS/2 header; none,
// with the reason in `error`, for anything else.
std::optional<BmpPicture> readBmpFile(const std::string& path, std::string& error);

// How many pixels of the picture's rows (padding aside) use a palette entry
// at or beyond `entries`.
std::int64_t pixelsBeyondPalette(const BmpPicture& picture, int entries);

// The picture as a key frame: file header, 40-byte info header, 256 palette
// entries and the rows, with bfSize, bfOffBits and biSize made to describe
// that layout, and a palette count (biClrUsed) that every reader takes: 0
// when the file said 0, else 256, the entries there are. Every other field
// as the file had it.
std::vector<std::uint8_t> keyFrameImage(const BmpPicture& picture);

}  // namespace varnock
