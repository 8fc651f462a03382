#include "delta/gif_animation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#ifdef VARNOCK_HAVE_GIF
#include <gif_lib.h>
#endif

namespace varnock {

#ifdef VARNOCK_HAVE_GIF

bool gifAnimationsAvailable() { return true; }

// giflib's side: where its output goes, and what went wrong there.
struct GifAnimationWriter::Encoder {
  GifFileType* gif = nullptr;
  ByteSink* out = nullptr;
  // While an image is tried out, its bytes go here instead of to `out`,
  // and the trial is given up as soon as it holds more than `limit` bytes.
  std::vector<std::uint8_t>* trial = nullptr;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  bool overLimit = false;
  bool discard = false;  // after a failure: the trailer goes nowhere
  int sinkError = 0;
};

namespace {

int writeGifBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  auto& encoder = *static_cast<GifAnimationWriter::Encoder*>(gif->UserData);
  const auto count = static_cast<std::size_t>(length);
  if (encoder.discard) return length;
  if (encoder.trial) {
    if (encoder.trial->size() + count > encoder.limit) {
      encoder.overLimit = true;
      return 0;
    }
    encoder.trial->insert(encoder.trial->end(), bytes, bytes + count);
    return length;
  }
  if (encoder.sinkError == 0) encoder.sinkError = (*encoder.out)(bytes, count);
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
  if (encoder_->sinkError) return fail("Error writing animation", std::strerror(encoder_->sinkError));
  return fail("Error writing animation", GifErrorString(encoder_->gif ? encoder_->gif->Error : 0));
}

bool GifAnimationWriter::begin(const AnimationCanvas& canvas) {
  canvas_ = canvas;
  int error = 0;
  encoder_->gif = EGifOpen(encoder_.get(), writeGifBytes, &error);
  if (!encoder_->gif) return fail("Error writing animation", GifErrorString(error));
  GifFileType* gif = encoder_->gif;
  EGifSetGifVersion(gif, true);

  ColorMapObject* colours = GifMakeMapObject(256, nullptr);
  if (!colours) return fail("Cannot allocate bitmap");
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* entry = canvas.palette + i * 4;  // blue, green, red
    colours->Colors[i] = {entry[2], entry[1], entry[0]};
  }
  const int described = EGifPutScreenDesc(gif, canvas.scaledWidth(), canvas.scaledHeight(), 8, 0,
                                          colours);
  GifFreeMapObject(colours);
  if (described != GIF_OK) return failed();

  // Played once: no loop block at all. Otherwise it counts the repeats.
  if (canvas.loops != 1) {
    std::uint8_t repeats[3] = {1, 0, 0};
    store16(repeats + 1, canvas.loops == 0 ? 0 : canvas.loops - 1);
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, repeats) != GIF_OK ||
        EGifPutExtensionTrailer(gif) != GIF_OK)
      return failed();
  }
  line_.resize(static_cast<std::size_t>(canvas.scaledWidth()));
  return true;
}

namespace {

// The lowest palette index that no changed pixel of `rect` uses, -1 when
// they use all 256; and whether any pixel of `rect` stayed as it was.
int unusedIndex(const IndexedFrame& frame, const IndexedFrame& previous, const PixelRect& rect,
                bool& anyUnchanged) {
  std::array<bool, 256> used{};
  anyUnchanged = false;
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    const std::uint8_t* before = previous.row(y) + rect.x;
    for (std::int32_t x = 0; x < rect.width; ++x) {
      if (now[x] == before[x])
        anyUnchanged = true;
      else
        used[now[x]] = true;
    }
  }
  for (int i = 0; i < 256; ++i)
    if (!used[i]) return i;
  return -1;
}

}  // namespace

// Encodes `rect` of `frame` as one image into `image`, with the pixels
// equal to `previous` as `transparent` when that is not -1. False when the
// image grew beyond `limit` bytes (then encoder.overLimit) or giflib failed.
bool GifAnimationWriter::encodeImage(const IndexedFrame& frame, const IndexedFrame* previous,
                                     const PixelRect& rect, int transparent, Image& image,
                                     std::size_t limit) {
  const std::int32_t scale = canvas_.scale;
  const std::int32_t width = rect.width * scale;
  image.bytes.clear();
  image.transparent = transparent;
  encoder_->trial = &image.bytes;
  encoder_->limit = limit;
  encoder_->overLimit = false;
  bool ok = EGifPutImageDesc(encoder_->gif, rect.x * scale, rect.y * scale, width,
                             rect.height * scale, false, nullptr) == GIF_OK;
  for (std::int32_t y = rect.y; ok && y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    const std::uint8_t* before = transparent >= 0 ? previous->row(y) + rect.x : nullptr;
    std::uint8_t* line = line_.data();
    for (std::int32_t x = 0; x < rect.width; ++x) {
      const std::uint8_t value =
          before && now[x] == before[x] ? static_cast<std::uint8_t>(transparent) : now[x];
      for (std::int32_t k = 0; k < scale; ++k) *line++ = value;
    }
    // giflib masks the line in place to the colour depth: with 8 bits that
    // changes nothing, so one line serves every repeat.
    for (std::int32_t k = 0; ok && k < scale; ++k)
      ok = EGifPutLine(encoder_->gif, line_.data(), width) == GIF_OK;
  }
  encoder_->trial = nullptr;
  encoder_->limit = std::numeric_limits<std::size_t>::max();
  return ok;
}

