// Draws the benchmark's animations: a few patterned sprites bouncing over a
// static dithered landscape. Each animation NAME is written three ways into
// OUTDIR:
//   NAME.dlt      the delta file, made by the core encoder (2-byte elements)
//   NAME.gif      the same frames as an animated GIF, for the peer tools
//   NAME.changes  the key picture and each frame's changed bytes, for the
//                 floor writer (see floor_writer.cpp for the layout)
//
//   varnock-bench-animations OUTDIR [NAME WIDTH HEIGHT FRAMES]...
// Without animations named, the three standard ones are made.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/delta_encoder.h"
#include "format/frame_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Animation {
  std::string name;
  int width, height, frames;  // frames after the key frame
};

// Small fixed-seed generator, so every run draws the same animations.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int range(int low, int high) { return low + static_cast<int>(next() % (high - low + 1)); }
};

// 0..127: landscape colours; 128..255: eight sprites of 16 shades each.
Bytes makePalette() {
  Bytes palette(256 * 4, 0);
  auto set = [&](int i, double r, double g, double b) {
    palette[i * 4 + 0] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
    palette[i * 4 + 1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
    palette[i * 4 + 2] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
  };
  for (int i = 0; i < 64; ++i) set(i, 60 + i * 2, 110 + i * 2, 230 - i);     // sky
  for (int i = 0; i < 64; ++i) set(64 + i, 40 + i, 90 + i * 2, 30 + i / 2);  // hills
  const double hues[8][3] = {{1, .2, .1},  {.1, .4, 1}, {1, .85, .1}, {.6, .1, .9},
                             {.1, .9, .5}, {1, .5, .1}, {.9, .9, .9}, {.4, .2, .1}};
  for (int s = 0; s < 8; ++s)
    for (int i = 0; i < 16; ++i) {
      const double light = 60 + i * 12;
      set(128 + s * 16 + i, hues[s][0] * light, hues[s][1] * light, hues[s][2] * light);
    }
  return palette;
}

// Sky above rolling hills, both with an ordered dither, as 8-bit art has them.
Bytes drawBackground(const Animation& a, int stride) {
  Bytes area(static_cast<std::size_t>(stride) * a.height, 0);
  for (int y = 0; y < a.height; ++y) {
    std::uint8_t* row = area.data() + static_cast<std::size_t>(a.height - 1 - y) * stride;
    for (int x = 0; x < a.width; ++x) {
      const double fx = static_cast<double>(x) / a.width;
      const double ground =
          a.height * (0.55 + 0.12 * std::sin(fx * 9.0) + 0.05 * std::sin(fx * 23.0));
      static constexpr int bayer[4][4] = {
          {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
      const int dither = bayer[y & 3][x & 3] / 2;
      if (y < ground)
        row[x] = static_cast<std::uint8_t>(std::min(63, y * 56 / a.height + dither));
      else
        row[x] = static_cast<std::uint8_t>(
            64 + std::min(63, (y - static_cast<int>(ground)) * 40 / a.height + dither * 3));
    }
  }
  return area;
}

struct Sprite {
  double x, y, vx, vy;
  int size, colour;  // colour: the first of its 16 shades
  bool round;
};

// About an eighth of the picture is sprite; each moves a few pixels a frame.
std::vector<Sprite> makeSprites(const Animation& a, Random& random) {
  std::vector<Sprite> sprites(8);
  const double side = std::sqrt(0.12 * a.width * a.height / sprites.size());
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    Sprite& s = sprites[i];
    s.size = std::max(4, static_cast<int>(side * (0.7 + 0.6 * (random.next() % 100) / 100.0)));
    s.x = random.range(0, a.width - s.size);
    s.y = random.range(0, a.height - s.size);
    const double speed = std::max(1.0, side / 12.0);
    s.vx = speed * random.range(-10, 10) / 10.0;
    s.vy = speed * random.range(-10, 10) / 10.0;
    if (s.vx == 0 && s.vy == 0) s.vx = speed;
    s.colour = 128 + static_cast<int>(i) * 16;
    s.round = i % 2 == 0;
  }
  return sprites;
}

// One step along an axis, turning back at either end.
void bounce(double& position, double& velocity, double limit) {
  position += velocity;
  if (position < 0 || position > limit) {
    velocity = -velocity;
    position = std::clamp(position, 0.0, limit);
  }
}

void moveSprites(const Animation& a, std::vector<Sprite>& sprites) {
  for (Sprite& s : sprites) {
    bounce(s.x, s.vx, a.width - s.size);
    bounce(s.y, s.vy, a.height - s.size);
  }
}

// Rings around the sprite's centre, so that moving it changes most of it.
void drawSprites(const Animation& a, int stride, const std::vector<Sprite>& sprites, Bytes& area) {
  for (const Sprite& s : sprites) {
    const int left = static_cast<int>(s.x), top = static_cast<int>(s.y);
    const double r = s.size / 2.0;
    for (int dy = 0; dy < s.size; ++dy) {
      std::uint8_t* row =
          area.data() + static_cast<std::size_t>(a.height - 1 - (top + dy)) * stride;
      for (int dx = 0; dx < s.size; ++dx) {
        const double ox = dx + 0.5 - r, oy = dy + 0.5 - r;
        const double d = std::sqrt(ox * ox + oy * oy);
        if (s.round && d > r) continue;
        row[left + dx] = static_cast<std::uint8_t>(s.colour + (static_cast<int>(d * 1.5) & 15));
      }
    }
  }
}

void append32(Bytes& out, std::uint32_t value) {
  out.insert(out.end(), {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                         std::uint8_t(value >> 24)});
}

// One frame of NAME.changes: the span count, then each maximal stretch of
// changed bytes as picture offset, length and the new bytes.
void appendChanges(Bytes& out, const Bytes& before, const Bytes& after) {
  Bytes spans;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < after.size();) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < after.size() && before[end] != after[end]) ++end;
    append32(spans, static_cast<std::uint32_t>(varnock::picturePixelOffset + i));
    append32(spans, static_cast<std::uint32_t>(end - i));
    spans.insert(spans.end(), after.begin() + i, after.begin() + end);
    ++count;
    i = end;
  }
  append32(out, count);
  out.insert(out.end(), spans.begin(), spans.end());
}

