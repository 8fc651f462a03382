/*
 * Steps a run through its delta stream one frame at a time: runs are applied to the current frame
 * in place, and the finished frame goes to writeFrame, whose result becomes the decoder's. Running
 * short of data, in a frame or in a single typed read, ends in endOfStream, which clears
 * conversionActive. The parameterless forms work on `process`, the others on the run they are
 * given.
 */
#include "run/run_decoders.h"

#include <cstring>

#include "format/delta_decoder.h"
#include "format/delta_header.h"
#include "resio/byte_order.h"
#include "run/frame_output.h"
#include "run/process_state.h"

namespace varnock {
namespace {

std::int32_t remainingBytes() { return process.deltaStream.size - process.deltaStream.position; }

const std::uint8_t* streamCursor() {
  return process.deltaStream.data.get() + process.deltaStream.position;
}

int endOfStream(RunState& run) {
  run.conversionActive = 0;
  return streamEnded;
}

// The format applies the runs; where the frame goes at its end is the run's.
template <int elementBytes>
int decodeFrame(RunState& run) {
  FrameImage& frame = *run.currentFrame;
  switch (applyNextFrame(frame.pixels, frame.pixelAreaBytes(), elementBytes, run.deltaStream,
                         run.frameWrites)) {
    case FrameStep::ended:
      return writeFrame(run);
    case FrameStep::broken:
      break;
  }
  return endOfStream(run);
}

}  // namespace

std::uint32_t readStream32() {
  // With size 10 and position 7, 3 bytes remain: this read fails and position stays 7, while
  // readStream16 would still succeed and move to 9.
  if (remainingBytes() < 4) {
    endOfStream(process);
    return 0xFFFFFFFEu;
  }
  const std::uint32_t value = loadLittleEndian32(streamCursor());
  process.deltaStream.position += 4;
  return value;
}

std::uint16_t readStream16() {
  if (remainingBytes() < 2) {
    endOfStream(process);
    return 0xFFFE;
  }
  std::uint16_t value;
  std::memcpy(&value, streamCursor(), 2);  // one 16-bit unit, stored back as read
  process.deltaStream.position += 2;
  return value;
}

std::uint8_t readStream8() {
  if (remainingBytes() < 1) {
    endOfStream(process);
    // Zero is also a byte the stream may hold, so the value alone does not tell a failed read from
    // a real one.
    return 0;
  }
  const std::uint8_t value = *streamCursor();
  process.deltaStream.position += 1;
  return value;
}

int decodeFrame8() { return decodeFrame<1>(process); }
int decodeFrame16() { return decodeFrame<2>(process); }
int decodeFrame32() { return decodeFrame<4>(process); }

// The width is an exponent: 0, 1 and 2 select elements of 1, 2 and 4 bytes. Callers must check for
// null before calling the result.
RunDecoder runDecoderFor(std::int32_t elementWidth) {
  switch (elementWidth) {
    case 0:
      return decodeFrame<1>;
    case 1:
      return decodeFrame<2>;
    case 2:
      return decodeFrame<4>;
    default:
      return nullptr;
  }
}

FrameDecoder decoderFor(std::int32_t elementWidth) {
  switch (elementWidth) {
    case 0:
      return decodeFrame8;
    case 1:
      return decodeFrame16;
    case 2:
      return decodeFrame32;
    default:
      return nullptr;
  }
}

std::int64_t countCompleteFrames(const RunState& run, std::int32_t& frameStart) {
  frameStart = 0;
  if (!run.currentFrame) return -1;
  return countCompleteFrames(run.deltaStream, run.currentFrame->pixelAreaBytes(),
                             elementBytesFor(run.deltaHeader.elementWidth()), frameStart);
}

std::int64_t countCompleteFrames(std::int32_t& frameStart) {
  return countCompleteFrames(process, frameStart);
}

}  // namespace varnock
