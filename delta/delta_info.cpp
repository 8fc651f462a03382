/*
 * Loads a delta file through the normal loader and condenses the result into a DeltaFileInfo. The
 * path variant opens the input and hands its stream to the stream variant, which records chunks
 * during the walk. That load fills the process-wide record, from which the summary is then taken.
 */
#include "delta/delta_info.h"

#include <algorithm>
#include <new>

#include "delta/delta_decoder.h"
#include "delta/delta_header.h"
#include "delta/delta_loader.h"
#include "delta/process_state.h"

namespace varnock {

void describeDeltaFile(const DeltaHeader& header, const FrameImage& key, const DeltaStream& stream,
                       DeltaFileInfo& info) {
  info.width = key.width();
  info.height = key.height();
  info.stride = key.stride;
  info.bitCount = key.bitCount();
  info.elementWidth = header.elementWidth();
  info.elementBytes = elementBytesFor(info.elementWidth);
  info.streamBytes = stream.size;
  std::int32_t frameStart = 0;
  info.frames = std::max<std::int64_t>(
      0, countCompleteFrames(stream, key.pixelAreaBytes(), info.elementBytes, frameStart));
  info.keyFrameComplete = key.complete;
  info.keyFrameMissingBytes = key.missingPixelBytes;
  // frameStart marks where the first incomplete frame begins: with 10 stream bytes and a last
  // frame cut off from byte 6, breakOffset is 6.
  const bool streamComplete = frameStart == stream.size;
  info.complete = streamComplete && key.complete;
  info.breakOffset = streamComplete ? -1 : frameStart;
}

bool inspectDeltaFile(DeltaFileInfo& info) {
  info = DeltaFileInfo{};
  DeltaInput input;
  return input.open(process.runSettings.deltaPath) && inspectDeltaStream(input.stream(), info);
}

// After a failed load, info may still list the chunks seen before it.
bool inspectDeltaStream(std::FILE* file, DeltaFileInfo& info) {
  info = DeltaFileInfo{};
  // A file of empty chunks holds one for every 8 bytes: the list can outgrow memory.
  const ChunkHandler observer = [&](std::FILE* stream, ChunkHeader& header, IffContext&) {
    try {
      // The 8-byte header is already consumed: a payload at 20 gives offset 12.
      info.chunks.push_back({header.id, std::ftell(stream) - 8, header.size});
    } catch (const std::bad_alloc&) {
      info.chunks = {};
      showError(Message::outOfMemory);
      // Zero marks the failure as reported, so no second message follows.
      return 0;
    }
    return 1;
  };
  const bool loaded =
      loadDeltaStream(file, {.observer = &observer, .keyFramePixels = KeyFramePixels::skip}) == 1;
  if (loaded)
    describeDeltaFile(process.deltaHeader, *process.currentFrame, process.deltaStream, info);
  // Must follow the description, which reads the frame.
  process.currentFrame.reset();
  return loaded;
}

}  // namespace varnock
