// Lossless animated GIF (giflib, with our own faster LZW coder): the key frame's 256 colours as the
// global colour table and one image per frame that changed something, covering only the rectangle
// of its changes. Inside that rectangle the unchanged pixels are made transparent when that gives
// fewer bytes, with an index the frame's changed pixels do not use. Every image is left in place
// for the next one. (The plain rectangle, which seldom wins, is tried out at least every 16 frames
// and every time that most of the rectangle changed, and given up as soon as it is no smaller.)
// Bytes go out through a ByteSink and nothing else touches the system, so the writer builds
// wherever giflib does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "delta/animation_writer.h"

namespace varnock {

// True when this build can write GIF animations.
bool gifAnimationsAvailable();

// GIF counts delays in hundredths of a second, in 16 bits.
inline constexpr std::int64_t gifUnitsPerSecond = 100;
inline constexpr std::int64_t gifMaxDelay = 0xFFFF;

class GifAnimationWriter : public AnimationWriter {
 public:
  explicit GifAnimationWriter(ByteSink out);
  ~GifAnimationWriter() override;

  const char* formatName() const override { return "GIF"; }
  std::int32_t maxSide() const override { return 0xFFFF; }
  bool begin(const AnimationCanvas& canvas) override;
  bool addFrame(const IndexedFrame& frame, const IndexedFrame* previous, const PixelRect& changed,
                std::int64_t ordinal) override;
  bool finish(std::int64_t pictures) override;

  // One encoded image: where it goes and its LZW codes. Written once its
  // delay is known, when the next frame that changes something comes.
  struct Image {
    PixelRect rect;  // in the file, after scaling
    std::vector<std::uint8_t> bytes;
    int transparent = -1;  // the transparent index, -1 for none
  };
  // giflib's state and where its bytes go.
  struct Encoder;

 private:
  void encodeFrame(const IndexedFrame& frame, const IndexedFrame* previous, const PixelRect& rect);
  bool encodeImage(const IndexedFrame& frame, const IndexedFrame* previous, const PixelRect& rect,
                   int transparent, Image& image, std::size_t limit = static_cast<std::size_t>(-1));
  bool writePending(std::int64_t endOrdinal);
  bool writeImage(const Image& image, std::int64_t delay);
  // Records what giflib or the sink said; always false.
  bool failed();

  ByteSink out_;
  std::unique_ptr<Encoder> encoder_;
  AnimationCanvas canvas_;
  // The last frame's image, written once its delay is known.
  Image pending_;
  Image trial_;
  std::int64_t pendingOrdinal_ = -1;
  std::vector<std::uint8_t> line_;
  // The index last made transparent, -1 before one was chosen.
  int transparent_ = -1;
  // Frames left before the plain rectangle is tried again.
  int plainTrialsSkipped_ = 0;
  static constexpr int plainTrialPeriod = 16;
};

}  // namespace varnock
