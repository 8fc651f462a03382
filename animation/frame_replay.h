// A frame of a coding thread's own, brought up to each picture it codes by
// applying the runs of the delta data in memory, as the picture writers'
// frames are. The runs of the picture itself are applied marking the pixels
// whose values they change, so that the thread needs neither a copy of the
// picture before nor any work of the run's thread but where the runs are.
#pragma once

#include <cstdint>
#include <vector>

#include "animation/animation_writer.h"
#include "animation/change_mask.h"

namespace varnock {

class FrameReplay {
 public:
  // A copy of `key`, which the decoders left at `runs.start`. Throws
  // std::bad_alloc.
  void start(const IndexedFrame& key, const DeltaRuns& runs);

  // Brings the frame up to the picture whose runs are the data's [from, to):
  // those before `from` (pictures that other threads code) first, then
  // these, setting in `mask` every pixel whose value they change; a pixel
  // written twice counts by its last value. Row padding never counts. The
  // rectangle that holds the bits set, empty when nothing changed.
  PixelRect advance(std::int32_t from, std::int32_t to, ChangeMask& mask);

  const IndexedFrame& frame() const { return view_; }

 private:
  struct Run {
    std::int32_t source;  // where its bytes are in the data
    std::int64_t first;   // the pixel bytes it covers, [first, end)
    std::int64_t end;
  };
  // Where the changes lie: columns and stored rows, inclusive.
  struct Bounds {
    std::int32_t left = INT32_MAX, right = -1;
    std::int64_t lowRow = INT64_MAX, highRow = -1;
  };
  void markForward(const Run& run, ChangeMask& mask, Bounds& bounds);
  void markLastWins(ChangeMask& mask, Bounds& bounds);

  std::vector<std::uint8_t> pixels_;
  IndexedFrame view_;
  DeltaRuns runs_;
  std::int64_t areaElements_ = 0;
  std::int32_t position_ = 0;  // where the frame stands in the data
  std::vector<Run> stretch_;   // the runs of a picture whose runs overlap
  // One bit per byte of the area, for a picture whose runs overlap.
  std::vector<std::uint64_t> touched_;
};

}  // namespace varnock
