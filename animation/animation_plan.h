// The dry run of an animation: a writer that reports each frame of the
// file-to-be as soon as its delay is known, with the delays counted as the
// real format counts them, and hands every call on to the format's own
// writer, whose bytes the dry run counts instead of writing: so the plan
// knows the file's size, and fails where the run would.
#pragma once

#include <cstdint>
#include <functional>

#include "animation/animation_writer.h"

namespace varnock {

struct PlannedFrame {
  std::int64_t number = 0;        // 1 for the key frame
  std::int64_t firstPicture = 0;  // pictures after the key frame: the one it shows,
  std::int64_t endPicture = 0;    // and one past the last unchanged one it stays for
  std::int64_t start = 0;         // in the format's units
  std::int64_t delay = 0;
  PixelRect rect;  // in the file, after scaling
};

class AnimationPlanWriter : public AnimationWriter {
 public:
  // Plans for `format` (its name, limit and time unit), which codes the frames.
  AnimationPlanWriter(AnimationWriter& format, std::function<void(const PlannedFrame&)> report);

  const char* formatName() const override { return format_.formatName(); }
  std::int32_t maxSide() const override { return format_.maxSide(); }
  std::int64_t unitsPerSecond() const override { return format_.unitsPerSecond(); }
  std::int64_t shortestDelay() const override { return format_.shortestDelay(); }
  bool begin(const AnimationCanvas& canvas) override;
  bool addFrame(const IndexedFrame& frame, const IndexedFrame* previous, const PixelRect& changed,
                std::int64_t ordinal) override;
  bool finish(std::int64_t pictures) override;

 private:
  void reportPending(std::int64_t endOrdinal);
  bool formatFailed();

  AnimationWriter& format_;
  std::function<void(const PlannedFrame&)> report_;
  AnimationCanvas canvas_;
  PlannedFrame pending_;
  bool havePending_ = false;
};

}  // namespace varnock
