#include "animation/webp_animation.h"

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

struct WebpAnimationWriter::Encoder {
  WebPAnimEncoder* animation = nullptr;
  WebPConfig config{};
  // The whole canvas, kept from frame to frame: only changed rectangles
  // are brought up to date.
  WebPPicture picture{};
  bool pictureMade = false;
  std::int64_t lastTimestamp = 0;  // of the last picture handed to the encoder
  ~Encoder() {
    if (animation) WebPAnimEncoderDelete(animation);
    if (pictureMade) WebPPictureFree(&picture);
  }
};

WebpAnimationWriter::WebpAnimationWriter(ByteSink out)
    : out_(std::move(out)), encoder_(std::make_unique<Encoder>()) {}

WebpAnimationWriter::~WebpAnimationWriter() = default;

namespace {

// libwebp says how a frame failed only by its number.
std::string encodingError(const char* text) {
  std::string said = text ? text : "";
  const auto at = said.find("WebPEncodingError: ");
  if (at == std::string::npos) return said;
  switch (std::atoi(said.c_str() + at + 19)) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would be too large for WebP";
    default:
      return said;
  }
}

std::string mebibytes(std::int64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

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

  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options))
    return fail(Message::errorEncodingAnimation, "libwebp version mismatch");
  options.anim_params.loop_count = canvas.loops;
  options.anim_params.bgcolor = 0xFFFFFFFFu;
  options.allow_mixed = 0;  // lossless frames only
  e.animation = WebPAnimEncoderNew(canvas.scaledWidth(), canvas.scaledHeight(), &options);
  if (!e.animation) return fail(Message::errorEncodingAnimation, "out of memory");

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

// libwebp refuses two pictures 2^24 ms or more apart ("timestamps must be
// non-decreasing"): a longer frame is handed over again, unchanged, at steps
// it takes, which it folds into the one frame.
constexpr std::int64_t longestWebpStep = (std::int64_t{1} << 24) - 1;

bool catchUp(WebpAnimationWriter::Encoder& e, std::int64_t timestamp) {
  while (timestamp - e.lastTimestamp > longestWebpStep) {
    e.lastTimestamp += longestWebpStep;
    if (!WebPAnimEncoderAdd(e.animation, &e.picture, static_cast<int>(e.lastTimestamp), &e.config))
      return false;
  }
  e.lastTimestamp = timestamp;
  return true;
}

}  // namespace

bool WebpAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame*,
                                   const PixelRect& changed, std::int64_t ordinal) {
  Encoder& e = *encoder_;
  const std::int64_t timestamp = canvas_.timing.at(ordinal, webpUnitsPerSecond);
  if (timestamp > std::numeric_limits<int>::max())
    return fail(Message::animationTooLong, "WebP counts at most 24 days");
  // The picture before lasts until now: handed over again first when that is long.
  if (ordinal != 0 && !catchUp(e, timestamp))
    return fail(Message::errorEncodingAnimation,
                encodingError(WebPAnimEncoderGetError(e.animation)));
  const std::int32_t scale = canvas_.scale;
  for (std::int32_t y = changed.y; y < changed.y + changed.height; ++y) {
    const std::uint8_t* source = frame.row(y) + changed.x;
    for (std::int32_t k = 0; k < scale; ++k) {
      std::uint32_t* out = e.picture.argb +
                           static_cast<std::size_t>(y * scale + k) * e.picture.argb_stride +
                           static_cast<std::size_t>(changed.x) * scale;
      for (std::int32_t x = 0; x < changed.width; ++x)
        for (std::int32_t j = 0; j < scale; ++j) *out++ = argb_[source[x]];
    }
  }
  if (!WebPAnimEncoderAdd(e.animation, &e.picture, static_cast<int>(timestamp), &e.config))
    return fail(Message::errorEncodingAnimation,
                encodingError(WebPAnimEncoderGetError(e.animation)));
  return true;
}

bool WebpAnimationWriter::finish(std::int64_t pictures) {
  Encoder& e = *encoder_;
  const std::int64_t end = canvas_.timing.at(pictures, webpUnitsPerSecond);
  if (end > std::numeric_limits<int>::max())
    return fail(Message::animationTooLong, "WebP counts at most 24 days");
  WebPData data;
  WebPDataInit(&data);
  if (!catchUp(e, end) ||
      !WebPAnimEncoderAdd(e.animation, nullptr, static_cast<int>(end), nullptr) ||
      !WebPAnimEncoderAssemble(e.animation, &data)) {
    WebPDataClear(&data);
    return fail(Message::errorEncodingAnimation,
                encodingError(WebPAnimEncoderGetError(e.animation)));
  }
  const int error = out_(data.bytes, data.size);
  WebPDataClear(&data);
  if (error) return failWriting(error, canvas_);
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
