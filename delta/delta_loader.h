// Loading a delta file: its header blocks, the key frame (installed as
// process.currentFrame) and all ODLT payloads gathered into process.deltaStream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "delta/frame_image.h"
#include "resio/tviff.h"

namespace varnock {

// The format's sizes are signed 32-bit: no delta file is larger.
inline constexpr std::int64_t maxDeltaFileBytes = 0x7FFFFFFF;

// How a load treats the key frame's pixels; an inspection only steps over them.
struct LoadOptions {
  // Sees every chunk header before it is handled, when given.
  const ChunkHandler* observer = nullptr;
  KeyFramePixels keyFramePixels = KeyFramePixels::read;
};

// Opens process.runSettings.deltaPath and reads it whole. 1 when loaded; 0
// after a failure, which has always been reported to the user by then. A
// file that cannot seek (a pipe, a FIFO) is first read into memory, up to
// the format's limit.
int loadDeltaFile(const LoadOptions& options = {});

// The same from a stream open for binary reading at its first byte, which
// stays open. The stream must be able to seek.
int loadDeltaStream(std::FILE* file, const LoadOptions& options = {});

// A delta file open for a load: seekable, at its first byte. What cannot
// seek is read into memory first, so that a pipe loads like a file.
class DeltaInput {
 public:
  DeltaInput() = default;
  DeltaInput(const DeltaInput&) = delete;
  DeltaInput& operator=(const DeltaInput&) = delete;
  ~DeltaInput();

  // False after a reported failure ("Cannot open deltafile", "Deltafile too large").
  bool open(const std::string& path);
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
  std::vector<std::uint8_t> memory_;
};

// What one load has seen so far; handed to deltaChunkHandler.
struct DeltaLoad {
  KeyFramePixels keyFramePixels = KeyFramePixels::read;
  bool keyFrameRead = false;  // an OKEY chunk of this file made the frame and the buffer
  // A failure was shown to the user already; any other failed load gets
  // "Invalid deltafile", so that none is silent.
  bool failureReported = false;
};

// Walks the container at the stream's position with deltaChunkHandler.
// `observer`, when given, sees every chunk header before it is handled.
int readDeltaChunks(std::FILE* stream, DeltaLoad& load, const ChunkHandler* observer = nullptr);

// The ChunkHandler of delta files: 1 to go on, 0 to stop the walk.
int deltaChunkHandler(DeltaLoad& load, std::FILE* stream, ChunkHeader& header, IffContext& context);

}  // namespace varnock
