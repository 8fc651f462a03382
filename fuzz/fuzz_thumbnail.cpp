// The thumbnailer's work on arbitrary bytes: the file read through the
// library with the thumbnailer's limit, its key frame scaled to a size the
// last byte picks (up, down and odd), and the PNG made, which must decode
// to exactly the size the thumbnail was to have.
#include <spng.h>

#include <cstdlib>
#include <memory>

#include "plugins/common/desktop_reading.h"
#include "plugins/thumbnailer/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  const std::int32_t side = size ? 1 + data[size - 1] % 300 : 128;
  lib::Error error;
  // As the thumbnailer reads, but one picture per input stays small: the
  // fuzz targets cap a frame at 16 MiB.
  auto file = lib::DeltaFile::open(std::span(data, size), error,
                                   plugins::readingOptions(std::int64_t{16} << 20));
  if (!file) return 0;
  const std::vector<std::uint8_t> png = plugins::thumbnailPng(*file, side, error);
  if (png.empty()) {
    if (!error) std::abort();  // nothing made, and no message saying why
    return 0;
  }
  const plugins::ThumbnailSize expected =
      plugins::thumbnailSize(file->info().width, file->info().height, side);
  if (expected.width < 1 || expected.height < 1 || expected.width > side || expected.height > side)
    std::abort();
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> decoder(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(decoder.get(), png.data(), png.size());
  spng_ihdr header{};
  std::size_t bytes = 0;
  if (spng_get_ihdr(decoder.get(), &header) != 0 ||
      header.width != static_cast<std::uint32_t>(expected.width) ||
      header.height != static_cast<std::uint32_t>(expected.height) ||
      spng_decoded_image_size(decoder.get(), SPNG_FMT_RGB8, &bytes) != 0)
    std::abort();
  std::vector<std::uint8_t> rgb(bytes);
  if (spng_decode_image(decoder.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0) != 0) std::abort();
  return 0;
}
