// Delta files for the plug points' tests, built in code, and what the
// static library reads from them: the pictures the plug points must show.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/delta_file_builder.h"

namespace varnock::testing {

// Palette indexes, width x height, top row first.
struct TopRows {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes indexes;
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    return indexes[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
  }
};

// A delta file with `key` as its key frame and, after it, a frame for each
// of `frames` (element width 1), with testPalette(); the stream's last
// `cutStreamBytes` bytes left out (the chunk holds the rest), so that its
// last frame breaks.
Bytes deltaFileOf(const TopRows& key, const std::vector<TopRows>& frames = {},
                  std::size_t cutStreamBytes = 0);

// Every picture of a file as the library reads it, and its palette (RGB).
struct Pictures {
  std::vector<TopRows> pictures;
  std::array<std::uint8_t, 256 * 3> palette{};
};
Pictures picturesOf(const std::string& path);

// The pictures `varnock-cli convert` (at `cli`) writes for the file at
// `path`, into `folder`, read back from their BMPs.
Pictures convertedPictures(const std::string& cli, const std::string& path,
                           const std::string& folder);

// A 1 KB file whose key frame declares `width` x `height` and holds a few rows
// (with a height of 0, a key frame without rows that loads).
Bytes hugeDeclaredPicture(std::int32_t width, std::int32_t height);

}  // namespace varnock::testing
