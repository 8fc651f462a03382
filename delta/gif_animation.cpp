#include "delta/gif_animation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "delta/gif_lzw.h"

#ifdef VARNOCK_HAVE_GIF
#include <gif_lib.h>
#endif

namespace varnock {

#ifdef VARNOCK_HAVE_GIF

bool gifAnimationsAvailable() { return true; }

// giflib's side: the file it writes, and what went wrong there.
struct GifAnimationWriter::Encoder {
  GifFileType* gif = nullptr;
  ByteSink* out = nullptr;
  bool discard = false;  // after a failure: the trailer goes nowhere
  int sinkError = 0;
  GifLzwEncoder lzw;
};

namespace {

int writeGifBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  auto& encoder = *static_cast<GifAnimationWriter::Encoder*>(gif->UserData);
  if (encoder.discard) return length;
  if (encoder.sinkError == 0)
    encoder.sinkError = (*encoder.out)(bytes, static_cast<std::size_t>(length));
  return encoder.sinkError == 0 ? length : 0;
}

void store16(std::uint8_t* at, std::int64_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

GifAnimationWriter::GifAnimationWriter(ByteSink out)
    : out_(std::move(out)), encoder_(std::make_unique<Encoder>()) {
  encoder_->out = &out_;
}

GifAnimationWriter::~GifAnimationWriter() {
  if (encoder_->gif) {
    encoder_->discard = true;
    int error = 0;
    EGifCloseFile(encoder_->gif, &error);
  }
}

bool GifAnimationWriter::failed() {
  if (encoder_->sinkError)
    return fail(Message::errorWritingAnimation, std::strerror(encoder_->sinkError));
  return fail(Message::errorWritingAnimation,
              GifErrorString(encoder_->gif ? encoder_->gif->Error : 0));
}

bool GifAnimationWriter::begin(const AnimationCanvas& canvas) {
  canvas_ = canvas;
  int error = 0;
  encoder_->gif = EGifOpen(encoder_.get(), writeGifBytes, &error);
  if (!encoder_->gif) return fail(Message::errorWritingAnimation, GifErrorString(error));
  GifFileType* gif = encoder_->gif;
  EGifSetGifVersion(gif, true);

  ColorMapObject* colours = GifMakeMapObject(256, nullptr);
  if (!colours) return fail(Message::cannotAllocateBitmap);
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* entry = canvas.palette + i * 4;  // blue, green, red
    colours->Colors[i] = {entry[2], entry[1], entry[0]};
  }
  const int described =
      EGifPutScreenDesc(gif, canvas.scaledWidth(), canvas.scaledHeight(), 8, 0, colours);
  GifFreeMapObject(colours);
  if (described != GIF_OK) return failed();

  // Played once: no loop block at all. Otherwise it counts the repeats.
  if (canvas.loops != 1) {
    std::uint8_t repeats[3] = {1, 0, 0};
    store16(repeats + 1, canvas.loops == 0 ? 0 : canvas.loops - 1);
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, repeats) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
      return failed();
  }
  line_.resize(static_cast<std::size_t>(canvas.scaledWidth()));
  return true;
}

namespace {

// How many pixels of `rect` stayed as they were, and whether a changed one
// has the index `transparent`: one pass the compiler can vectorise.
std::int64_t countUnchanged(const IndexedFrame& frame, const IndexedFrame& previous,
                            const PixelRect& rect, std::uint8_t transparent, bool& clash) {
  std::int64_t unchanged = 0;
  unsigned clashes = 0;
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* __restrict now = frame.row(y) + rect.x;
    const std::uint8_t* __restrict before = previous.row(y) + rect.x;
    std::uint32_t same = 0;
    for (std::int32_t x = 0; x < rect.width; ++x) {
      const bool equal = now[x] == before[x];
      same += equal;
      clashes |= !equal & (now[x] == transparent);
    }
    unchanged += same;
  }
  clash = clashes != 0;
  return unchanged;
}

