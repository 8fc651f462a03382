/*
 * Loads a delta file without its key frame's pixel rows and sums up what it holds. While the
 * loader walks the container into local targets, an observer lists the chunk headers. The other
 * facts are worked out from those targets only once the load has succeeded.
 */
#include "format/delta_info.h"

#include <algorithm>
#include <new>

#include "format/delta_decoder.h"
#include "format/delta_header.h"
#include "format/delta_loader.h"
#include "format/frame_image.h"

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
  // With 100 stream bytes and a last whole frame ending at 80, frameStart is 80, so breakOffset
  // becomes 80.
  const bool streamComplete = frameStart == stream.size;
  info.cut = stream.cut;
  // A container cut at a chunk boundary can still leave whole frames, so the cut is tested too.
  info.complete = streamComplete && key.complete && !stream.cut.cutShort();
  info.breakOffset = streamComplete ? -1 : frameStart;
  info.palette = rgbPalette(key);
}

bool inspectDeltaStream(std::FILE* file, DeltaFileInfo& info, std::int64_t maxPictureBytes,
                        const MessageSink& report, bool salvage) {
  info = DeltaFileInfo{};
  DeltaHeader header;
  VersionBlock version;
  std::unique_ptr<FrameImage> key;
  DeltaStream stream;
  DeltaLoad load{.into = {&header, &version, &key, &stream},
                 .maxPictureBytes = maxPictureBytes,
                 .report = report,
                 .keyFramePixels = KeyFramePixels::skip,
                 .salvage = salvage};
  // A file of empty chunks holds one for every 8 bytes: the list can outgrow memory.
  const ChunkHandler observer = [&](std::FILE* chunks, ChunkHeader& chunk, IffContext&) {
    try {
      // The 8-byte chunk header has just been read, hence the step back.
      info.chunks.push_back({chunk.id, std::ftell(chunks) - 8, chunk.size});
    } catch (const std::bad_alloc&) {
      info.chunks = {};
      report(Message::outOfMemory, {});
      // Returning 0 makes readDeltaChunks mark the failure as reported, so no second message
      // follows.
      return 0;
    }
    return 1;
  };
  const bool loaded = loadDeltaStreamInto(file, load, &observer) == 1;
  // A successful load implies keyFrameRead, so key is not null here.
  if (loaded) describeDeltaFile(header, *key, stream, info);
  return loaded;
}

}  // namespace varnock
