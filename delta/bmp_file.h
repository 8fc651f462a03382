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
  std::array<std::uint8_t, 40> infoHeader{};  // the first 40 bytes of the file's info header
  std::vector<std::uint8_t> palette;          // 256 entries; those the file lacks are zero
  std::vector<std::uint8_t> area;             // stride * height bytes, bottom row first
  std::int32_t width = 0;
  std::int32_t height = 0;
  int paletteEntries = 0;  // how many the file held
};

// An uncompressed, bottom-up 8-bit BMP; none, with the reason in `error`,
// for anything else.
std::optional<BmpPicture> readBmpFile(const std::string& path, std::string& error);

// The picture as a key frame: file header, 40-byte info header, 256 palette
// entries and the rows, with bfSize, bfOffBits and biSize made to describe
// that layout; every other field as the file had it.
std::vector<std::uint8_t> keyFrameImage(const BmpPicture& picture);

}  // namespace varnock
