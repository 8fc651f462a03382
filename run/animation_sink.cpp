/*
 * Turns the frames of a conversion run into calls on an AnimationWriter. The first frame taken
 * opens the animation at that frame's size and goes in whole. Later ones reach the writer either
 * as a rectangle of changed pixels, found against a kept copy of the picture before, or as a range
 * of the delta stream when the writer works from runs. Pictures that change nothing are not handed
 * over but still advance the picture number. Once the last frame is taken, finish closes the
 * animation with the total count.
 */
#include "run/animation_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "run/process_state.h"

namespace varnock {
namespace {

IndexedFrame viewOf(const FrameImage& frame, const std::uint8_t* pixels) {
  return {pixels, frame.stride, frame.width(), frame.height()};
}

// Brings `previous` up to `frame` inside `rect`, the only place they differ.
void copyRect(const IndexedFrame& frame, std::uint8_t* previous, const PixelRect& rect) {
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    // The offset comes from the frame's own row lookup, so the same bytes are addressed in both
    // buffers; that needs `previous` to have the frame's stride and row order.
    const std::size_t offset = static_cast<std::size_t>(frame.row(y) - frame.pixels) + rect.x;
    std::memcpy(previous + offset, frame.pixels + offset, static_cast<std::size_t>(rect.width));
  }
}

}  // namespace

