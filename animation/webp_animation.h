// Lossless animated WebP (libwebp's WebPAnimEncoder, lossless and exact):
// every frame that changed something as RGB through the key frame's
// palette; the encoder finds the changed rectangles itself. The file is
// assembled in memory and leaves through the ByteSink at the end. The
// encoder's memory grows with the canvas, not with the frames: a canvas
// it cannot code within the canvas's coder limit is refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "animation/animation_writer.h"

namespace varnock {

// True when this build can write WebP animations.
bool webpAnimationsAvailable();

inline constexpr std::int64_t webpUnitsPerSecond = 1000;

// What libwebp's animation encoder holds for each pixel of the canvas, at
// most: its copies of the canvas and of the frame before, and the lossless
// coder's own (measured: 20 bytes for flat pictures, 42 for noise).
inline constexpr std::int64_t webpCoderBytesPerPixel = 48;

class WebpAnimationWriter : public AnimationWriter {
 public:
  explicit WebpAnimationWriter(ByteSink out);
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

  // libwebp's encoder and the picture handed to it.
  struct Encoder;

 private:
  bool flushPending(std::int64_t timestamp);

  ByteSink out_;
  std::unique_ptr<Encoder> encoder_;
  AnimationCanvas canvas_;
  std::array<std::uint32_t, 256> argb_{};  // the palette as opaque ARGB
};

}  // namespace varnock
