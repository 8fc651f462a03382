// Where completed frames go when they are not written as pictures (an
// animation file, a dry run). writeFrame hands each frame here, at the same
// point where it would write a picture, so everything else a conversion
// does (loading, limits, numbering, messages, stopping) stays the same.
#pragma once

#include <cstddef>

#include "delta/frame_image.h"

namespace varnock {

// Bytes of the pixel area that the runs of the frame just decoded wrote to,
// [first, end) in stored row order; empty when the frame had no runs. Only
// a hint of where to look: a run may write the values that were there.
struct WrittenSpan {
  std::size_t first = 0;
  std::size_t end = 0;
  bool empty() const { return first >= end; }
};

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
