#include "tests/plugins/plugin_files.h"

#include <varnock/delta_file.h>

#include <algorithm>
#include <stdexcept>

#include "format/delta_encoder.h"

namespace varnock::testing {
namespace {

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
  Bytes area = areaOf(key);
  const Bytes bmp = makeBmpImage(key.width, key.height, testPalette(), area);
  Bytes stream;
  for (const TopRows& frame : frames) {
    Bytes next = areaOf(frame);
    appendFrameRuns(stream, area, next, 1);
    area = std::move(next);
  }
  stream.resize(stream.size() - std::min(cutStreamBytes, stream.size()));
  return simpleDeltaFile(1, bmp, stream);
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

Bytes hugeDeclaredPicture(std::int32_t width, std::int32_t height) {
  const Bytes rows(static_cast<std::size_t>(strideOf(width)) > 200 ? 200 : strideOf(width), 7);
  return simpleDeltaFile(1, makeBmpImage(width, height, testPalette(), rows), {});
}

}  // namespace varnock::testing
