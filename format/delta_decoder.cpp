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

template <int elementBytes>
FrameStep applyFrameRuns(std::uint8_t* pixels, std::size_t areaBytes, DeltaStream& stream,
                         WrittenSpan& written) {
  const auto areaElements = static_cast<std::int64_t>(areaBytes / elementBytes);
  written = {areaBytes, 0};
  for (;;) {
    std::int64_t count = 0;
    std::int64_t index = 0;
    switch (readRun(stream.data.get(), stream.size, stream.position, elementBytes, areaElements,
                    count, index)) {
      case RunStep::frameEnd:
        return FrameStep::ended;
      case RunStep::broken:
        return FrameStep::broken;
      case RunStep::run: {
        // Element values go in byte for byte, in stream order.
        const auto first = static_cast<std::size_t>(index * elementBytes);
        const auto bytes = static_cast<std::size_t>(count * elementBytes);
        std::memcpy(pixels + first, stream.data.get() + stream.position, bytes);
        written.first = std::min(written.first, first);
        written.end = std::max(written.end, first + bytes);
        stream.position += static_cast<std::int32_t>(count * elementBytes);
        break;
      }
    }
  }
}

}  // namespace

FrameStep applyNextFrame(std::uint8_t* pixels, std::size_t areaBytes, int elementBytes,
                         DeltaStream& stream, WrittenSpan& written) {
  switch (elementBytes) {
    case 1:
      return applyFrameRuns<1>(pixels, areaBytes, stream, written);
    case 2:
      return applyFrameRuns<2>(pixels, areaBytes, stream, written);
    default:
      return applyFrameRuns<4>(pixels, areaBytes, stream, written);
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
    if (!skipFrame(stream.data.get(), stream.size, position, elementBytes, areaElements)) break;
  return frames;
}

}  // namespace varnock
