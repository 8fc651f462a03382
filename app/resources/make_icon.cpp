// Draws the program's icon: three animation frames fanned out, a red ball on
// the front one, in 16 colours. At 32 by 32 pixels it is written as a Windows
// icon (one 4-bit image) and as an XPM for desktop menus; the same drawing at
// other sizes becomes the PNG icons of the desktop's icon theme.
//
//   varnock-make-icon OUT.ico OUT.xpm
//   varnock-make-icon --png SIZE OUT.png
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int size = 32;

// The standard 16-colour palette, as red, green, blue.
constexpr std::uint8_t palette[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
enum { black = 0, navy = 4, grey = 7, darkGrey = 8, red = 9, yellow = 11, white = 15 };

using Image = std::vector<std::vector<int>>;  // [y][x], y from the top

// The drawing is laid out on a 32-pixel grid; `scale` maps it to the
// image's pixels. At scale 1 every shape falls on whole pixels.
void frame(Image& image, double scale, int left, int top, int fill) {
  const int x0 = static_cast<int>(std::lround(left * scale));
  const int x1 = static_cast<int>(std::lround((left + 22) * scale));
  const int y0 = static_cast<int>(std::lround(top * scale));
  const int y1 = static_cast<int>(std::lround((top + 18) * scale));
  const int edge = std::max(1, static_cast<int>(std::lround(scale)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const bool onEdge = y < y0 + edge || y >= y1 - edge || x < x0 + edge || x >= x1 - edge;
      image[y][x] = onEdge ? black : fill;
    }
}

Image draw(int pixels) {
  const double scale = pixels / double(size);
  Image image(pixels, std::vector<int>(pixels, navy));
  frame(image, scale, 1, 1, darkGrey);
  frame(image, scale, 5, 7, grey);
  frame(image, scale, 9, 13, white);
  for (int y = 0; y < pixels; ++y)
    for (int x = 0; x < pixels; ++x) {
      // The pixel's centre, in grid units from the ball's centre.
      const double dx = (x + 0.5) / scale - 19.5, dy = (y + 0.5) / scale - 21.5;
      if (dx * dx + dy * dy <= 16.5) image[y][x] = (dx + dy <= -3) ? yellow : red;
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

// An 8-bit indexed PNG with the 16-colour palette, made by libspng; empty
// when it fails.
std::vector<std::uint8_t> pngFile(const Image& image) {
  std::vector<std::uint8_t> rows;
  for (const auto& row : image)
    for (int index : row) rows.push_back(static_cast<std::uint8_t>(index));
  struct Free {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
  };
  std::unique_ptr<spng_ctx, Free> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return {};
  spng_ihdr header{};
  header.width = header.height = static_cast<std::uint32_t>(image.size());
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte colours{};
  colours.n_entries = 16;
  for (int i = 0; i < 16; ++i)
    colours.entries[i] = {palette[i][0], palette[i][1], palette[i][2], 0};
  int status = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (status == 0) status = spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, 9);
  if (status == 0) status = spng_set_ihdr(context.get(), &header);
  if (status == 0) status = spng_set_plte(context.get(), &colours);
  if (status == 0)
    status = spng_encode_image(context.get(), rows.data(), rows.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  void* png = status == 0 ? spng_get_png_buffer(context.get(), &length, &status) : nullptr;
  if (!png) return {};
  std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(png),
                                static_cast<std::uint8_t*>(png) + length);
  std::free(png);
  return out;
}

bool writeAll(const char* path, const void* data, std::size_t bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, bytes, file) == bytes;
  return std::fclose(file) == 0 && ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: varnock-make-icon OUT.ico OUT.xpm\n"
               "       varnock-make-icon --png SIZE OUT.png   (SIZE 16 to 1024 pixels)\n");
  return 2;
}

int writePng(const char* sizeText, const char* path) {
  char* end = nullptr;
  const long pixels = std::strtol(sizeText, &end, 10);
  if (end == sizeText || *end != '\0' || pixels < 16 || pixels > 1024) return usage();
  const auto png = pngFile(draw(static_cast<int>(pixels)));
  if (png.empty() || !writeAll(path, png.data(), png.size())) {
    std::fprintf(stderr, "varnock-make-icon: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--png") == 0) return writePng(argv[2], argv[3]);
  if (argc != 3 || argv[1][0] == '-') return usage();
  const Image image = draw(size);
  const auto ico = icoFile(image);
  const std::string xpm = xpmFile(image);
  if (!writeAll(argv[1], ico.data(), ico.size()) || !writeAll(argv[2], xpm.data(), xpm.size())) {
    std::fprintf(stderr, "varnock-make-icon: cannot write the icon\n");
    return 1;
  }
  return 0;
}
