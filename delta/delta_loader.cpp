#include "delta/delta_loader.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "delta/frame_image.h"
#include "delta/process_state.h"

namespace varnock {
namespace {

constexpr const char* deltaFileTooLargeReason = "the format holds at most 2 GiB";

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
  if (capacity > maxDeltaFileBytes) {
    showError("Deltafile too large", BoxStyle::error, deltaFileTooLargeReason);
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
    process.currentFrame = readKeyFrame(stream, load.keyFramePixels);
    if (!process.currentFrame) return 0;
    // All of the key frame is new to whoever takes the frames.
    process.frameWrites = {0, process.currentFrame->pixelAreaBytes()};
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

int loadDeltaStream(std::FILE* file, const LoadOptions& options) {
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
  load.keyFramePixels = options.keyFramePixels;
  const int walked = readDeltaChunks(file, load, options.observer);
  // A run needs a key frame and its buffer; and a failed load is never
  // silent, whatever part of the walk gave up without a word.
  const bool loaded = walked == 1 && load.keyFrameRead;
  if (!loaded && process.errorsShown == errorsBefore) showError("Invalid deltafile");
  return loaded ? 1 : 0;
}

DeltaInput::~DeltaInput() {
  if (stream_) std::fclose(stream_);
}

bool DeltaInput::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    showSystemError("Cannot open deltafile", errno);
    return false;
  }
  if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= 0) {
    std::rewind(file);
    stream_ = file;
    return true;
  }
#ifdef _WIN32
  stream_ = file;  // loads as far as it can seek
  return true;
#else
  // A pipe or FIFO: read it whole, bounded by what the format can hold.
  std::clearerr(file);
  constexpr std::size_t chunk = std::size_t{1} << 20;
  for (;;) {
    const std::size_t filled = memory_.size();
    if (filled > static_cast<std::size_t>(maxDeltaFileBytes)) {
      std::fclose(file);
      memory_ = {};
      showError("Deltafile too large", BoxStyle::error, deltaFileTooLargeReason);
      return false;
    }
    memory_.resize(filled + chunk);
    const std::size_t got = std::fread(memory_.data() + filled, 1, chunk, file);
    memory_.resize(filled + got);
    if (got < chunk) break;
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    showSystemError("Error reading deltafile", error);
    return false;
  }
  // fmemopen refuses an empty buffer; an empty input is 4 bytes short all the same.
  if (memory_.empty()) memory_.push_back(0);
  stream_ = fmemopen(memory_.data(), memory_.size(), "rb");
  if (!stream_) {
    showSystemError("Cannot open deltafile", errno);
    return false;
  }
  if (memory_.size() == 1) (void)std::fseek(stream_, 1, SEEK_SET);
  return true;
#endif
}

int loadDeltaFile(const LoadOptions& options) {
  DeltaInput input;
  if (!input.open(process.runSettings.deltaPath)) return 0;
  return loadDeltaStream(input.stream(), options);
}

}  // namespace varnock
