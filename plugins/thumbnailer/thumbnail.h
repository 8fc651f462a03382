// A delta file's key frame as a thumbnail: the size it gets and its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnock::lib {
class DeltaFile;
struct Error;
}  // namespace varnock::lib

namespace varnock::plugins {

struct ThumbnailSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// What a width x height picture becomes for a thumbnail of at most
// `size` x `size`: a larger one is made smaller, keeping its aspect ratio,
// until its longer side is `size`; a smaller one is enlarged by the largest
// whole factor that keeps it within `size`, so that each of its pixels
// stays a sharp square (a factor of 1 leaves it as it is). 0 x 0 for a
// picture without pixels.
ThumbnailSize thumbnailSize(std::int32_t width, std::int32_t height, std::int32_t size);

// A picture's palette indexes where they lie: row y (from the top) starts
// at top + y * rowStep, as the library holds a frame.
struct PictureRows {
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t rowStep = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  const std::uint8_t* row(std::int32_t y) const { return top + y * rowStep; }
};

// The picture (into `palette`'s 256 RGB triples) as RGB rows of `to`: a
// smaller one by averaging the area each thumbnail pixel covers, a larger
// one by repeating pixels. What it holds besides the picture is in
// proportion to `to`, whatever the picture's width or height.
std::vector<std::uint8_t> scalePicture(const PictureRows& picture, const std::uint8_t* palette,
                                       ThumbnailSize to);

// RGB rows as a PNG file image; empty, with libspng's reason in `why`, when
// it cannot be made.
std::vector<std::uint8_t> encodeRgbPng(const std::vector<std::uint8_t>& rgb, ThumbnailSize size,
                                       std::string& why);

// The PNG file image of `file`'s key frame as a thumbnail of at most
// `size` x `size`; empty, with `error` naming the message, when none can
// be made. A key frame cut short shows what it holds (the rest is zero).
std::vector<std::uint8_t> thumbnailPng(lib::DeltaFile& file, std::int32_t size, lib::Error& error);

}  // namespace varnock::plugins
