// Draws the bundled sample: a ball bouncing over a hilly landscape while a
// box slides along the ground, 81 pixels wide (so every row has three bytes
// of padding), 61 high, 24 frames, stored with 2-byte delta elements.
//
//   varnock-make-sample OUT.DLT
#include <cmath>
#include <cstdio>
#include <vector>

#include "format/delta_encoder.h"
#include "format/frame_image.h"

namespace {

using namespace varnock;

constexpr int width = 81;
constexpr int height = 61;
constexpr int frames = 24;
constexpr int stride = static_cast<int>(rowStride(width));

enum Colour : std::uint8_t {
  skyTop = 0,
  skyBottom = 31,
  hill = 40,
  grass = 41,
  ball = 50,
  ballShine = 51,
  box = 60,
  boxEdge = 61,
  padding = 255
};

std::vector<std::uint8_t> makePalette() {
  std::vector<std::uint8_t> palette(256 * 4, 0);
  auto set = [&](int index, int red, int green, int blue) {
    palette[index * 4 + 0] = static_cast<std::uint8_t>(blue);
    palette[index * 4 + 1] = static_cast<std::uint8_t>(green);
    palette[index * 4 + 2] = static_cast<std::uint8_t>(red);
  };
  for (int i = 0; i <= skyBottom; ++i) set(i, 40 + i * 4, 90 + i * 4, 200 + i);  // sky gradient
  set(hill, 60, 140, 60);
  set(grass, 90, 180, 70);
  set(ball, 220, 50, 40);
  set(ballShine, 255, 200, 180);
  set(box, 230, 190, 40);
  set(boxEdge, 120, 80, 20);
  return palette;
}

// Row y counts from the top; BMP stores the bottom row first.
std::uint8_t& at(std::vector<std::uint8_t>& area, int x, int y) {
  return area[static_cast<std::size_t>(height - 1 - y) * stride + x];
}

std::vector<std::uint8_t> drawFrame(int t) {
  std::vector<std::uint8_t> area(static_cast<std::size_t>(stride) * height, padding);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int ground = 44 + static_cast<int>(5 * std::sin(x / 9.0));
      const int sky = y * skyBottom / height;
      at(area, x, y) =
          static_cast<std::uint8_t>(y < ground ? sky : (y < ground + 2 ? grass : hill));
    }
  }
  // The ball: across the picture, bouncing.
  const double bx = 8 + t * 2.8;
  const double by = 40 - 30 * std::fabs(std::sin(t * 3.14159 / 8));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = x - bx, dy = y - by;
      if (dx * dx + dy * dy <= 25) at(area, x, y) = (dx + dy < -3) ? ballShine : ball;
    }
  // The box: sliding back along the ground.
  const int left = 70 - t * 2;
  for (int y = 50; y < 57; ++y)
    for (int x = left; x < left + 8; ++x)
      if (x >= 0 && x < width)
        at(area, x, y) = (y == 50 || y == 56 || x == left || x == left + 7) ? boxEdge : box;
  return area;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnock-make-sample OUT.DLT\n");
    return 2;
  }
  const std::vector<std::uint8_t> palette = makePalette();
  std::vector<std::uint8_t> previous = drawFrame(0);
  const std::vector<std::uint8_t> key = makeBmpImage(width, height, palette, previous);
  std::vector<std::uint8_t> stream;
  for (int t = 1; t < frames; ++t) {
    std::vector<std::uint8_t> next = drawFrame(t);
    appendFrameRuns(stream, previous, next, 2);
    previous = std::move(next);
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file || !writeDeltaFile(file, key, stream, 1) || std::fclose(file) != 0) {
    std::fprintf(stderr, "varnock-make-sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
