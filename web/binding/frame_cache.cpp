/*
 * Keeps copies of decoded frames, evenly spaced over a stream to fit a byte budget, and copies
 * them back for a seek. start sets the spacing and empties the slots, so it comes before the other
 * calls. offer fills slots as frames are decoded, and a restore walks down from the wanted slot to
 * a filled one.
 */
#include "web/binding/frame_cache.h"

#include <algorithm>
#include <cstring>

namespace varnock {

void FrameCache::start(const FrameImage& keyFrame, std::int64_t frameCount) {
  kept_.clear();
  interval_ = minimumInterval;
  // A key frame alone is never replaced: a copy of it would only double
  // what the file costs.
  if (frameCount <= 1) return;
  const auto area = static_cast<std::int64_t>(keyFrame.pixelAreaBytes());
  const std::int64_t affordable =
      std::max<std::int64_t>(1, budgetBytes / std::max<std::int64_t>(area, 1));
  // Both divisions round up: 1000 frames of 1 MiB against 64 affordable copies give an interval of
  // 16 and 63 slots.
  interval_ = std::max(minimumInterval, (frameCount + affordable - 1) / affordable);
  kept_.assign(static_cast<std::size_t>((frameCount + interval_ - 1) / interval_), Kept{});
  offer(0, keyFrame, 0);
}

void FrameCache::offer(std::int64_t index, const FrameImage& frame, std::int32_t streamPosition) {
  if (index % interval_ != 0) return;
  const auto slot = static_cast<std::size_t>(index / interval_);
  // A filled slot stays as it is, so replaying frames after a seek copies nothing again.
  if (slot >= kept_.size() || !kept_[slot].pixels.empty()) return;
  const std::size_t bytes = frame.pixelAreaBytes();
  if (bytes == 0) return;
  kept_[slot].pixels.assign(frame.pixels, frame.pixels + bytes);
  kept_[slot].streamPosition = streamPosition;
}

std::int64_t FrameCache::nearestAtOrBefore(std::int64_t index) const {
  if (kept_.empty()) return 0;
  auto slot = static_cast<std::size_t>(std::max<std::int64_t>(index, 0) / interval_);
  slot = std::min(slot, kept_.size() - 1);
  while (slot > 0 && kept_[slot].pixels.empty()) --slot;
  return static_cast<std::int64_t>(slot) * interval_;
}

std::int64_t FrameCache::restoreAtOrBefore(std::int64_t index, FrameImage& frame,
                                           std::int32_t& streamPosition) const {
  const std::int64_t found = nearestAtOrBefore(index);
  streamPosition = 0;
  if (kept_.empty()) return found;
  const Kept& kept = kept_[static_cast<std::size_t>(found / interval_)];
  // The target must have the same pixel area as the frame kept, since the copy takes its length
  // from the kept pixels.
  if (!kept.pixels.empty()) std::memcpy(frame.pixels, kept.pixels.data(), kept.pixels.size());
  streamPosition = kept.streamPosition;
  return found;
}

}  // namespace varnock
