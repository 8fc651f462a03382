#include "delta/delta_loader.h"

#include <cstring>
#include <limits>
#include <new>

#include "delta/frame_image.h"
#include "delta/process_state.h"

namespace varnock {
namespace {

// Makes the delta buffer for what follows the key frame in the file. The
// ODLT payloads after the key frame are read from that part, so together
// they always fit.
int createDeltaBuffer(std::FILE* stream) {
  const long here = std::ftell(stream);
  (void)std::fseek(stream, 0, SEEK_END);
  const long end = std::ftell(stream);
  (void)std::fseek(stream, here, SEEK_SET);
  const long capacity = here >= 0 && end > here ? end - here : 0;

  DeltaStream& deltaStream = process.deltaStream;
  deltaStream.data.reset();
  deltaStream.capacity = 0;
  if (capacity > std::numeric_limits<std::int32_t>::max()) {
    showError("Out of memory");
    return 0;
  }
  deltaStream.data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]);
  if (!deltaStream.data) {
    showError("Out of memory");
    return 0;
  }
  deltaStream.capacity = static_cast<std::int32_t>(capacity);
  deltaStream.size = 0;
  deltaStream.position = 0;
  return 1;
}

int appendDeltaPayload(std::FILE* stream, const ChunkHeader& header) {
  DeltaStream& deltaStream = process.deltaStream;
  // More than the room left cannot be in the file: it is cut short.
  const bool fits = header.size <= deltaStream.capacity - deltaStream.size;
  const auto wanted = static_cast<std::size_t>(header.size);
  if (!fits || (wanted != 0 && std::fread(deltaStream.data.get() + deltaStream.size, 1, wanted,
                                          stream) != wanted)) {
    showError("Deltafile read error");
    deltaStream.data.reset();
    deltaStream.capacity = 0;
    return 0;
  }
  deltaStream.size += header.size;
  return 1;
}

}  // namespace

int deltaChunkHandler(DeltaLoad& load, std::FILE* stream, ChunkHeader& header,
                      IffContext& context) {
  if (hasId(header, "OHDR")) {
    auto& bytes = process.deltaHeader.bytes;
    return std::fread(bytes.data(), bytes.size(), 1, stream) == 1 ? 1 : 0;
  }
  if (hasId(header, "OVRS")) {
    auto& bytes = process.versionBlock.bytes;
    return std::fread(bytes.data(), bytes.size(), 1, stream) == 1 ? 1 : 0;
  }
  if (hasId(header, "OKEY")) {
    process.currentFrame.reset();
    process.currentFrame = readKeyFrame(stream);
    if (!process.currentFrame) return 0;
    if (!createDeltaBuffer(stream)) return 0;
    load.keyFrameRead = true;
    return 1;
  }
  if (hasId(header, "ODLT")) {
    // Delta data before the key frame has no buffer of this file to go to.
    if (!load.keyFrameRead) return 0;
    return appendDeltaPayload(stream, header);
  }
  return skipChunk(header, stream, context);
}

int readDeltaChunks(std::FILE* stream, DeltaLoad& load, const ChunkHandler* observer) {
  IffContext context{};
  return walkIff(
      stream,
      [&](std::FILE* s, ChunkHeader& header, IffContext& c) {
        if (observer) (*observer)(s, header, c);
        return deltaChunkHandler(load, s, header, c);
      },
      context);
}

int loadDeltaStream(std::FILE* file, const ChunkHandler* observer) {
  char magic[4];
  if (std::fread(magic, 1, 4, file) != 4) {
    showError("Error reading deltafile");
    return 0;
  }
  std::rewind(file);
  if (std::memcmp(magic, "FORM", 4) != 0) {
    showError("Invalid deltafile");
    return 0;
  }
  const int errorsBefore = process.errorsShown;
  DeltaLoad load;
  const int walked = readDeltaChunks(file, load, observer);
  // A run needs a key frame and its buffer; and a failed load is never
  // silent, whatever part of the walk gave up without a word.
  const bool loaded = walked == 1 && load.keyFrameRead;
  if (!loaded && process.errorsShown == errorsBefore) showError("Invalid deltafile");
  return loaded ? 1 : 0;
}

int loadDeltaFile(const ChunkHandler* observer) {
  std::FILE* file = std::fopen(process.runSettings.deltaPath.c_str(), "rb");
  if (!file) {
    showError("Cannot open deltafile");
    return 0;
  }
  const int loaded = loadDeltaStream(file, observer);
  std::fclose(file);
  return loaded;
}

}  // namespace varnock
