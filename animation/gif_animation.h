// Lossless animated GIF (giflib, with our own faster LZW coder): the key frame's 256 colours as the
// global colour table and one image per frame that changed something, covering only the rectangle
// of its changes. Inside that rectangle the unchanged pixels are made transparent when that gives
// fewer bytes, with an index the frame's changed pixels do not use. Every image is left in place
// for the next one. (The plain rectangle, which seldom wins, is tried out when half or more of
// the rectangle changed, and given up as soon as it is no smaller.) Each frame's image depends on
// that frame alone, so several threads may code frames at once; the file is the same whatever their
// number.
// What the writer holds is bounded: the coding threads are as many as keep
// their copies of the picture within the canvas's coder limit (none for the
// largest pictures), and an image keeps at most heldCodeBytes of its codes;
// a larger one is coded again as it is written, straight into the file.
// Bytes go out through a ByteSink and nothing else touches the system (the coding threads aside,
// made only when asked for), so the writer builds wherever giflib does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "animation/animation_writer.h"

namespace varnock {

// True when this build can write GIF animations.
bool gifAnimationsAvailable();

// GIF counts delays in hundredths of a second, in 16 bits.
inline constexpr std::int64_t gifUnitsPerSecond = 100;
inline constexpr std::int64_t gifMaxDelay = 0xFFFF;

// The coded bytes an image keeps until it is written, by default.
inline constexpr std::size_t gifHeldCodeBytes = std::size_t{16} << 20;

// The coding threads for `requested` jobs on pictures of `width` x `height`
// enlarged `scale` times: as many as fit `limit` bytes with two slots more,
// each slot holding the changed rectangle now and before (up to the whole
// picture twice) and its codes; 1 codes on the caller's thread.
int gifCodingThreads(int requested, std::int64_t width, std::int64_t height, std::int32_t scale,
                     std::int64_t limit = defaultCoderMemoryLimit,
                     std::size_t heldCodeBytes = gifHeldCodeBytes);

class GifAnimationWriter : public AnimationWriter {
 public:
  // With `jobs` above 1, that many threads code the frames while the next
  // ones are decoded, and the images are written in order; with 1 each frame
  // is coded in addFrame and no thread is made (as where there are none).
  // `heldCodeBytes` is there for tests: the file is the same for any value.
  explicit GifAnimationWriter(ByteSink out, int jobs = 1,
                              std::size_t heldCodeBytes = gifHeldCodeBytes);
  ~GifAnimationWriter() override;

  const char* formatName() const override { return "GIF"; }
  std::int32_t maxSide() const override { return 0xFFFF; }
  std::int64_t unitsPerSecond() const override { return gifUnitsPerSecond; }
  // Browsers and most viewers show a frame of 0 or 1 hundredth for 10.
  std::int64_t shortestDelay() const override { return 2; }
  bool begin(const AnimationCanvas& canvas) override;
  bool addFrame(const IndexedFrame& frame, const IndexedFrame* previous, const PixelRect& changed,
                std::int64_t ordinal) override;
  bool finish(std::int64_t pictures) override;

  // The threads that code frames, once begun: 1 for none.
  int codingThreads() const;

  // One encoded image: where it goes and its LZW codes. Written once its
  // delay is known, when the next frame that changes something comes.
  struct Image {
    PixelRect rect;  // in the file, after scaling
    std::vector<std::uint8_t> bytes;
    int transparent = -1;  // the transparent index, -1 for none
    std::size_t size = 0;  // of all its codes
    bool spilled = false;  // `bytes` holds only the last: it is coded again when written
  };
  // Where an image's pixels are when it is coded again: `rect` of `frame`,
  // with the pixels equal to `previous` made transparent when there is one.
  struct ImageSource {
    IndexedFrame frame;
    const IndexedFrame* previous = nullptr;
    PixelRect rect;
    PixelRect at;  // where it goes, before scaling
  };
  // giflib's state, where its bytes go, and the coding threads.
  struct Encoder;

 private:
  bool addCodedFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                     const PixelRect& changed, std::int64_t ordinal);
  bool writeImage(const Image& image, std::int64_t delay, const ImageSource* source);
  // `image`, shown from picture `ordinal` up to `endOrdinal`; `source` is
  // needed when it spilled.
  bool writeShown(const Image& image, std::int64_t ordinal, std::int64_t endOrdinal,
                  const ImageSource* source);
  // The single thread's pending image, once it spilled: the pixels it codes.
  ImageSource heldSource() const;
  // Writes the coded frames in order: all of them (the last one ending at
  // `endOrdinal`), or those done, waiting only while every slot is taken.
  bool writeCoded(bool all, std::int64_t endOrdinal);
  // Records what giflib or the sink said; always false.
  bool failed();

  ByteSink out_;
  std::unique_ptr<Encoder> encoder_;
  AnimationCanvas canvas_;
  // Single thread: the last frame's image, written once its delay is known.
  Image pending_;
  std::int64_t pendingOrdinal_ = -1;
  std::size_t heldCodeBytes_;
  // The pending image's pixels, transparency applied, when it spilled.
  std::vector<std::uint8_t> held_;
  PixelRect heldRect_;
};

}  // namespace varnock
