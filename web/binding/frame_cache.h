// Frames kept on the way through a stream, so that going back (or far
// ahead) replays only the frames after the nearest kept one instead of the
// whole stream from the key frame.
#pragma once

#include <cstdint>
#include <vector>

#include "format/frame_image.h"

namespace varnock {

class FrameCache {
 public:
  // How much the kept frames may take together.
  static constexpr std::int64_t budgetBytes = std::int64_t{64} << 20;
  // Replaying a few frames costs less than copying each one.
  static constexpr std::int64_t minimumInterval = 8;

  // Keeps `keyFrame` (the stream's position 0) as frame 0 of `frameCount`,
  // unless it is the only frame.
  void start(const FrameImage& keyFrame, std::int64_t frameCount);
  // Every interval()-th frame is kept the first time it is decoded.
  std::int64_t interval() const { return interval_; }
  void offer(std::int64_t index, const FrameImage& frame, std::int32_t streamPosition);
  // The kept frame nearest at or before `index` (frame 0 at worst).
  std::int64_t nearestAtOrBefore(std::int64_t index) const;
  // Puts that frame's pixels into `frame` and its stream position into
  // `streamPosition`; returns its index.
  std::int64_t restoreAtOrBefore(std::int64_t index, FrameImage& frame,
                                 std::int32_t& streamPosition) const;

 private:
  struct Kept {
    std::vector<std::uint8_t> pixels;  // empty until kept
    std::int32_t streamPosition = 0;
  };
  std::int64_t interval_ = minimumInterval;
  std::vector<Kept> kept_;  // kept_[k] is frame k * interval_
};

}  // namespace varnock
