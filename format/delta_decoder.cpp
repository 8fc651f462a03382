#include "format/delta_decoder.h"

#include <algorithm>
#include <cstring>

#include "format/delta_header.h"
#include "format/frame_image.h"
#include "resio/byte_order.h"

namespace varnock {
namespace {

// The loops below take their runs inline: a call for each run costs a
// third of the time applying a frame takes.
[[gnu::always_inline]] inline RunStep readRun(const std::uint8_t* data, std::int32_t size,
                                              std::int32_t& position, int elementBytes,
                                              std::int64_t areaElements, std::int64_t& count,
                                              std::int64_t& index) {
  const std::int64_t left = std::int64_t{size} - position;
  if (left < 4) return RunStep::broken;
  count = static_cast<std::int32_t>(loadLittleEndian32(data + position));
  if (count == 0) {
    position += 4;
    return RunStep::frameEnd;
  }
  if (left < 8) return RunStep::broken;
  index = static_cast<std::int32_t>(loadLittleEndian32(data + position + 4));
  if (count < 0 || index < 0 || index + count > areaElements) return RunStep::broken;
  if (left - 8 < count * elementBytes) return RunStep::broken;
  position += 8;
  return RunStep::run;
}

}  // namespace

RunStep nextRun(const std::uint8_t* data, std::int32_t size, std::int32_t& position,
                int elementBytes, std::int64_t areaElements, std::int64_t& count,
                std::int64_t& index) {
  return readRun(data, size, position, elementBytes, areaElements, count, index);
}

namespace {

// Widens `box` by a run of `bytes` bytes from byte `first` of the area:
// one division a run, the second only for a run longer than two rows.
[[gnu::always_inline]] inline void widen(RunsBox& box, std::int64_t first, std::int64_t bytes,
                                         std::int64_t stride, std::int64_t width) {
  const std::int64_t firstRow = first / stride;
  const std::int64_t x0 = first - firstRow * stride;
  const std::int64_t end = x0 + bytes;  // past the run, from the start of its first row
  std::int64_t left = 0, right = width - 1, lastRow = firstRow;
  if (end <= stride) {
    left = x0;
    right = std::min(end - 1, width - 1);
    if (left > right) return;  // row padding only
  } else {
    lastRow = end <= 2 * stride ? firstRow + 1 : firstRow + (end - 1) / stride;
  }
  if (box.empty()) {
    box = {left, right, firstRow, lastRow};
    return;
  }
  box.left = std::min(box.left, left);
  box.right = std::max(box.right, right);
  box.firstRow = std::min(box.firstRow, firstRow);
  box.lastRow = std::max(box.lastRow, lastRow);
}

// Without a box to find, `box` is null and the branch on it folds away.
// The position, the span and the box live in locals while the runs go in:
// stored through their references, they would go to memory after every
// run, since the pixels written might be any of them.
template <int elementBytes, bool boxed>
FrameStep applyFrameRuns(std::uint8_t* pixels, std::size_t areaBytes, DeltaStream& stream,
                         WrittenSpan& written, std::int64_t stride = 0, std::int64_t width = 0,
                         RunsBox* box = nullptr) {
  const auto areaElements = static_cast<std::int64_t>(areaBytes / elementBytes);
  const std::uint8_t* const data = stream.bytes();
  const std::int32_t size = stream.size;
  std::int32_t position = stream.position;
  WrittenSpan span{areaBytes, 0};
  RunsBox found;
  for (;;) {
    std::int64_t count = 0;
    std::int64_t index = 0;
    const RunStep step = readRun(data, size, position, elementBytes, areaElements, count, index);
    if (step != RunStep::run) {
      stream.position = position;
      written = span;
      if constexpr (boxed) *box = found;
      return step == RunStep::frameEnd ? FrameStep::ended : FrameStep::broken;
    }
    // Element values go in byte for byte, in stream order.
    const auto first = static_cast<std::size_t>(index * elementBytes);
    const auto bytes = static_cast<std::size_t>(count * elementBytes);
    std::memcpy(pixels + first, data + position, bytes);
    span.first = std::min(span.first, first);
    span.end = std::max(span.end, first + bytes);
    if constexpr (boxed)
      widen(found, static_cast<std::int64_t>(first), static_cast<std::int64_t>(bytes), stride,
            width);
    position += static_cast<std::int32_t>(bytes);
  }
}

}  // namespace

FrameStep applyNextFrame(std::uint8_t* pixels, std::size_t areaBytes, int elementBytes,
                         DeltaStream& stream, WrittenSpan& written) {
  switch (elementBytes) {
    case 1:
      return applyFrameRuns<1, false>(pixels, areaBytes, stream, written);
    case 2:
      return applyFrameRuns<2, false>(pixels, areaBytes, stream, written);
    default:
      return applyFrameRuns<4, false>(pixels, areaBytes, stream, written);
  }
}

FrameStep applyNextFrame(std::uint8_t* pixels, std::size_t areaBytes, int elementBytes,
                         DeltaStream& stream, WrittenSpan& written, std::int64_t stride,
                         std::int64_t width, RunsBox& box) {
  box = {};
  switch (elementBytes) {
    case 1:
      return applyFrameRuns<1, true>(pixels, areaBytes, stream, written, stride, width, &box);
    case 2:
      return applyFrameRuns<2, true>(pixels, areaBytes, stream, written, stride, width, &box);
    default:
      return applyFrameRuns<4, true>(pixels, areaBytes, stream, written, stride, width, &box);
  }
}

bool skipFrame(const std::uint8_t* data, std::int32_t size, std::int32_t& position,
               int elementBytes, std::int64_t areaElements) {
  for (;;) {
    std::int64_t count = 0;
    std::int64_t index = 0;
    switch (readRun(data, size, position, elementBytes, areaElements, count, index)) {
      case RunStep::frameEnd:
        return true;
      case RunStep::broken:
        return false;
      case RunStep::run:
        position += static_cast<std::int32_t>(count * elementBytes);
        break;
    }
  }
}

void applyDecodedFrames(const std::uint8_t* data, std::int32_t from, std::int32_t to,
                        int elementBytes, std::uint8_t* pixels, std::int64_t areaElements) {
  for (std::int32_t position = from; position < to;) {
    std::int64_t count = 0;
    std::int64_t index = 0;
    switch (readRun(data, to, position, elementBytes, areaElements, count, index)) {
      case RunStep::frameEnd:
        break;
      case RunStep::broken:
        return;
      case RunStep::run:
        std::memcpy(pixels + index * elementBytes, data + position,
                    static_cast<std::size_t>(count * elementBytes));
        position += static_cast<std::int32_t>(count * elementBytes);
        break;
    }
  }
}

std::int64_t countCompleteFrames(const DeltaStream& stream, std::size_t areaBytes, int elementBytes,
                                 std::int32_t& frameStart) {
  frameStart = 0;
  if (elementBytes == 0) return -1;
  const auto areaElements = static_cast<std::int64_t>(areaBytes / elementBytes);
  std::int64_t frames = 0;
  for (std::int32_t position = 0; position < stream.size; frameStart = position, ++frames)
    if (!skipFrame(stream.bytes(), stream.size, position, elementBytes, areaElements)) break;
  return frames;
}

}  // namespace varnock
