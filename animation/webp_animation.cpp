#include "animation/webp_animation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#ifdef VARNOCK_HAVE_WEBP
#include <webp/encode.h>
#include <webp/mux.h>
#endif

namespace varnock {

#ifdef VARNOCK_HAVE_WEBP

bool webpAnimationsAvailable() { return true; }

// Each frame is coded once, as its own rectangle, and the frames are put
// together with libwebpmux. libwebp's WebPAnimEncoder would find the same
// rectangles by comparing whole canvases and code each frame twice (to
// choose how the frame before is disposed of), for files within a fraction
// of a percent of these.
struct WebpAnimationWriter::Encoder {
  WebPMux* mux = nullptr;
  WebPConfig config{};
  // Canvas-sized; each frame's rectangle is coded from its top left corner.
  WebPPicture picture{};
  bool pictureMade = false;
  // The frame coded last waits for its duration: until the next one comes.
  WebPMemoryWriter pending{};
  std::int32_t pendingX = 0;
  std::int32_t pendingY = 0;
  bool pendingBlends = false;
  std::int64_t pendingTimestamp = 0;
  bool havePending = false;
  // One transparent pixel that carries on a frame longer than WebP counts.
  WebPMemoryWriter filler{};
  bool fillerMade = false;
  std::int64_t codedBytes = 0;  // of all frames so far
  Encoder() {
    WebPMemoryWriterInit(&pending);
    WebPMemoryWriterInit(&filler);
  }
  ~Encoder() {
    if (mux) WebPMuxDelete(mux);
    if (pictureMade) WebPPictureFree(&picture);
    WebPMemoryWriterClear(&pending);
    WebPMemoryWriterClear(&filler);
  }
};

WebpAnimationWriter::WebpAnimationWriter(ByteSink out)
    : out_(std::move(out)), encoder_(std::make_unique<Encoder>()) {}

WebpAnimationWriter::~WebpAnimationWriter() = default;

namespace {

std::string encodingError(const WebPPicture& picture) {
  switch (picture.error_code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would be too large for WebP";
    default:
      return "libwebp error " + std::to_string(picture.error_code);
  }
}

std::string muxError(WebPMuxError error) {
  if (error == WEBP_MUX_MEMORY_ERROR) return "out of memory";
  return "libwebpmux error " + std::to_string(error);
}

std::string mebibytes(std::int64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// A WebP frame lasts at most 2^24 - 1 ms: a longer one is carried on by
// frames of one transparent pixel.
constexpr std::int64_t longestWebpStep = (std::int64_t{1} << 24) - 1;

}  // namespace

bool WebpAnimationWriter::begin(const AnimationCanvas& canvas) {
  canvas_ = canvas;
  out_ = limitFileSize(std::move(out_), canvas.maxFileBytes);
  const std::int64_t coder =
      std::int64_t{canvas.scaledWidth()} * canvas.scaledHeight() * webpCoderBytesPerPixel;
  if (coder > canvas.maxCoderBytes)
    return fail(Message::animationTooLarge, std::to_string(canvas.scaledWidth()) + " x " +
                                                std::to_string(canvas.scaledHeight()) +
                                                " pixels; coding them as WebP takes up to " +
                                                mebibytes(coder) + ", more than the limit of " +
                                                mebibytes(canvas.maxCoderBytes));
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* entry = canvas.palette + i * 4;  // blue, green, red
    argb_[i] =
        0xFF000000u | std::uint32_t{entry[2]} << 16 | std::uint32_t{entry[1]} << 8 | entry[0];
  }
  Encoder& e = *encoder_;
  if (!WebPConfigInit(&e.config))
    return fail(Message::errorEncodingAnimation, "libwebp version mismatch");
  e.config.lossless = 1;
  e.config.exact = 1;  // keep every pixel exactly, transparent or not

