// Lossless animated GIF (giflib, with our own faster LZW coder): the key
// frame's 256 colours as the global colour table and one image per frame
// that changed something, covering only the rectangle of its changes, its
// unchanged pixels transparent when that is smaller (gif_frame_coder.h).
// Every image is left in place for the next one. Each frame's image depends
// on that frame alone, so several threads may code frames at once; the file
// is the same whatever their number.
// Frames that come as their runs (a conversion's, with the stream in
// memory) are rebuilt by the coding threads themselves, each on a frame of
// its own, so the run's thread only says where each frame's runs are.
// What the writer holds is bounded: the coding threads are as many as keep
// their frames within the canvas's coder limit (none for the largest
// pictures), and an image keeps at most heldCodeBytes of its codes; a larger
// one keeps its pixels instead and is coded again as it is written,
// straight into the file.
// Bytes go out through a ByteSink and nothing else touches the system (the
// coding threads aside, made only when asked for), so the writer builds
// wherever giflib does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "animation/animation_writer.h"
#include "animation/gif_frame_coder.h"

namespace varnock {

// True when this build can write GIF animations.
bool gifAnimationsAvailable();

// GIF counts delays in hundredths of a second, in 16 bits.
inline constexpr std::int64_t gifUnitsPerSecond = 100;
inline constexpr std::int64_t gifMaxDelay = 0xFFFF;

// The coded bytes an image keeps until it is written, by default.
inline constexpr std::size_t gifHeldCodeBytes = std::size_t{16} << 20;

// The coding threads for `requested` jobs on pictures of `width` x `height`
// enlarged `scale` times: as many as fit `limit` bytes, each thread holding
// a frame of its own, its change mask and its codes, with two images more
// than threads waiting to be written; 1 codes on the caller's thread.
int gifCodingThreads(int requested, std::int64_t width, std::int64_t height, std::int32_t scale,
                     std::int64_t limit = defaultCoderMemoryLimit,
                     std::size_t heldCodeBytes = gifHeldCodeBytes);

class GifAnimationWriter : public AnimationWriter {
 public:
  // With `jobs` above 1 and frames that come as runs, that many threads
  // code the frames while the next ones are decoded, and the images are
  // written in order; otherwise each frame is coded in addFrame or addRuns
  // and no thread is made (as where there are none).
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
  bool takesRuns() const override;
  bool addRuns(std::int32_t from, std::int32_t to, std::int64_t ordinal) override;
  std::int64_t unchangedFrames() const override { return unchanged_; }

  // The threads that code frames, once begun: 1 for none.
  int codingThreads() const;

  // giflib's state, where its bytes go, and the coding threads.
  struct Encoder;

 private:
  bool addFrameOrFail(const IndexedFrame& frame, const IndexedFrame* previous,
                      const PixelRect& changed, std::int64_t ordinal);
  bool addRunsOrFail(std::int32_t from, std::int32_t to, std::int64_t ordinal);
  // Hands a frame to the coding threads: the key frame, or where its runs are.
  bool submit(bool key, std::int32_t from, std::int32_t to, std::int64_t ordinal);
  // Takes the next frame's image, its kept pixels (when it spilled) and its
  // first picture; the image before it is written, now that its end is known.
  bool commit(std::int64_t ordinal);
  bool writeImage(const GifImage& image, std::int64_t delay, bool withKept);
  // The pending image, shown from picture `ordinal` up to `endOrdinal`.
  bool writePending(std::int64_t endOrdinal);
  // Takes the coded frames in order: all of them, or those done, waiting
  // only while every slot is taken.
  bool takeCoded(bool all);
  // Records what giflib or the sink said; always false.
  bool failed();

  ByteSink out_;
  std::unique_ptr<Encoder> encoder_;
  AnimationCanvas canvas_;
  std::size_t heldCodeBytes_;
  // The frame just coded on the caller's thread, or taken from a thread.
  GifImage fresh_;
  std::vector<std::uint8_t> freshKept_;
  PixelRect freshRect_;
  // The last frame's image, written once its delay is known, and its
  // pixels as coded when it spilled.
  GifImage pending_;
  std::vector<std::uint8_t> pendingKept_;
  PixelRect pendingRect_;
  std::int64_t pendingOrdinal_ = -1;
  std::int64_t unchanged_ = 0;
};

}  // namespace varnock
