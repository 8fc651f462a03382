/*
 * Builds delta files from top-down pictures and reads pictures back in two ways, through the
 * library and through the command line tool's BMPs. Both ways give the same top-down form with an
 * RGB palette, so results can be compared directly. Failures to open, read or convert are thrown
 * as exceptions.
 */
#include "tests/plugins/plugin_files.h"

#include <varnock/delta_file.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "format/delta_encoder.h"
#include "tests/support/child_process.h"

namespace varnock::testing {
namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::int32_t strideOf(std::int32_t width) { return (width + 3) / 4 * 4; }

// Top rows as BMP stores them: bottom row first, rows padded to 4 bytes.
Bytes areaOf(const TopRows& picture) {
  const std::int32_t stride = strideOf(picture.width);
  Bytes area(static_cast<std::size_t>(stride) * static_cast<std::size_t>(picture.height));
  for (std::int32_t y = 0; y < picture.height; ++y)
    for (std::int32_t x = 0; x < picture.width; ++x)
      area[static_cast<std::size_t>(picture.height - 1 - y) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(x)] = picture.at(x, y);
  return area;
}

}  // namespace

Bytes deltaFileOf(const TopRows& key, const std::vector<TopRows>& frames,
                  std::size_t cutStreamBytes) {
  // Holds the picture the next frame is coded against. It starts as the key frame and moves on
  // after each frame; without that step, later frames would be coded against the wrong picture.
  Bytes area = areaOf(key);
  const Bytes bmp = makeBmpImage(key.width, key.height, testPalette(), area);
  Bytes stream;
  for (const TopRows& frame : frames) {
    Bytes next = areaOf(frame);
    appendFrameRuns(stream, area, next, 1);
    area = std::move(next);
  }
  // The min keeps the unsigned subtraction from wrapping: cutting 12 bytes from a stream of 10
  // leaves it empty.
  stream.resize(stream.size() - std::min(cutStreamBytes, stream.size()));
  return simpleDeltaFile(0, bmp, stream);  // elements of one byte
}

Pictures picturesOf(const std::string& path) {
  lib::Error error;
  auto file = lib::DeltaFile::open(path, error);
  if (!file) throw std::runtime_error(path + ": " + error.describe());
  Pictures out;
  out.palette = file->info().palette;
  lib::Frame frame;
  for (std::int64_t n = 0; n < file->pictures(); ++n) {
    if (!file->read(n, frame, error)) throw std::runtime_error(error.describe());
    out.pictures.push_back({file->info().width, file->info().height, frame.indexes});
  }
  return out;
}

Pictures convertedPictures(const std::string& cli, const std::string& path,
                           const std::string& folder) {
  std::filesystem::create_directories(folder);
  ChildOptions options;
  options.workDir = folder;
  const CommandResult r =
      runChild({cli, "convert", path, "-o", "p", "-f", "%05d.bmp", "-q"}, options);
  // 3: the stream broke inside a frame, after every complete picture.
  if (r.exitCode != 0 && r.exitCode != 3) throw std::runtime_error("convert: " + describe(r));
  Pictures out;
  // Reads p00000.bmp, p00001.bmp and so on up to the first gap. The folder is not emptied
  // beforehand, so it must not hold pictures left by a longer run.
  for (int n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%05d.bmp", n);
    if (!std::filesystem::exists(folder + name)) break;
    const Bytes bmp = readFile(folder + name);
    // Reads a little-endian 32-bit value; at() throws if the file ends too early.
    const auto word = [&](std::size_t at) {
      return static_cast<std::int32_t>(bmp.at(at) | bmp.at(at + 1) << 8 | bmp.at(at + 2) << 16 |
                                       bmp.at(at + 3) << 24);
    };
    TopRows picture{word(18), word(22), {}};
    const std::int32_t stride = (picture.width + 3) / 4 * 4;
    for (std::int32_t y = 0; y < picture.height; ++y) {
      // Offset 10 holds where the pixels start. With height 4 and stride 8, the top row lies 24
      // bytes after that.
      const auto row = bmp.begin() + word(10) + (picture.height - 1 - y) * stride;
      picture.indexes.insert(picture.indexes.end(), row, row + picture.width);
    }
    // The palette is taken from the first picture alone, and 2 - c turns blue, green, red into
    // RGB.
    if (n == 0)
      for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
          out.palette[static_cast<std::size_t>(i * 3 + c)] =
              bmp.at(static_cast<std::size_t>(54 + i * 4 + 2 - c));
    out.pictures.push_back(std::move(picture));
  }
  return out;
}

Bytes hugeDeclaredPicture(std::int32_t width, std::int32_t height) {
  // Holds one row at most, capped at 200 bytes: width 64 gives 64 bytes, width 16384 gives 200.
  // The header still declares the full size.
  const Bytes rows(static_cast<std::size_t>(strideOf(width)) > 200 ? 200 : strideOf(width), 7);
  return simpleDeltaFile(0, makeBmpImage(width, height, testPalette(), rows), {});
}

}  // namespace varnock::testing
