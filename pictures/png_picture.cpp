/*
 * Encodes one key frame as an indexed PNG entirely in memory, then writes the finished bytes to
 * the picture's file. The file is opened only once encoding has succeeded, so a frame that cannot
 * be encoded leaves an existing picture as it was. Failures come back as a message, with an errno
 * value where the file was at fault. Built without libspng, the same two functions remain, and
 * each write reports that PNG is unavailable.
 */
#include "pictures/png_picture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "format/frame_image.h"
#include "pictures/picture_file.h"
#include "tevrin/my_fwrite.h"

#ifdef VARNOCK_HAVE_SPNG
#include <spng.h>
#endif

namespace varnock {

#ifdef VARNOCK_HAVE_SPNG

bool pngPicturesAvailable() { return true; }

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// The PNG image in memory, or empty when it cannot be made, with libspng's
// reason in `status`.
std::unique_ptr<void, decltype(&std::free)> encodePng(const FrameImage& frame, std::size_t& length,
                                                      int& status) {
  std::unique_ptr<void, decltype(&std::free)> none(nullptr, &std::free);
  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  // Set beforehand because a null context carries no reason; the caller turns this value into its
  // out-of-memory message.
  status = SPNG_EMEM;
  if (!context) return none;
  status = SPNG_EINTERNAL;
  if (frame.height() < 1) return none;
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);

  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(frame.width());
  header.height = static_cast<std::uint32_t>(frame.height());
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte palette{};
  palette.n_entries = 256;
  const std::uint8_t* entries = frame.palette();
  // The frame's palette has four bytes an entry, blue first: entry 2 is read from bytes 8, 9 and
  // 10, and byte 11 is skipped.
  for (int i = 0; i < 256; ++i) {
    palette.entries[i].blue = entries[i * 4 + 0];
    palette.entries[i].green = entries[i * 4 + 1];
    palette.entries[i].red = entries[i * 4 + 2];
  }
  if ((status = spng_set_ihdr(context.get(), &header)) != 0 ||
      (status = spng_set_plte(context.get(), &palette)) != 0 ||
      (status = spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG,
                                  SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) != 0)
    return none;
  // BMP stores the bottom row first, PNG the top row.
  for (std::int32_t y = frame.height() - 1; y >= 0; --y) {
    // Rows lie `stride` bytes apart, but only `width` bytes are encoded. With 3 rows, y runs 2, 1,
    // 0.
    status = spng_encode_row(context.get(), frame.pixels + std::size_t(y) * frame.stride,
                             static_cast<std::size_t>(frame.width()));
    // SPNG_EOI is how libspng answers the last row, so it counts as success.
    if (status != 0 && status != SPNG_EOI) return none;
  }
  // The buffer passes to the caller, to be released with free; it outlives the context.
  void* image = spng_get_png_buffer(context.get(), &length, &status);
  if (status != 0 || !image) return none;
  return {image, &std::free};
}

}  // namespace

std::optional<PictureFailure> writePngPicture(const FrameImage& frame, const std::string& name,
                                              OutputFolder* folder) {
  if (frame.height() < 1) return PictureFailure{Message::emptyPngPicture};
  std::size_t length = 0;
  int status = 0;
  auto image = encodePng(frame, length, status);
  // The image is made in memory first, and a large one may not fit.
  if (!image)
    return PictureFailure{status == SPNG_EMEM ? Message::outOfMemory : Message::errorWritingImage};
  int error = 0;
  PictureFile picture = openPicture(name, error, folder);
  if (!picture.stream) return PictureFailure{Message::errorOpeningOutputFile, error};
  // Cleared so that a short write which sets no errno doesn't report a stale one.
  errno = 0;
  const bool written = My_fwrite(image.get(), length, 1, picture.stream) == 1;
  if (!written) error = errno;
  int closeError = 0;
  // Closed even after a failed write, to release the stream; the write's own error is then the one
  // reported.
  const bool closed = closePicture(picture, closeError);
  if (!written || !closed)
    return PictureFailure{Message::errorWritingImage, written ? closeError : error};
  return std::nullopt;
}

#else

bool pngPicturesAvailable() { return false; }

std::optional<PictureFailure> writePngPicture(const FrameImage&, const std::string&,
                                              OutputFolder*) {
  return PictureFailure{Message::pngUnavailable};
}

#endif

}  // namespace varnock