// The lowest palette index that no changed pixel of `rect` uses, -1 when
// they use all 256.
int unusedIndex(const IndexedFrame& frame, const IndexedFrame& previous, const PixelRect& rect) {
  std::array<bool, 256> used{};
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    const std::uint8_t* before = previous.row(y) + rect.x;
    for (std::int32_t x = 0; x < rect.width; ++x)
      if (now[x] != before[x]) used[now[x]] = true;
  }
  for (int i = 0; i < 256; ++i)
    if (!used[i]) return i;
  return -1;
}

// `now` with the pixels equal to `before` made `clear`, into `out`.
void maskUnchanged(std::uint8_t* __restrict out, const std::uint8_t* __restrict now,
                   const std::uint8_t* __restrict before, std::int32_t count, std::uint8_t clear) {
  for (std::int32_t x = 0; x < count; ++x) out[x] = now[x] == before[x] ? clear : now[x];
}

}  // namespace

// Encodes `rect` of `frame` into `image`, with the pixels equal to
// `previous` as `transparent` when that is not -1. False when the image
// grew beyond `limit` bytes.
bool GifAnimationWriter::encodeImage(const IndexedFrame& frame, const IndexedFrame* previous,
                                     const PixelRect& rect, int transparent, Image& image,
                                     std::size_t limit) {
  const std::int32_t scale = canvas_.scale;
  image.transparent = transparent;
  image.rect = {rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale};
  GifLzwEncoder& lzw = encoder_->lzw;
  lzw.start(image.bytes, std::int64_t{image.rect.width} * image.rect.height, limit);
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    if (transparent < 0 && scale == 1) {
      if (!lzw.add(now, static_cast<std::size_t>(rect.width))) return false;
      continue;
    }
    std::uint8_t* line = line_.data();
    if (transparent >= 0) {
      const std::uint8_t* before = previous->row(y) + rect.x;
      maskUnchanged(line, now, before, rect.width, static_cast<std::uint8_t>(transparent));
      now = line;
    }
    if (scale > 1) {
      // From the right, so that the line can be widened in place.
      for (std::int32_t x = rect.width - 1; x >= 0; --x) {
        const std::uint8_t value = now[x];
        std::memset(line + static_cast<std::size_t>(x) * scale, value,
                    static_cast<std::size_t>(scale));
      }
    }
    for (std::int32_t k = 0; k < scale; ++k)
      if (!lzw.add(line_.data(), static_cast<std::size_t>(image.rect.width))) return false;
  }
  return lzw.finish();
}

void GifAnimationWriter::encodeFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                     const PixelRect& rect) {
  if (!previous) {
    encodeImage(frame, nullptr, rect, -1, pending_);
    return;
  }
  // The transparent index of the frame before serves again as long as no
  // changed pixel uses it; only then are the indexes counted.
  bool clash = true;
  std::int64_t unchanged = 0;
  if (transparent_ >= 0)
    unchanged =
        countUnchanged(frame, *previous, rect, static_cast<std::uint8_t>(transparent_), clash);
  if (clash) {
    transparent_ = unusedIndex(frame, *previous, rect);
    if (transparent_ >= 0)
      unchanged =
          countUnchanged(frame, *previous, rect, static_cast<std::uint8_t>(transparent_), clash);
  }
  const int transparent = transparent_;
  if (transparent < 0 || unchanged == 0) {
    encodeImage(frame, nullptr, rect, -1, pending_);
    return;
  }
  encodeImage(frame, previous, rect, transparent, pending_);
  // Transparency nearly always wins, so the plain rectangle is tried second
  // and stops as soon as it is no smaller. When it lost by far, it is only
  // tried again every few frames (it had taken less than nine tenths of
  // the rectangle when it lost), unless most of the rectangle changed.
  const double unchangedShare = static_cast<double>(unchanged) / (double(rect.width) * rect.height);
  if (plainTrialsSkipped_ > 0 && unchangedShare >= 0.5) {
    --plainTrialsSkipped_;
    return;
  }
  plainTrialsSkipped_ = 0;
  GifLzwEncoder& lzw = encoder_->lzw;
  if (encodeImage(frame, nullptr, rect, -1, trial_, pending_.bytes.size() - 1)) {
    std::swap(pending_, trial_);
  } else if (lzw.consumed() * 10 < lzw.total() * 9) {
    plainTrialsSkipped_ = plainTrialPeriod - 1;
  }
}

