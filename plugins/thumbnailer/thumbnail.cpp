#include "plugins/thumbnailer/thumbnail.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "plugins/common/desktop_reading.h"

namespace varnock::plugins {

ThumbnailSize thumbnailSize(std::int32_t width, std::int32_t height, std::int32_t size) {
  if (width < 1 || height < 1 || size < 1) return {};
  const std::int64_t longer = std::max(width, height);
  if (longer <= size) {
    const std::int64_t factor = size / longer;
    return {static_cast<std::int32_t>(width * factor), static_cast<std::int32_t>(height * factor)};
  }
  // The shorter side rounded to the nearest pixel, and at least one.
  const auto shorter = [&](std::int64_t side) {
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(1, (side * size + longer / 2) / longer));
  };
  return width >= height ? ThumbnailSize{size, shorter(height)}
                         : ThumbnailSize{shorter(width), size};
}

namespace {

// How the source pixels of one axis (`from` of them) fall onto `to` <= `from`
// thumbnail pixels, in units of 1/from of a thumbnail pixel: source pixel i
// covers [i * to, (i + 1) * to), so thumbnail pixel j gets exactly `from`
// units, of at most two source pixels at its edges.
struct Share {
  std::int32_t first = 0;  // the thumbnail pixel it falls on first
  std::int64_t inFirst = 0;
  std::int64_t inNext = 0;  // units in first + 1
};

// The shares of one axis, source pixel by source pixel: worked out as the
// pixels come rather than kept in a table, so that a picture declaring
// millions of columns costs nothing more than its pixels.
class Shares {
 public:
  Shares(std::int64_t from, std::int64_t to) : from_(from), to_(to), boundary_(from) {}
  Share next() {
    const std::int64_t end = start_ + to_;
    const Share share{first_, std::min(end, boundary_) - start_,
                      end > boundary_ ? end - boundary_ : 0};
    start_ = end;
    while (start_ >= boundary_) {
      ++first_;
      boundary_ += from_;
    }
    return share;
  }

 private:
  std::int64_t from_, to_;
  std::int64_t start_ = 0;  // of the next source pixel
  std::int32_t first_ = 0;  // the thumbnail pixel start_ falls on
  std::int64_t boundary_;   // where that thumbnail pixel ends
};

}  // namespace

std::vector<std::uint8_t> scalePicture(const PictureRows& picture, const std::uint8_t* palette,
                                       ThumbnailSize to) {
  const std::int32_t width = picture.width, height = picture.height;
  const auto outWidth = static_cast<std::size_t>(to.width);
  std::vector<std::uint8_t> rgb(outWidth * static_cast<std::size_t>(to.height) * 3);
  if (to.width >= width && to.height >= height) {  // a whole factor up, or none
    const std::int32_t factor = to.width / width;
    for (std::int32_t y = 0; y < to.height; ++y) {
      const std::uint8_t* in = picture.row(y / factor);
      for (std::int32_t x = 0; x < to.width; ++x)
        std::copy_n(palette + std::size_t{in[x / factor]} * 3, 3,
                    rgb.data() + (static_cast<std::size_t>(y) * outWidth + x) * 3);
    }
    return rgb;
  }
  // Sums in whole units, so the average is exact before its one rounding:
  // every thumbnail pixel gets width * height units of colour weight. A
  // source row adds to two thumbnail rows at most, so two rows of sums are
  // held: the one being filled (sums' first half) and the one below it.
  const std::size_t cells = outWidth * 3;
  const std::uint64_t units =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  std::vector<std::uint64_t> sums(2 * cells), row(cells);
  std::int32_t filling = 0;  // the thumbnail row sums' first half belongs to
  const auto finishRow = [&] {
    std::uint8_t* out = rgb.data() + static_cast<std::size_t>(filling) * cells;
    for (std::size_t i = 0; i < cells; ++i)
      out[i] = static_cast<std::uint8_t>((sums[i] + units / 2) / units);
    std::copy(sums.begin() + static_cast<std::ptrdiff_t>(cells), sums.end(), sums.begin());
    std::fill(sums.begin() + static_cast<std::ptrdiff_t>(cells), sums.end(), 0);
    ++filling;
  };
  Shares down(height, to.height);
  for (std::int32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const std::uint8_t* in = picture.row(y);
    Shares across(width, to.width);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t* colour = palette + std::size_t{in[x]} * 3;
      const Share s = across.next();
      std::uint64_t* cell = row.data() + static_cast<std::size_t>(s.first) * 3;
      for (int c = 0; c < 3; ++c) {
        cell[c] += static_cast<std::uint64_t>(s.inFirst) * colour[c];
        if (s.inNext) cell[3 + c] += static_cast<std::uint64_t>(s.inNext) * colour[c];
      }
    }
    const Share s = down.next();
    while (filling < s.first) finishRow();
    for (std::size_t i = 0; i < cells; ++i) {
      sums[i] += static_cast<std::uint64_t>(s.inFirst) * row[i];
      if (s.inNext) sums[cells + i] += static_cast<std::uint64_t>(s.inNext) * row[i];
    }
  }
  while (filling < to.height) finishRow();
  return rgb;
}

namespace {
struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
}  // namespace

std::vector<std::uint8_t> encodeRgbPng(const std::vector<std::uint8_t>& rgb, ThumbnailSize size,
                                       std::string& why) {
  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) {
    why = "out of memory";
    return {};
  }
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(size.width);
  header.height = static_cast<std::uint32_t>(size.height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int status = spng_set_ihdr(context.get(), &header);
  if (status == 0)
    status = spng_encode_image(context.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  void* image = status == 0 ? spng_get_png_buffer(context.get(), &length, &status) : nullptr;
  if (!image) {
    why = spng_strerror(status);
    return {};
  }
  std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(image),
                                static_cast<std::uint8_t*>(image) + length);
  std::free(image);
  return out;
}

std::vector<std::uint8_t> thumbnailPng(lib::DeltaFile& file, std::int32_t size, lib::Error& error) {
  const lib::Info& info = file.info();
  if (!hasPixels(info)) {
    error = errorNamed("emptyPngPicture", sizeText(info));
    return {};
  }
  try {
    // The key frame where the library holds it: no copy of the picture.
    lib::FrameView key;
    if (!file.view(0, key, error)) return {};
    const ThumbnailSize to = thumbnailSize(info.width, info.height, size);
    std::string why;
    std::vector<std::uint8_t> png = encodeRgbPng(
        scalePicture({key.top, key.rowStep, key.width, key.height}, info.palette.data(), to), to,
        why);
    if (png.empty()) error = errorNamed("errorWritingImage", why);
    return png;
  } catch (const std::bad_alloc&) {
    error = errorNamed("outOfMemory");
    return {};
  }
}

}  // namespace varnock::plugins