// GIF's variable-width LZW, as giflib's encoder does it: a clear code when
// the table reaches 4095 codes.
class GifLzw {
 public:
  void encode(const std::uint8_t* pixels, std::size_t count, Bytes& out) {
    bits_ = 0, bitCount_ = 0;
    block_.clear();
    reset();
    emit(clearCode, out);
    int current = pixels[0];
    for (std::size_t i = 1; i < count; ++i) {
      const int pixel = pixels[i];
      Entry& entry = table_[static_cast<std::size_t>(current) << 8 | pixel];
      if (entry.generation == generation_) {
        current = entry.code;
        continue;
      }
      emit(current, out);
      current = pixel;
      if (nextCode_ >= 4095) {
        emit(clearCode, out);
        reset();
      } else {
        entry = {generation_, static_cast<std::uint16_t>(nextCode_++)};
      }
    }
    emit(current, out);
    emit(clearCode + 1, out);  // end of information
    if (bitCount_ > 0) put(static_cast<std::uint8_t>(bits_), out);
    if (!block_.empty()) flushBlock(out);
    out.push_back(0);
  }

 private:
  static constexpr int clearCode = 256;
  struct Entry {
    std::uint32_t generation = 0;
    std::uint16_t code = 0;
  };

  void reset() {
    ++generation_;  // forgets every entry at once
    nextCode_ = clearCode + 2;
    codeBits_ = 9;
  }
  void emit(int code, Bytes& out) {
    bits_ |= static_cast<std::uint32_t>(code) << bitCount_;
    bitCount_ += codeBits_;
    while (bitCount_ >= 8) {
      put(static_cast<std::uint8_t>(bits_), out);
      bits_ >>= 8;
      bitCount_ -= 8;
    }
    if (nextCode_ >= (1 << codeBits_) && codeBits_ < 12) ++codeBits_;
  }
  void put(std::uint8_t byte, Bytes& out) {
    block_.push_back(byte);
    if (block_.size() == 255) flushBlock(out);
  }
  void flushBlock(Bytes& out) {
    out.push_back(static_cast<std::uint8_t>(block_.size()));
    out.insert(out.end(), block_.begin(), block_.end());
    block_.clear();
  }

  std::vector<Entry> table_ = std::vector<Entry>(4096 * 256);
  std::uint32_t generation_ = 0;
  int nextCode_ = 0, codeBits_ = 9;
  std::uint32_t bits_ = 0;
  int bitCount_ = 0;
  Bytes block_;
};