bool GifAnimationWriter::writeImage(const Image& image, std::int64_t delay) {
  GifFileType* gif = encoder_->gif;
  // Disposal 1: the image stays in place for the next.
  std::uint8_t control[4] = {static_cast<std::uint8_t>(0x04 | (image.transparent >= 0)), 0, 0,
                             static_cast<std::uint8_t>(std::max(image.transparent, 0))};
  store16(control + 1, delay);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof control, control) != GIF_OK ||
      EGifPutImageDesc(gif, image.rect.x, image.rect.y, image.rect.width, image.rect.height, false,
                       nullptr) != GIF_OK)
    return failed();
  // The codes in sub-blocks of at most 255 bytes, each after its length.
  std::uint8_t block[256];
  for (std::size_t at = 0; at < image.bytes.size(); at += 255) {
    const std::size_t count = std::min<std::size_t>(255, image.bytes.size() - at);
    block[0] = static_cast<std::uint8_t>(count);
    std::memcpy(block + 1, image.bytes.data() + at, count);
    const int put = at == 0 ? EGifPutCode(gif, 8, block) : EGifPutCodeNext(gif, block);
    if (put != GIF_OK) return failed();
  }
  return EGifPutCodeNext(gif, nullptr) == GIF_OK || failed();
}

bool GifAnimationWriter::writePending(std::int64_t endOrdinal) {
  const FrameTiming& timing = canvas_.timing;
  std::int64_t delay =
      timing.at(endOrdinal, gifUnitsPerSecond) - timing.at(pendingOrdinal_, gifUnitsPerSecond);
  pendingOrdinal_ = -1;
  const std::int64_t first = std::min(delay, gifMaxDelay);
  if (!writeImage(pending_, first)) return false;
  // A delay beyond 16 bits goes on in images of one transparent pixel.
  delay -= first;
  if (delay > 0) {
    Image nothing;
    nothing.transparent = 0;
    nothing.rect = {0, 0, 1, 1};
    const std::uint8_t pixel = 0;
    encoder_->lzw.start(nothing.bytes, 1);
    encoder_->lzw.add(&pixel, 1);
    encoder_->lzw.finish();
    for (; delay > 0; delay -= gifMaxDelay)
      if (!writeImage(nothing, std::min(delay, gifMaxDelay))) return false;
  }
  return true;
}

bool GifAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                  const PixelRect& changed, std::int64_t ordinal) {
  if (pendingOrdinal_ >= 0 && !writePending(ordinal)) return false;
  encodeFrame(frame, previous, changed);
  pendingOrdinal_ = ordinal;
  return true;
}

bool GifAnimationWriter::finish(std::int64_t pictures) {
  if (pendingOrdinal_ >= 0 && !writePending(pictures)) return false;
  int error = 0;
  const int closed = EGifCloseFile(encoder_->gif, &error);
  encoder_->gif = nullptr;
  if (closed != GIF_OK) {
    if (encoder_->sinkError)
      return fail(Message::errorWritingAnimation, std::strerror(encoder_->sinkError));
    return fail(Message::errorWritingAnimation, GifErrorString(error));
  }
  return true;
}

#else

bool gifAnimationsAvailable() { return false; }

struct GifAnimationWriter::Encoder {};

GifAnimationWriter::GifAnimationWriter(ByteSink out) : out_(std::move(out)) {}
GifAnimationWriter::~GifAnimationWriter() = default;
bool GifAnimationWriter::begin(const AnimationCanvas&) { return fail(Message::gifUnavailable); }
bool GifAnimationWriter::addFrame(const IndexedFrame&, const IndexedFrame*, const PixelRect&,
                                  std::int64_t) {
  return false;
}
bool GifAnimationWriter::finish(std::int64_t) { return false; }

#endif

}  // namespace varnock
