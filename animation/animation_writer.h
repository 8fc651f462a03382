// An animation file made from the frames of a conversion. Each back end
// (GIF, WebP, the dry run's plan) gets the key frame's size and palette,
// then every frame that changed something together with the rectangle that
// holds its changes, then the end. Frames that change nothing are never
// handed over: the frame before them simply lasts longer. Bytes leave
// through a callback, so the writers need no file system of their own.
#pragma once

#include "ui/messages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "animation/frame_timing.h"

namespace varnock {

// What an animation's coder may hold by default, beside the delta data and
// the run's two frames: as much as convert's picture writers.
inline constexpr std::int64_t defaultCoderMemoryLimit = std::int64_t{1} << 30;

// In picture coordinates, the top row being y = 0.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A frame as the conversion holds it: one palette index per pixel, rows
// stored bottom row first, `stride` bytes apart.
struct IndexedFrame {
  const std::uint8_t* pixels = nullptr;
  std::int32_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Row y counted from the top.
  const std::uint8_t* row(std::int32_t y) const {
    return pixels + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(stride);
  }
};

// The delta data of a run, in memory for the whole run, for writers that
// rebuild frames from it on threads of their own.
struct DeltaRuns {
  const std::uint8_t* data = nullptr;  // none: frames come as pixels only
  int elementBytes = 0;
  std::int32_t start = 0;  // where the key frame stands in the data
};

struct AnimationCanvas {
  std::int32_t width = 0;  // of the pictures, before scaling
  std::int32_t height = 0;
  std::int32_t scale = 1;  // each pixel becomes scale x scale pixels
  // 256 entries as a BMP holds them: blue, green, red, unused.
  const std::uint8_t* palette = nullptr;
  std::int32_t loops = 0;  // times the animation plays; 0: forever
  FrameTiming timing;
  // The most bytes the file may take; 0: no limit. A small delta file can
  // describe a huge animation, so front ends always set one.
  std::int64_t maxFileBytes = 0;
  // The most the format's coder may hold beside the run's own frames.
  std::int64_t maxCoderBytes = defaultCoderMemoryLimit;
  // Where the frames after the key frame can be rebuilt from, if anywhere.
  DeltaRuns runs;
  std::int32_t scaledWidth() const { return width * scale; }
  std::int32_t scaledHeight() const { return height * scale; }
};

// Takes the bytes of the file in order; returns 0, or an errno value when
// they could not be written.
using ByteSink = std::function<int(const std::uint8_t* bytes, std::size_t count)>;

// What a ByteSink answers when the bytes would take the file past its
// limit (no errno value is negative).
inline constexpr int fileLimitReached = -1;

// `out`, taking at most `limit` bytes in all (0: no limit): bytes that
// would pass it are not written, and the answer is fileLimitReached.
ByteSink limitFileSize(ByteSink out, std::int64_t limit);

// The default of that limit: far beyond any animation a person watches,
// far below what fills a disk by surprise.
inline constexpr std::int64_t defaultAnimationFileLimit = std::int64_t{4} << 30;

// What went wrong, as a message and its cause.
struct AnimationFailure {
  Message message = Message::errorWritingAnimation;
  std::string reason;
};

class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // "GIF", "WebP": for messages.
  virtual const char* formatName() const = 0;
  // The largest width and height, after scaling, that the format can hold.
  virtual std::int32_t maxSide() const = 0;
  // The unit the format counts delays in, per second, and the shortest
  // delay that its viewers show as written.
  virtual std::int64_t unitsPerSecond() const = 0;
  virtual std::int64_t shortestDelay() const = 0;
  // Before any frame, with a canvas within maxSide(). The palette is only
  // valid during the call. False when the file cannot be started.
  virtual bool begin(const AnimationCanvas& canvas) = 0;
  // The picture `ordinal` pictures after the key frame (0: the key frame
  // itself). It differs from `previous` only inside `changed`, which is
  // never empty; `previous` is null for the key frame, whose `changed` is
  // the whole picture. Rectangles are in picture coordinates before scaling.
  virtual bool addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                        const PixelRect& changed, std::int64_t ordinal) = 0;
  // The animation ends when `pictures` pictures have been shown.
  virtual bool finish(std::int64_t pictures) = 0;

  // Writers that rebuild frames from the canvas's runs say so once begun:
  // after the key frame (still given to addFrame) each frame then comes as
  // where its runs are, the data's [from, to), which the run's thread has
  // already decoded; the writer finds what changed, so such a frame may
  // change nothing. Ordinals as addFrame's.
  virtual bool takesRuns() const { return false; }
  virtual bool addRuns(std::int32_t from, std::int32_t to, std::int64_t ordinal) {
    (void)from, (void)to, (void)ordinal;
    return false;
  }
  // The frames given to addRuns that changed nothing, once finished: they
  // are not in the file.
  virtual std::int64_t unchangedFrames() const { return 0; }

  const AnimationFailure& failure() const { return failure_; }

 protected:
  bool fail(Message message, std::string reason = {}) {
    failure_ = {message, std::move(reason)};
    return false;
  }
  // What a ByteSink's answer `error` means; `canvas` holds the limit.
  bool failWriting(int error, const AnimationCanvas& canvas);
  // An allocation sized by the picture or the options failed.
  bool failOutOfMemory() { return fail(Message::errorEncodingAnimation, "out of memory"); }

 private:
  AnimationFailure failure_;
};

}  // namespace varnock