void append16(Bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

Bytes gifHeader(const Animation& a, const Bytes& palette) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  append16(out, a.width);
  append16(out, a.height);
  out.insert(out.end(), {0xF7, 0, 0});  // 256-entry global colour table
  for (int i = 0; i < 256; ++i)
    out.insert(out.end(), {palette[i * 4 + 2], palette[i * 4 + 1], palette[i * 4]});
  const char loop[] = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
  out.insert(out.end(), loop, loop + sizeof loop - 1);
  return out;
}

// One full-size frame at 25 frames a second, rows top first.
void appendGifFrame(const Animation& a, int stride, const Bytes& area, GifLzw& lzw, Bytes& out) {
  out.insert(out.end(), {0x21, 0xF9, 0x04, 0x04});  // graphic control: keep the frame
  append16(out, 4);
  out.insert(out.end(), {0, 0, 0x2C, 0, 0, 0, 0});
  append16(out, a.width);
  append16(out, a.height);
  out.insert(out.end(), {0, 8});  // no local colour table; 8-bit codes
  Bytes pixels(static_cast<std::size_t>(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * a.width,
                area.data() + static_cast<std::size_t>(a.height - 1 - y) * stride, a.width);
  lzw.encode(pixels.data(), pixels.size(), out);
}

bool writeAll(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool make(const std::string& dir, const Animation& a) {
  const int stride = static_cast<int>(varnock::rowStride(a.width));
  const Bytes palette = makePalette();
  const Bytes background = drawBackground(a, stride);
  Random random{static_cast<std::uint64_t>(a.width) * 7919 + a.height};
  std::vector<Sprite> sprites = makeSprites(a, random);

  Bytes area = background;
  drawSprites(a, stride, sprites, area);
  const Bytes key = varnock::makeBmpImage(a.width, a.height, palette, area);
  Bytes changes = {'C', 'H', 'A', 'N', 'G', 'E', 'S', '1'};
  append32(changes, static_cast<std::uint32_t>(key.size()));
  append32(changes, static_cast<std::uint32_t>(a.frames));
  changes.insert(changes.end(), key.begin(), key.end());
  Bytes gif = gifHeader(a, palette);
  GifLzw lzw;
  appendGifFrame(a, stride, area, lzw, gif);

  Bytes stream;
  double least = 1, most = 0, total = 0;
  for (int f = 0; f < a.frames; ++f) {
    moveSprites(a, sprites);
    Bytes next = background;
    drawSprites(a, stride, sprites, next);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < next.size(); ++i) changed += next[i] != area[i];
    const double share = static_cast<double>(changed) / (static_cast<double>(a.width) * a.height);
    least = std::min(least, share), most = std::max(most, share), total += share;
    varnock::appendFrameRuns(stream, area, next, 2);
    appendChanges(changes, area, next);
    appendGifFrame(a, stride, next, lzw, gif);
    area = std::move(next);
  }
  gif.push_back(0x3B);

  const std::string base = dir + "/" + a.name;
  std::FILE* delta = std::fopen((base + ".dlt").c_str(), "wb");
  const bool deltaWritten = delta && varnock::writeDeltaFile(delta, key, stream, 1) == 1;
  if (!delta || std::fclose(delta) != 0 || !deltaWritten || !writeAll(base + ".gif", gif) ||
      !writeAll(base + ".changes", changes)) {
    std::fprintf(stderr, "cannot write %s.*\n", base.c_str());
    return false;
  }
  std::printf(
      "%s: %dx%d, %d frames after the key frame; pixels changed per frame %.1f%% "
      "(%.1f%% to %.1f%%); delta data %zu bytes, GIF %zu bytes\n",
      a.name.c_str(), a.width, a.height, a.frames, 100 * total / a.frames, 100 * least, 100 * most,
      stream.size(), gif.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 4 != 0) {
    std::fprintf(stderr, "usage: %s OUTDIR [NAME WIDTH HEIGHT FRAMES]...\n", argv[0]);
    return 2;
  }
  std::vector<Animation> animations;
  for (int i = 2; i < argc; i += 4)
    animations.push_back(
        {argv[i], std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3])});
  if (animations.empty())
    animations = {
        {"a320x200", 320, 200, 1999}, {"a640x480", 640, 480, 499}, {"a1920x1080", 1920, 1080, 99}};
  for (const Animation& a : animations)
    if (a.width < 8 || a.height < 8 || a.frames < 1 || !make(argv[1], a)) return 1;
  return 0;
}
