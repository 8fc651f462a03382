#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "animation/change_mask.h"
#include "animation/frame_replay.h"
#include "format/delta_decoder.h"
#include "format/delta_stream.h"
#include "tests/support/delta_file_builder.h"

namespace varnock::testing {
namespace {

// 13 x 5 pictures, rows 16 bytes apart: three bytes of padding each.
constexpr std::int32_t width = 13, height = 5, stride = 16;
constexpr std::size_t area = stride * height;

struct Run {
  std::uint32_t index;  // in elements
  Bytes bytes;
};
using Frame = std::vector<Run>;

Bytes streamOf(const std::vector<Frame>& frames, int elementBytes) {
  Bytes stream;
  for (const Frame& frame : frames) {
    for (const Run& r : frame) stream = cat({stream, run(r.index, r.bytes, elementBytes)});
    stream = cat({stream, frameEnd()});
  }
  return stream;
}

// The frames as the decoders apply them, the area after each one, and
// where each one's runs are in the stream.
struct Decoded {
  std::vector<Bytes> areas;        // [0]: the key frame
  std::vector<std::int32_t> ends;  // [0]: 0
};

Decoded decode(const Bytes& stream, const Bytes& key, int elementBytes) {
  DeltaStream delta;
  delta.data = std::make_unique<std::uint8_t[]>(stream.size() + 1);
  std::memcpy(delta.data.get(), stream.data(), stream.size());
  delta.size = delta.capacity = static_cast<std::int32_t>(stream.size());
  Decoded decoded{{key}, {0}};
  Bytes pixels = key;
  while (delta.position < delta.size) {
    WrittenSpan written;
    EXPECT_EQ(applyNextFrame(pixels.data(), area, elementBytes, delta, written), FrameStep::ended);
    decoded.areas.push_back(pixels);
    decoded.ends.push_back(delta.position);
  }
  return decoded;
}

// The mask and rectangle that comparing the areas gives.
void expectChangesOf(const Bytes& before, const Bytes& now, const FrameReplay& replay,
                     ChangeMask& mask, const PixelRect& rect) {
  const IndexedFrame frame{now.data(), stride, width, height};
  const IndexedFrame previous{before.data(), stride, width, height};
  EXPECT_EQ(Bytes(replay.frame().pixels, replay.frame().pixels + area), now);
  std::int32_t left = width, right = -1, top = height, bottom = -1;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const bool changed = frame.row(y)[x] != previous.row(y)[x];
      EXPECT_EQ(mask.test(x, y), changed) << "pixel " << x << ", " << y;
      if (changed) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  const PixelRect expected =
      right < 0 ? PixelRect{} : PixelRect{left, top, right - left + 1, bottom - top + 1};
  EXPECT_EQ(rect, expected);
  mask.clear(rect);
}

// Replays the stream frame by frame, and, with `step` 2, every other frame
// only (the frames between applied unmarked, as another thread's are), and
// checks each picture and its changes against the decoders' areas.
void expectReplayMatchesDecoders(const std::vector<Frame>& frames, int elementBytes, int step) {
  const Bytes key = patternArea(width, height);
  const Bytes stream = streamOf(frames, elementBytes);
  const Decoded decoded = decode(stream, key, elementBytes);
  FrameReplay replay;
  replay.start({key.data(), stride, width, height}, {stream.data(), elementBytes, 0});
  ChangeMask mask;
  mask.resize(width, height);
  for (std::size_t f = static_cast<std::size_t>(step); f < decoded.areas.size();
       f += static_cast<std::size_t>(step)) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const PixelRect rect = replay.advance(decoded.ends[f - 1], decoded.ends[f], mask);
    expectChangesOf(decoded.areas[f - 1], decoded.areas[f], replay, mask, rect);
  }
}

struct ReplayCase {
  const char* name;
  std::vector<Frame> frames;  // 1-byte elements
};

class FrameReplayCases : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(FrameReplayCases, GivesTheDecodersPicturesAndExactlyTheChangedPixels) {
  for (const int step : {1, 2}) {
    SCOPED_TRACE("step " + std::to_string(step));
    expectReplayMatchesDecoders(GetParam().frames, 1, step);
  }
}

Bytes ones(std::size_t n) { return Bytes(n, 0xEE); }
// What the key frame holds at `at`: writing it changes nothing.
Bytes keyBytes(std::size_t at, std::size_t n) {
  const Bytes key = patternArea(width, height);
  return Bytes(key.begin() + static_cast<std::ptrdiff_t>(at),
               key.begin() + static_cast<std::ptrdiff_t>(at + n));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReplayCases,
    ::testing::Values(
        ReplayCase{"AscendingAcrossRowsAndPadding",
                   {{{2, ones(3)}, {10, ones(12)}, {60, ones(2)}}}},
        // The second run puts back what the first changed, the fourth
        // overwrites part of the third: only the last value written counts.
        ReplayCase{"OverlappingRunsCountByTheLastValue",
                   {{{17, ones(4)}, {18, keyBytes(18, 2)}, {40, ones(2)}, {39, Bytes{1, 2}}}}},
        ReplayCase{"DescendingRuns", {{{70, ones(2)}, {33, ones(1)}, {1, ones(2)}}}},
        ReplayCase{"PaddingOnly", {{{13, ones(3)}, {29, ones(3)}}}},
        ReplayCase{"SameValues", {{{5, keyBytes(5, 4)}}}},
        ReplayCase{"EmptyFrameBetween", {{{3, ones(1)}}, {}, {{4, ones(1)}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReplay, RandomRunsOfEveryElementWidth) {
  std::mt19937 random(5);
  for (const int elementBytes : {1, 2, 4}) {
    SCOPED_TRACE("element bytes " + std::to_string(elementBytes));
    const std::uint32_t elements = area / static_cast<std::uint32_t>(elementBytes);
    std::vector<Frame> frames(40);
    for (Frame& frame : frames) {
      // Overlapping or not, ascending or not, values repeating the old ones now and then.
      for (int r = static_cast<int>(random() % 5); r > 0; --r) {
        const std::uint32_t index = random() % elements;
        const std::uint32_t count = 1 + random() % std::min<std::uint32_t>(9, elements - index);
        Bytes bytes(count * static_cast<std::uint32_t>(elementBytes));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 3);
        frame.push_back({index, bytes});
      }
    }
    for (const int step : {1, 3}) expectReplayMatchesDecoders(frames, elementBytes, step);
  }
}

}  // namespace
}  // namespace varnock::testing
