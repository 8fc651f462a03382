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

int endOfStream() {
  process.conversionActive = 0;
  return streamEnded;
}

// The format applies the runs; where the frame goes at its end is the run's.
template <int elementBytes>
int decodeFrame() {
  FrameImage& frame = *process.currentFrame;
  switch (applyNextFrame(frame.pixels, frame.pixelAreaBytes(), elementBytes, process.deltaStream,
                         process.frameWrites)) {
    case FrameStep::ended:
      return writeFrame();
    case FrameStep::broken:
      break;
  }
  return endOfStream();
}

}  // namespace

std::uint32_t readStream32() {
  if (remainingBytes() < 4) {
    endOfStream();
    return 0xFFFFFFFEu;
  }
  const std::uint32_t value = loadLittleEndian32(streamCursor());
  process.deltaStream.position += 4;
  return value;
}

std::uint16_t readStream16() {
  if (remainingBytes() < 2) {
    endOfStream();
    return 0xFFFE;
  }
  std::uint16_t value;
  std::memcpy(&value, streamCursor(), 2);  // one 16-bit unit, stored back as read
  process.deltaStream.position += 2;
  return value;
}

std::uint8_t readStream8() {
  if (remainingBytes() < 1) {
    endOfStream();
    return 0;
  }
  const std::uint8_t value = *streamCursor();
  process.deltaStream.position += 1;
  return value;
}

int decodeFrame8() { return decodeFrame<1>(); }
int decodeFrame16() { return decodeFrame<2>(); }
int decodeFrame32() { return decodeFrame<4>(); }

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

std::int64_t countCompleteFrames(std::int32_t& frameStart) {
  frameStart = 0;
  if (!process.currentFrame) return -1;
  return countCompleteFrames(process.deltaStream, process.currentFrame->pixelAreaBytes(),
                             elementBytesFor(process.deltaHeader.elementWidth()), frameStart);
}

}  // namespace varnock
