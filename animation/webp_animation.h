// Lossless animated WebP (libwebp's lossless coder, exact, and libwebpmux):
// each frame that changed something is coded once as its changed
// rectangle, in RGB through the key frame's palette, the pixels it leaves
// as they were transparent and blended. Up to `jobs` threads code frames;
// the file, assembled in memory and leaving through the ByteSink at the
// end, is the same at any number. Each thread's coder holds memory that
// grows with the canvas, not with the frames: a canvas one coder cannot
// code within the canvas's coder limit is refused, and no more threads
// start than the limit takes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "animation/animation_writer.h"

namespace varnock {

// True when this build can write WebP animations.
bool webpAnimationsAvailable();

inline constexpr std::int64_t webpUnitsPerSecond = 1000;

// What a thread coding WebP frames holds for each pixel of the canvas, at
// most: the frame's rectangle, and the lossless coder's own (measured: 20
// bytes for flat pictures, 42 for noise).
inline constexpr std::int64_t webpCoderBytesPerPixel = 48;

class WebpAnimationWriter : public AnimationWriter {
 public:
  // Up to `jobs` threads code frames, as many as the canvas's coder limit takes.
  explicit WebpAnimationWriter(ByteSink out, int jobs = 1);
  ~WebpAnimationWriter() override;

  const char* formatName() const override { return "WebP"; }
  std::int32_t maxSide() const override { return 16383; }
  std::int64_t unitsPerSecond() const override { return webpUnitsPerSecond; }
  // Browsers show a frame of 10 ms or less for 100 ms.
  std::int64_t shortestDelay() const override { return 11; }
  bool begin(const AnimationCanvas& canvas) override;
  bool addFrame(const IndexedFrame& frame, const IndexedFrame* previous, const PixelRect& changed,
                std::int64_t ordinal) override;
  bool finish(std::int64_t pictures) override;

  // The threads begin() started; 1 when it started none.
  int codingThreads() const;

  // libwebp's encoder and the picture handed to it.
  struct Encoder;

 private:
  bool flushFirst(std::int64_t timestamp);

  ByteSink out_;
  std::unique_ptr<Encoder> encoder_;
  AnimationCanvas canvas_;
  std::array<std::uint32_t, 256> argb_{};  // the palette as opaque ARGB
};

}  // namespace varnock
