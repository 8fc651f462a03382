// Draws the large animations that the animation memory benchmark runs on:
//
//   varnock-bench-large OUT.dlt WIDTH HEIGHT FRAMES full|corners
//
// full:    a key frame of noise, then frames that change every pixel (the
//          most any frame can cost a coder: the whole picture, coding badly);
// corners: a black key frame, then frames that change only the two opposite
//          corners (a whole-picture rectangle that is almost all unchanged:
//          tiny to code, as large as any to hold).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/delta_encoder.h"
#include "format/frame_image.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: varnock-bench-large OUT.dlt WIDTH HEIGHT FRAMES full|corners\n");
    return 2;
  }
  const std::int32_t width = std::atoi(argv[2]);
  const std::int32_t height = std::atoi(argv[3]);
  const int frames = std::atoi(argv[4]);
  const bool full = std::strcmp(argv[5], "full") == 0;
  if (width < 1 || height < 1 || frames < 0) return 2;
  const auto stride = static_cast<std::size_t>(varnock::rowStride(width));
  std::vector<std::uint8_t> palette(256 * 4);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) palette[i * 4 + c] = static_cast<std::uint8_t>(i * (c + 3));
  std::vector<std::uint8_t> area(stride * static_cast<std::size_t>(height), 0);
  std::uint64_t state = 1;
  if (full)
    for (std::uint8_t& pixel : area) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      pixel = static_cast<std::uint8_t>(state >> 56);
    }
  const std::vector<std::uint8_t> key = varnock::makeBmpImage(width, height, palette, area);
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> next = area;
  for (int f = 0; f < frames; ++f) {
    if (full) {
      for (std::size_t i = 0; i < next.size(); ++i)
        next[i] = static_cast<std::uint8_t>(next[i] + 37);
    } else {
      next[0] ^= 1;  // bottom left
      next[static_cast<std::size_t>(height - 1) * stride + static_cast<std::size_t>(width - 1)] ^=
          1;
    }
    varnock::appendFrameRuns(stream, area, next, 1);
    area = next;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || !varnock::writeDeltaFile(out, key, stream, 0) || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
