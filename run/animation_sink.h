// The frames of a conversion run turned into an animation: given as the
// run's frame sink (RunOptions), it finds the rectangle each frame changed
// and hands the frames that changed something to an AnimationWriter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "animation/animation_writer.h"
#include "run/frame_sink.h"
#include "run/process_state.h"

namespace varnock {

// The smallest rectangle that holds every pixel where `frame` differs from
// `previous` (same layout), looking only at the rows `written` touches;
// empty when nothing differs. Row padding never counts.
PixelRect changedRect(const IndexedFrame& frame, const std::uint8_t* previous,
                      const WrittenSpan& written);

class AnimationSink : public FrameSink {
 public:
  // `canvas` gives the scale, the loops, the timing and the limits; the size
  // and the palette come from the key frame. A timing faster than the
  // format's viewers show is slowed to the fastest they do. Failures are
  // shown on `run`, the run whose frames it takes.
  AnimationSink(AnimationWriter& writer, const AnimationCanvas& canvas, RunState& run = process);

  int takeFrame(const FrameImage& frame, const WrittenSpan& written) override;
  // Ends the animation after the pictures taken. False after a reported failure.
  bool finish();

  std::int64_t pictures() const { return pictures_; }
  // Pictures that changed something, the key frame included: the file's
  // frames (known once finished).
  std::int64_t frames() const { return byRuns_ ? frames_ - writer_.unchangedFrames() : frames_; }
  const AnimationCanvas& canvas() const { return canvas_; }
  // The timing asked for, when it was slowed; none otherwise.
  const std::optional<FrameTiming>& slowedFrom() const { return slowedFrom_; }
  // What the slowing means, in a sentence for the user; empty when none.
  std::string slowedTimingNotice() const;

 private:
  int begin(const FrameImage& frame);
  int reportFailure();

  AnimationWriter& writer_;
  RunState& run_;
  AnimationCanvas canvas_;
  std::optional<FrameTiming> slowedFrom_;
  // The picture before, unless the writer rebuilds frames from the runs.
  std::unique_ptr<std::uint8_t[]> previous_;
  bool byRuns_ = false;
  std::int32_t position_ = 0;  // where the last frame taken ends in the stream
  std::int64_t pictures_ = 0;
  std::int64_t frames_ = 0;
};

}  // namespace varnock