bool GifAnimationWriter::encodeFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                     const PixelRect& rect) {
  bool anyUnchanged = false;
  const int transparent = previous ? unusedIndex(frame, *previous, rect, anyUnchanged) : -1;
  if (transparent < 0 || !anyUnchanged)
    return encodeImage(frame, nullptr, rect, -1, pending_) || failed();
  // Transparency nearly always wins, so it goes first and the plain
  // rectangle stops as soon as it is no smaller.
  if (!encodeImage(frame, previous, rect, transparent, pending_)) return failed();
  if (encodeImage(frame, nullptr, rect, -1, trial_, pending_.bytes.size() - 1)) {
    std::swap(pending_, trial_);
  } else if (!encoder_->overLimit) {
    return failed();
  }
  return true;
}

bool GifAnimationWriter::writeBytes(const std::uint8_t* bytes, std::size_t count) {
  return writeGifBytes(encoder_->gif, bytes, static_cast<int>(count)) == static_cast<int>(count) ||
         failed();
}

bool GifAnimationWriter::writeControl(std::int64_t delay, int transparent) {
  // Disposal 1: the image stays in place for the next.
  std::uint8_t control[8] = {0x21, 0xF9, 4, static_cast<std::uint8_t>(0x04 | (transparent >= 0)),
                             0, 0, static_cast<std::uint8_t>(std::max(transparent, 0)), 0};
  store16(control + 4, delay);
  return writeBytes(control, sizeof control);
}

bool GifAnimationWriter::writePending(std::int64_t endOrdinal) {
  const FrameTiming& timing = canvas_.timing;
  std::int64_t delay =
      timing.at(endOrdinal, gifUnitsPerSecond) - timing.at(pendingOrdinal_, gifUnitsPerSecond);
  pendingOrdinal_ = -1;
  const std::int64_t first = std::min(delay, gifMaxDelay);
  if (!writeControl(first, pending_.transparent)) return false;
  for (std::size_t at = 0; at < pending_.bytes.size(); at += 255 * 255) {
    const std::size_t count = std::min<std::size_t>(255 * 255, pending_.bytes.size() - at);
    if (!writeBytes(pending_.bytes.data() + at, count)) return false;
  }
  // A delay beyond 16 bits goes on in images of one transparent pixel.
  for (delay -= first; delay > 0; delay -= gifMaxDelay) {
    GifPixelType nothing = 0;
    if (!writeControl(std::min(delay, gifMaxDelay), 0) ||
        EGifPutImageDesc(encoder_->gif, 0, 0, 1, 1, false, nullptr) != GIF_OK ||
        EGifPutLine(encoder_->gif, &nothing, 1) != GIF_OK)
      return failed();
  }
  return true;
}

bool GifAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                  const PixelRect& changed, std::int64_t ordinal) {
  if (pendingOrdinal_ >= 0 && !writePending(ordinal)) return false;
  if (!encodeFrame(frame, previous, changed)) return false;
  pendingOrdinal_ = ordinal;
  return true;
}

bool GifAnimationWriter::finish(std::int64_t pictures) {
  if (pendingOrdinal_ >= 0 && !writePending(pictures)) return false;
  int error = 0;
  const int closed = EGifCloseFile(encoder_->gif, &error);
  encoder_->gif = nullptr;
  if (closed != GIF_OK) {
    if (encoder_->sinkError) return fail("Error writing animation", std::strerror(encoder_->sinkError));
    return fail("Error writing animation", GifErrorString(error));
  }
  return true;
}

#else

bool gifAnimationsAvailable() { return false; }

struct GifAnimationWriter::Encoder {};

GifAnimationWriter::GifAnimationWriter(ByteSink out) : out_(std::move(out)) {}
GifAnimationWriter::~GifAnimationWriter() = default;
bool GifAnimationWriter::begin(const AnimationCanvas&) {
  return fail("GIF animations are not available in this build");
}
bool GifAnimationWriter::addFrame(const IndexedFrame&, const IndexedFrame*, const PixelRect&,
                                  std::int64_t) {
  return false;
}
bool GifAnimationWriter::finish(std::int64_t) { return false; }

#endif

}  // namespace varnock
