// Draws a collection of small delta files for the batch benchmark:
//
//   varnock-bench-collection OUTDIR COUNT WIDTH HEIGHT FRAMES
//
// COUNT files in ten folders (OUTDIR/d0/f0000.dlt, ...), each its own
// pattern: a sprite moving over a gradient, FRAMES frames after the key
// frame, 1-byte elements.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format/delta_encoder.h"
#include "format/frame_image.h"

// Builds each file wholly in memory, then writes it in one go. For every file number it fills a
// gradient shifted by that number, wraps it as the key picture, and appends the differences
// between successive frames to one stream. Key and stream then go to disk together. The first
// failed write ends the run with status 1, leaving the files already written.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: varnock-bench-collection OUTDIR COUNT WIDTH HEIGHT FRAMES\n");
    return 2;
  }
  const std::string root = argv[1];
  const int count = std::atoi(argv[2]);
  const std::int32_t width = std::atoi(argv[3]);
  const std::int32_t height = std::atoi(argv[4]);
  const int frames = std::atoi(argv[5]);
  if (count < 1 || width < 8 || height < 8 || frames < 0) return 2;
  const auto stride = static_cast<std::size_t>(varnock::rowStride(width));
  std::vector<std::uint8_t> palette(256 * 4);
  // The cast wraps at 256: entry 100 gets 100, 200 and 44 (300 - 256). The fourth byte stays zero.
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) palette[i * 4 + c] = static_cast<std::uint8_t>(i * (c + 1));
  for (int n = 0; n < count; ++n) {
    std::vector<std::uint8_t> area(stride * static_cast<std::size_t>(height));
    // Only the picture's width is painted, so any padding up to the stride stays zero in every
    // frame.
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        area[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(x + y + n);
    const std::vector<std::uint8_t> key = varnock::makeBmpImage(width, height, palette, area);
    std::vector<std::uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
      // Starts from the previous frame, so earlier squares are not erased and the sprite leaves a
      // trail.
      std::vector<std::uint8_t> next = area;
      const std::int32_t x0 = (f * 3 + n) % (width - 8), y0 = (f * 2 + n) % (height - 8);
      for (std::int32_t y = y0; y < y0 + 8; ++y)
        for (std::int32_t x = x0; x < x0 + 8; ++x)
          next[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(200 + f);
      varnock::appendFrameRuns(stream, area, next, 1);
      // The frame just encoded becomes the base of the next difference; swapping saves a copy.
      area.swap(next);
    }
    // File 23 becomes d3/f0023.dlt.
    const std::string folder = root + "/d" + std::to_string(n % 10);
    std::filesystem::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "/f%04d.dlt", n);
    std::FILE* file = std::fopen((folder + name).c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail to reach the disk only then.
    if (!file || !varnock::writeDeltaFile(file, key, stream, 0) || std::fclose(file) != 0) {
      std::fprintf(stderr, "varnock-bench-collection: cannot write %s%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}
