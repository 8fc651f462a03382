/*
 * Hands each frame to the wrapped format first and records it only when the format took it, so a
 * refused frame is never reported. One frame is held back, because its delay depends on where the
 * next one starts: addFrame reports the frame before, and finish reports the last.
 */
#include "animation/animation_plan.h"

namespace varnock {

AnimationPlanWriter::AnimationPlanWriter(AnimationWriter& format,
                                         std::function<void(const PlannedFrame&)> report)
    : format_(format), report_(std::move(report)) {}

bool AnimationPlanWriter::formatFailed() {
  // Copies the format's failure into this writer, so that failure() gives the cause whichever of
  // the two is asked.
  const AnimationFailure& failure = format_.failure();
  return fail(failure.message, failure.reason);
}

bool AnimationPlanWriter::begin(const AnimationCanvas& canvas) {
  canvas_ = canvas;
  // The plan reports the rectangles found in the frames' pixels, so the
  // format gets its frames as pixels too.
  AnimationCanvas pixels = canvas;
  pixels.runs = {};
  return format_.begin(pixels) || formatFailed();
}

void AnimationPlanWriter::reportPending(std::int64_t endOrdinal) {
  pending_.endPicture = endOrdinal;
  // At 30 pictures a second counted in hundredths, picture 1 starts at 3 and picture 2 at 7, so
  // the delay is 4.
  pending_.delay = canvas_.timing.at(endOrdinal, unitsPerSecond()) - pending_.start;
  report_(pending_);
  havePending_ = false;
}

bool AnimationPlanWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                   const PixelRect& changed, std::int64_t ordinal) {
  if (!format_.addFrame(frame, previous, changed, ordinal)) return formatFailed();
  // Read before reportPending clears havePending_, or every frame would be number 1.
  const std::int64_t number = havePending_ ? pending_.number + 1 : 1;
  if (havePending_) reportPending(ordinal);
  const std::int32_t k = canvas_.scale;
  pending_ = {number,      ordinal,
              ordinal + 1, canvas_.timing.at(ordinal, unitsPerSecond()),
              0,           {changed.x * k, changed.y * k, changed.width * k, changed.height * k}};
  havePending_ = true;
  return true;
}

bool AnimationPlanWriter::finish(std::int64_t pictures) {
  if (!format_.finish(pictures)) return formatFailed();
  if (havePending_) reportPending(pictures);
  return true;
}

}  // namespace varnock
