// Where completed frames go when they are not written as pictures (an
// animation file, a dry run). writeFrame hands each frame here, at the same
// point where it would write a picture, so everything else a conversion
// does (loading, limits, numbering, messages, stopping) stays the same.
#pragma once

#include "format/frame_image.h"
#include "format/written_span.h"

namespace varnock {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Called once per completed frame: the key frame first (the loader makes
  // `written` the whole area), then at each frame's end marker. `frame` changes after
  // the call returns, so whatever is kept must be copied. 1 when taken; 0
  // after a reported failure, which ends the run as a failed write does.
  virtual int takeFrame(const FrameImage& frame, const WrittenSpan& written) = 0;
};

}  // namespace varnock