namespace {

double seconds(const FrameTiming& timing) {
  return static_cast<double>(timing.numerator) / static_cast<double>(timing.denominator);
}

// Up to three decimals, without trailing zeros: "16.667", "50".
std::string decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  // Three decimals are always printed, so the loop above stops at the point at the latest:
  // "100.000" becomes "100." and then "100", its own zeros kept.
  if (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

// Timings are seconds per picture, so their inverse is the frame rate. With 1/60 asked and 1/50
// made, it names 20 ms instead of 16.667, 50 frames a second instead of 60, and 1.2 times the
// length.
std::string AnimationSink::slowedTimingNotice() const {
  if (!slowedFrom_) return {};
  const double asked = seconds(*slowedFrom_);
  const double made = seconds(canvas_.timing);
  const std::string shortest = decimal(made * 1000);
  return std::string(writer_.formatName()) + " viewers show no frame for less than " + shortest +
         " ms: every picture shows for " + shortest + " ms instead of " + decimal(asked * 1000) +
         " ms, " + decimal(1 / made) + " frames a second instead of " + decimal(1 / asked) +
         " (the animation lasts " + decimal(made / asked) + " times as long)";
}

PixelRect changedRect(const IndexedFrame& frame, const std::uint8_t* previous,
                      const WrittenSpan& written) {
  const auto stride = static_cast<std::size_t>(frame.stride);
  if (written.empty() || frame.width < 1 || frame.height < 1 || stride == 0) return {};
  const auto firstRow = static_cast<std::int32_t>(written.first / stride);
  // `end` is exclusive, hence the - 1: with a stride of 8, bytes 10 to 17 exclusive touch rows 1
  // and 2. A span past the last row is cut to the frame.
  const auto lastRow = static_cast<std::int32_t>(std::min<std::size_t>(
      (written.end - 1) / stride, static_cast<std::size_t>(frame.height - 1)));
  const auto width = static_cast<std::size_t>(frame.width);
  std::size_t left = width;                // first changed column so far
  std::size_t right = 0;                   // one past the last
  std::int32_t lowest = -1, highest = -1;  // stored rows with changes
  for (std::int32_t r = firstRow; r <= lastRow; ++r) {
    const std::uint8_t* now = frame.pixels + static_cast<std::size_t>(r) * stride;
    const std::uint8_t* before = previous + static_cast<std::size_t>(r) * stride;
    if (std::memcmp(now, before, width) == 0) continue;
    if (lowest < 0) lowest = r;
    highest = r;
    // Only columns outside what is known to change need looking at.
    std::size_t x = 0;
    while (x < left && now[x] == before[x]) ++x;
    left = x;
    std::size_t end = width;
    while (end > right && now[end - 1] == before[end - 1]) --end;
    // The columns only widen from row to row: a change at column 6 gives 6 to 7, and a later row
    // changed at 3 and 5 makes it 3 to 7.
    right = end;
  }
  if (lowest < 0) return {};
  // Rows are stored bottom up while the rectangle counts from the top: in a frame 10 high, stored
  // rows 2 to 4 give y = 5 and height 3.
  return {static_cast<std::int32_t>(left), frame.height - 1 - highest,
          static_cast<std::int32_t>(right - left), highest - lowest + 1};
}

AnimationSink::AnimationSink(AnimationWriter& writer, const AnimationCanvas& canvas, RunState& run)
    : writer_(writer), run_(run), canvas_(canvas) {
  canvas_.timing = playableTiming(canvas.timing, writer.unitsPerSecond(), writer.shortestDelay());
  if (!(canvas_.timing == canvas.timing)) slowedFrom_ = canvas.timing;
}

// Always returns 0, so callers can return it directly as their own failure.
int AnimationSink::reportFailure() {
  const AnimationFailure& failure = writer_.failure();
  showError(run_, failure.message, failure.reason);
  return 0;
}

int AnimationSink::begin(const FrameImage& frame) {
  if (frame.height() < 1) {
    showError(run_, Message::emptyAnimation);
    return 0;
  }
  // Multiplied in 64 bits, so that a large scale cannot overflow before the limit is checked.
  const std::int64_t width = std::int64_t{frame.width()} * canvas_.scale;
  const std::int64_t height = std::int64_t{frame.height()} * canvas_.scale;
  const std::int32_t most = writer_.maxSide();
  if (width > most || height > most) {
    showError(run_, Message::animationTooLarge,
              std::to_string(width) + " x " + std::to_string(height) + " pixels; " +
                  writer_.formatName() + " allows at most " + std::to_string(most) + " x " +
                  std::to_string(most));
    return 0;
  }
  canvas_.width = frame.width();
  canvas_.height = frame.height();
  canvas_.palette = frame.palette();
  // The stream in memory, when this is the run that decodes it.
  const int elementBytes = elementBytesFor(run_.deltaHeader.elementWidth());
  if (run_.deltaStream.data && elementBytes != 0)
    canvas_.runs = {run_.deltaStream.data.get(), elementBytes, run_.deltaStream.position};
  const bool begun = writer_.begin(canvas_);
  canvas_.palette = nullptr;  // it goes with the frame at the end of the run
  if (!begun) return reportFailure();
  byRuns_ = writer_.takesRuns();
  // The first range of runs starts where the stream stands after the key frame.
  position_ = run_.deltaStream.position;
  if (byRuns_) return 1;
  previous_.reset(new (std::nothrow) std::uint8_t[frame.pixelAreaBytes()]);
  if (!previous_) {
    showError(run_, Message::cannotAllocateBitmap);
    return 0;
  }
  std::memcpy(previous_.get(), frame.pixels, frame.pixelAreaBytes());
  return 1;
}

int AnimationSink::takeFrame(const FrameImage& frame, const WrittenSpan& written) {
  const IndexedFrame now = viewOf(frame, frame.pixels);
  if (pictures_ == 0) {
    if (!begin(frame)) return 0;
    if (!writer_.addFrame(now, nullptr, {0, 0, now.width, now.height}, 0)) return reportFailure();
    frames_ = 1;
  } else if (byRuns_) {
    // The writer's threads find what changed: a frame without runs changed nothing.
    const std::int32_t position = run_.deltaStream.position;
    // Each range runs from the end of the frame before to the end of this one; position_ moves on
    // even when nothing was written, so ranges never overlap.
    if (!written.empty()) {
      if (!writer_.addRuns(position_, position, pictures_)) return reportFailure();
      ++frames_;
    }
    position_ = position;
  } else if (const PixelRect rect = changedRect(now, previous_.get(), written); !rect.empty()) {
    const IndexedFrame before = viewOf(frame, previous_.get());
    if (!writer_.addFrame(now, &before, rect, pictures_)) return reportFailure();
    // Only after addFrame, which still needs the old pixels as `before`.
    copyRect(now, previous_.get(), rect);
    ++frames_;
  }
  // Counts unchanged pictures too: if picture 1 changes nothing, picture 2 is still passed as
  // number 2 although it is the second frame added.
  ++pictures_;
  return 1;
}

bool AnimationSink::finish() {
  // The writer was given no complete first picture, so there is nothing to end; no message is
  // shown here.
  if (pictures_ == 0) return false;
  if (!writer_.finish(pictures_)) return reportFailure() != 0;
  return true;
}

}  // namespace varnock
