// Writes the delta files the scripted plug-point tests (Python's gi for the
// gdk-pixbuf loader, the package test) read, into the folder named:
//   broken.dlt   an 8 x 4 key frame and three frames, the last one breaking
//   still.dlt    a key frame alone
//   wide.dlt     256 x 128 in 2 x 2 blocks, for a thumbnail half its size
//   huge.dlt     1 KB declaring a 16384 x 16384 key frame it does not hold
//   cut8192.dlt  1 KB declaring 8192 x 8192, more than a file of 1 KB may
//   cut.dlt      the sample cut inside its stream chunk (inside its last frame)
//   cut1.dlt     the sample cut by its last byte (inside its last frame too)
//   cut600.dlt   the sample cut 600 bytes short (inside its last frame but one)
//   text.dlt     no delta file at all
#include <cstdio>
#include <string>

#include "tests/plugins/plugin_files.h"

using namespace varnock::testing;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_plugin_files SAMPLE FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[2]) + "/";
  TopRows key{8, 4, Bytes(32, 40)}, next = key;
  next.indexes[3] = 90;
  writeFile(folder + "broken.dlt", deltaFileOf(key, {next, key, next}, 3));
  writeFile(folder + "still.dlt", deltaFileOf(key));
  TopRows wide{256, 128, Bytes(256 * 128)};
  for (std::int32_t y = 0; y < 128; ++y)
    for (std::int32_t x = 0; x < 256; ++x)
      wide.indexes[static_cast<std::size_t>(y * 256 + x)] =
          static_cast<std::uint8_t>(x / 2 + y / 2);
  writeFile(folder + "wide.dlt", deltaFileOf(wide));
  writeFile(folder + "huge.dlt", hugeDeclaredPicture(16384, 16384));
  writeFile(folder + "cut8192.dlt", hugeDeclaredPicture(8192, 8192));
  const Bytes sample = readFile(argv[1]);
  writeFile(folder + "cut.dlt", Bytes(sample.begin(), sample.end() - 100));
  writeFile(folder + "cut1.dlt", Bytes(sample.begin(), sample.end() - 1));
  writeFile(folder + "cut600.dlt", Bytes(sample.begin(), sample.end() - 600));
  writeFile(folder + "text.dlt", text("not a delta file at all, only its name says so"));
  return 0;
}
