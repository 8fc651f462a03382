// Draws the program's icon, 32 by 32 pixels in 16 colours: three animation
// frames fanned out, a red ball on the front one. Writes it as a Windows
// icon (one 4-bit image) and as an XPM for desktop menus.
//
//   varnock-make-icon OUT.ico OUT.xpm
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int size = 32;

// The standard 16-colour palette, as red, green, blue.
constexpr std::uint8_t palette[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
enum { black = 0, navy = 4, grey = 7, darkGrey = 8, red = 9, yellow = 11, white = 15 };

using Image = std::vector<std::vector<int>>;  // [y][x], y from the top

void frame(Image& image, int left, int top, int fill) {
  for (int y = top; y < top + 18; ++y)
    for (int x = left; x < left + 22; ++x) {
      const bool edge = y == top || y == top + 17 || x == left || x == left + 21;
      image[y][x] = edge ? black : fill;
    }
}

Image draw() {
  Image image(size, std::vector<int>(size, navy));
  frame(image, 1, 1, darkGrey);
  frame(image, 5, 7, grey);
  frame(image, 9, 13, white);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int dx = x - 19, dy = y - 21;
      if (dx * dx + dy * dy <= 16) image[y][x] = (dx + dy <= -3) ? yellow : red;
    }
  return image;
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, unsigned v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::vector<std::uint8_t> icoFile(const Image& image) {
  const unsigned xorBytes = size * size / 2;
  const unsigned andBytes = size * 4;
  const unsigned imageBytes = 40 + 16 * 4 + xorBytes + andBytes;
  std::vector<std::uint8_t> out;
  put16(out, 0);  // reserved
  put16(out, 1);  // icon
  put16(out, 1);  // one image
  out.insert(out.end(), {size, size, 16, 0});
  put16(out, 1);  // planes
  put16(out, 4);  // bits per pixel
  put32(out, imageBytes);
  put32(out, 22);  // offset of the image
  put32(out, 40);
  put32(out, size);
  put32(out, size * 2);  // the colour image and the mask
  put16(out, 1);
  put16(out, 4);
  put32(out, 0);
  put32(out, xorBytes + andBytes);
  put32(out, 0);
  put32(out, 0);
  put32(out, 16);
  put32(out, 0);
  for (const auto& c : palette) out.insert(out.end(), {c[2], c[1], c[0], 0});
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; x += 2)
      out.push_back(static_cast<std::uint8_t>(image[y][x] << 4 | image[y][x + 1]));
  out.insert(out.end(), andBytes, 0);  // every pixel opaque
  return out;
}

std::string xpmFile(const Image& image) {
  const char* keys = "0123456789abcdef";
  std::string out = "/* XPM */\nstatic char *varnock[] = {\n\"32 32 16 1\",\n";
  for (int i = 0; i < 16; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "\"%c c #%02X%02X%02X\",\n", keys[i], palette[i][0],
                  palette[i][1], palette[i][2]);
    out += line;
  }
  for (int y = 0; y < size; ++y) {
    out += '"';
    for (int x = 0; x < size; ++x) out += keys[image[y][x]];
    out += y + 1 < size ? "\",\n" : "\"\n";
  }
  return out + "};\n";
}

bool writeAll(const char* path, const void* data, std::size_t bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, bytes, file) == bytes;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: varnock-make-icon OUT.ico OUT.xpm\n");
    return 2;
  }
  const Image image = draw();
  const auto ico = icoFile(image);
  const std::string xpm = xpmFile(image);
  if (!writeAll(argv[1], ico.data(), ico.size()) || !writeAll(argv[2], xpm.data(), xpm.size())) {
    std::fprintf(stderr, "varnock-make-icon: cannot write the icon\n");
    return 1;
  }
  return 0;
}