  e.mux = WebPMuxNew();
  if (!e.mux) return failOutOfMemory();
  if (!WebPPictureInit(&e.picture))
    return fail(Message::errorEncodingAnimation, "libwebp version mismatch");
  e.picture.use_argb = 1;
  e.picture.width = canvas.scaledWidth();
  e.picture.height = canvas.scaledHeight();
  if (!WebPPictureAlloc(&e.picture)) return fail(Message::cannotAllocateBitmap);
  e.pictureMade = true;
  return true;
}

namespace {

// The top left `width` x `height` pixels of the canvas, coded into `out`.
bool encodeCorner(WebpAnimationWriter::Encoder& e, std::int32_t width, std::int32_t height,
                  WebPMemoryWriter& out, std::string& why) {
  WebPPicture view;
  if (!WebPPictureView(&e.picture, 0, 0, width, height, &view)) {
    why = "out of memory";
    return false;
  }
  WebPMemoryWriterClear(&out);
  view.writer = WebPMemoryWrite;
  view.custom_ptr = &out;
  const bool coded = WebPEncode(&e.config, &view) != 0;
  if (!coded) why = encodingError(view);
  WebPPictureFree(&view);  // a view owns nothing: this only forgets it
  return coded;
}

bool pushFrame(WebPMux* mux, const WebPMemoryWriter& data, std::int32_t x, std::int32_t y,
               std::int64_t duration, bool blends, std::string& why) {
  WebPMuxFrameInfo frame{};
  frame.bitstream.bytes = data.mem;
  frame.bitstream.size = data.size;
  frame.x_offset = x;
  frame.y_offset = y;
  frame.duration = static_cast<int>(duration);
  frame.id = WEBP_CHUNK_ANMF;
  frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
  frame.blend_method = blends ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
  const WebPMuxError error = WebPMuxPushFrame(mux, &frame, 1);
  if (error != WEBP_MUX_OK) why = muxError(error);
  return error == WEBP_MUX_OK;
}

}  // namespace

// The frame waiting, shown until `timestamp`, into the file.
bool WebpAnimationWriter::flushPending(std::int64_t timestamp) {
  Encoder& e = *encoder_;
  if (!e.havePending) return true;
  std::string why;
  std::int64_t left = timestamp - e.pendingTimestamp;
  if (!pushFrame(e.mux, e.pending, e.pendingX, e.pendingY, std::min(left, longestWebpStep),
                 e.pendingBlends, why))
    return fail(Message::errorEncodingAnimation, why);
  left -= std::min(left, longestWebpStep);
  if (left > 0 && !e.fillerMade) {
    e.picture.argb[0] = 0;  // transparent: blended, it changes nothing
    if (!encodeCorner(e, 1, 1, e.filler, why)) return fail(Message::errorEncodingAnimation, why);
    e.fillerMade = true;
  }
  for (; left > 0; left -= std::min(left, longestWebpStep))
    if (!pushFrame(e.mux, e.filler, 0, 0, std::min(left, longestWebpStep), true, why))
      return fail(Message::errorEncodingAnimation, why);
  e.havePending = false;
  return true;
}

bool WebpAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                   const PixelRect& changed, std::int64_t ordinal) {
  Encoder& e = *encoder_;
  const std::int64_t timestamp = canvas_.timing.at(ordinal, webpUnitsPerSecond);
  if (timestamp > std::numeric_limits<int>::max())
    return fail(Message::animationTooLong, "WebP counts at most 24 days");
  if (!flushPending(timestamp)) return false;

  // The rectangle on the scaled canvas, widened to even offsets as WebP
  // places frames; pixels the frame leaves as they were are transparent and
  // blended, which codes smaller and keeps every pixel exact.
  const std::int32_t scale = canvas_.scale;
  const std::int32_t left = changed.x * scale;
  const std::int32_t top = changed.y * scale;
  const std::int32_t x0 = left & ~1;
  const std::int32_t y0 = top & ~1;
  const std::int32_t width = (changed.x + changed.width) * scale - x0;
  const std::int32_t height = (changed.y + changed.height) * scale - y0;
  const std::size_t stride = static_cast<std::size_t>(e.picture.argb_stride);
  for (std::int32_t r = 0; r < height; ++r) {
    std::uint32_t* out = e.picture.argb + static_cast<std::size_t>(r) * stride;
    const std::int32_t y = y0 + r;
    if (y < top) {
      std::fill(out, out + width, 0u);
      continue;
    }
    if (r > 0 && y % scale != 0) {  // a copy of the row above
      std::copy(out - stride, out - stride + width, out);
      continue;
    }
    for (std::int32_t k = x0; k < left; ++k) *out++ = 0;
    const std::uint8_t* now = frame.row(y / scale) + changed.x;
    const std::uint8_t* was = previous ? previous->row(y / scale) + changed.x : nullptr;
    for (std::int32_t x = 0; x < changed.width; ++x) {
      const std::uint32_t pixel = was && was[x] == now[x] ? 0u : argb_[now[x]];
      for (std::int32_t j = 0; j < scale; ++j) *out++ = pixel;
    }
  }
  std::string why;
  if (!encodeCorner(e, width, height, e.pending, why))
    return fail(Message::errorEncodingAnimation, why);
  e.codedBytes += static_cast<std::int64_t>(e.pending.size);
  // Frames alone past the limit: the file will be too, so stop now.
  if (canvas_.maxFileBytes > 0 && e.codedBytes > canvas_.maxFileBytes)
    return failWriting(fileLimitReached, canvas_);
  e.pendingX = x0;
  e.pendingY = y0;
  e.pendingBlends = previous != nullptr;
  e.pendingTimestamp = timestamp;
  e.havePending = true;
  return true;
}

bool WebpAnimationWriter::finish(std::int64_t pictures) {
  Encoder& e = *encoder_;
  const std::int64_t end = canvas_.timing.at(pictures, webpUnitsPerSecond);
  if (end > std::numeric_limits<int>::max())
    return fail(Message::animationTooLong, "WebP counts at most 24 days");
  if (!flushPending(end)) return false;
  WebPMuxAnimParams params{};
  params.bgcolor = 0xFFFFFFFFu;
  params.loop_count = canvas_.loops;
  WebPMuxError error = WebPMuxSetCanvasSize(e.mux, canvas_.scaledWidth(), canvas_.scaledHeight());
  if (error == WEBP_MUX_OK) error = WebPMuxSetAnimationParams(e.mux, &params);
  WebPData data;
  WebPDataInit(&data);
  if (error == WEBP_MUX_OK) error = WebPMuxAssemble(e.mux, &data);
  if (error != WEBP_MUX_OK) {
    WebPDataClear(&data);
    return fail(Message::errorEncodingAnimation, muxError(error));
  }
  // The frames are in the file now: free them before writing it.
  WebPMuxDelete(e.mux);
  e.mux = nullptr;
  const int written = out_(data.bytes, data.size);
  WebPDataClear(&data);
  if (written) return failWriting(written, canvas_);
  return true;
}

#else

bool webpAnimationsAvailable() { return false; }

struct WebpAnimationWriter::Encoder {};

WebpAnimationWriter::WebpAnimationWriter(ByteSink out) : out_(std::move(out)) {}
WebpAnimationWriter::~WebpAnimationWriter() = default;
bool WebpAnimationWriter::begin(const AnimationCanvas&) { return fail(Message::webpUnavailable); }
bool WebpAnimationWriter::addFrame(const IndexedFrame&, const IndexedFrame*, const PixelRect&,
                                   std::int64_t) {
  return false;
}
bool WebpAnimationWriter::finish(std::int64_t) { return false; }

#endif

}  // namespace varnock
