/*
 * Rebuilds pictures by copying runs into a pixel buffer of its own and notes which visible pixels
 * get a new value. advance catches up with the data before its stretch unmarked, then reads
 * through its own runs to see whether they go upward without overlap. If so, markForward compares
 * and copies them in order; otherwise markLastWins works back from the last. Both widen one
 * Bounds, which becomes the rectangle returned. start must come first, and stretches must be given
 * in data order, since the buffer cannot go back.
 */
#include "animation/frame_replay.h"

#include <algorithm>
#include <cstring>

#include "format/delta_decoder.h"

namespace varnock {
namespace {

// Clears [from, to), by the word where it is covered whole: for 60 to 130, bits 60 to 63 singly,
// then word 1, then bits 128 and 129.
void clearBits(std::vector<std::uint64_t>& bits, std::int64_t from, std::int64_t to) {
  for (std::int64_t bit = from; bit < to;) {
    const std::int64_t word = bit >> 6;
    const std::int64_t end = std::min(to, (word + 1) * 64);
    if (bit % 64 == 0 && end - bit == 64)
      bits[static_cast<std::size_t>(word)] = 0;
    else
      for (std::int64_t b = bit; b < end; ++b)
        bits[static_cast<std::size_t>(word)] &= ~(std::uint64_t{1} << (b & 63));
    bit = end;
  }
}

}  // namespace

void FrameReplay::start(const IndexedFrame& key, const DeltaRuns& runs) {
  // Padding is part of the area, because runs address bytes by the stride and may write there.
  const std::size_t area =
      static_cast<std::size_t>(key.stride) * static_cast<std::size_t>(key.height);
  pixels_.assign(key.pixels, key.pixels + area);
  // Points into pixels_, so frame() shows each later change without being set again.
  view_ = {pixels_.data(), key.stride, key.width, key.height};
  runs_ = runs;
  areaElements_ = runs.elementBytes > 0 ? static_cast<std::int64_t>(area) / runs.elementBytes : 0;
  position_ = runs.start;
  touched_.clear();
}

void FrameReplay::markForward(const Run& run, ChangeMask& mask, Bounds& bounds) {
  const std::int64_t stride = view_.stride;
  const std::uint8_t* source = runs_.data + run.source;
  // A run may pass row ends, so it is cut at each: with a stride of 8, bytes [6, 20) become [6,
  // 8), [8, 16) and [16, 20).
  for (std::int64_t at = run.first; at < run.end;) {
    const std::int64_t row = at / stride;
    const std::int64_t rowEnd = std::min(run.end, (row + 1) * stride);
    const auto x0 = static_cast<std::int32_t>(at - row * stride);
    const auto visibleEnd =
        static_cast<std::int32_t>(std::min<std::int64_t>(rowEnd - row * stride, view_.width));
    std::uint8_t* to = pixels_.data() + at;
    const std::uint8_t* from = source + (at - run.first);
    if (x0 < visibleEnd) {
      std::int32_t first = INT32_MAX, last = -1;
      // Must come before the memcpy, which makes both sides equal. Stored rows count from the
      // bottom and mask rows from the top, hence the flip.
      markDifferent(mask.row(view_.height - 1 - static_cast<std::int32_t>(row)), x0, visibleEnd, to,
                    from, first, last);
      if (last >= 0) {
        bounds.left = std::min(bounds.left, first);
        bounds.right = std::max(bounds.right, last);
        bounds.lowRow = std::min(bounds.lowRow, row);
        bounds.highRow = std::max(bounds.highRow, row);
      }
    }
    std::memcpy(to, from, static_cast<std::size_t>(rowEnd - at));
    at = rowEnd;
  }
}

// Runs that overlap: taken from the last, each byte by the first run met
// that writes it, which is the value the decoders leave there.
void FrameReplay::markLastWins(ChangeMask& mask, Bounds& bounds) {
  const std::int64_t stride = view_.stride;
  const std::size_t words = (pixels_.size() + 63) / 64;
  if (touched_.size() != words) touched_.assign(words, 0);
  for (auto run = stretch_.rbegin(); run != stretch_.rend(); ++run) {
    const std::uint8_t* source = runs_.data + run->source;
    for (std::int64_t at = run->first; at < run->end; ++at) {
      std::uint64_t& word = touched_[static_cast<std::size_t>(at >> 6)];
      const std::uint64_t bit = std::uint64_t{1} << (at & 63);
      // A later run has already settled this byte. If runs write 5 and then 7 over a 7, only the 7
      // is compared, and the pixel stays unmarked.
      if (word & bit) continue;
      word |= bit;
      const std::uint8_t value = source[at - run->first];
      const std::int64_t row = at / stride;
      const auto x = static_cast<std::int32_t>(at - row * stride);
      if (x < view_.width && pixels_[static_cast<std::size_t>(at)] != value) {
        mask.set(x, view_.height - 1 - static_cast<std::int32_t>(row));
        bounds.left = std::min(bounds.left, x);
        bounds.right = std::max(bounds.right, x);
        bounds.lowRow = std::min(bounds.lowRow, row);
        bounds.highRow = std::max(bounds.highRow, row);
      }
      pixels_[static_cast<std::size_t>(at)] = value;
    }
  }
  // Leaves touched_ all clear for the next call, at a cost that follows the runs and not the whole
  // area.
  for (const Run& run : stretch_) clearBits(touched_, run.first, run.end);
}

PixelRect FrameReplay::advance(std::int32_t from, std::int32_t to, ChangeMask& mask) {
  const int elementBytes = runs_.elementBytes;
  if (from > position_)
    applyDecodedFrames(runs_.data, position_, from, elementBytes, pixels_.data(), areaElements_);
  position_ = std::max(position_, to);
  // Whether each run starts past the one before, the common case: then they
  // are marked in one more pass as they are applied, and nothing is kept.
  // Otherwise where they all are, to be taken from the last.
  const auto eachRun = [&](auto&& take) {
    for (std::int32_t position = from; position < to;) {
      std::int64_t count = 0;
      std::int64_t index = 0;
      const RunStep step =
          nextRun(runs_.data, to, position, elementBytes, areaElements_, count, index);
      if (step == RunStep::broken) return;  // never in a stretch the decoders completed
      if (step == RunStep::frameEnd || count == 0) continue;
      // `position` stands at the run's bytes here, and is moved past them only after `take`. Index
      // and count are in elements: index 10 and count 3 at 2 bytes each cover bytes [20, 26).
      if (!take(Run{position, index * elementBytes, (index + count) * elementBytes})) return;
      position += static_cast<std::int32_t>(count * elementBytes);
    }
  };
  bool ascending = true;
  std::int64_t reached = 0;
  eachRun([&](const Run& run) {
    // A run may start exactly where the last one ended. One that lies further back counts as
    // overlapping even if it touches no other: slower, with the same result. This pass changes no
    // pixel, so either way of marking can still follow.
    ascending = run.first >= reached;
    reached = run.end;
    return ascending;
  });
  Bounds bounds;
  if (ascending) {
    eachRun([&](const Run& run) {
      markForward(run, mask, bounds);
      return true;
    });
  } else {
    stretch_.clear();
    eachRun([&](const Run& run) {
      stretch_.push_back(run);
      return true;
    });
    markLastWins(mask, bounds);
  }
  if (bounds.highRow < 0) return {};
  // The highest stored row is the top one shown: in a height of 10, stored rows 2 to 4 give y = 5
  // and height 3.
  return {bounds.left, view_.height - 1 - static_cast<std::int32_t>(bounds.highRow),
          bounds.right - bounds.left + 1,
          static_cast<std::int32_t>(bounds.highRow - bounds.lowRow + 1)};
}

}  // namespace varnock
