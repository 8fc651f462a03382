// Loading a delta file: its header blocks, the key frame (installed as
// process.currentFrame) and all ODLT payloads gathered into process.deltaStream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "delta/delta_header.h"
#include "delta/delta_stream.h"
#include "delta/frame_image.h"
#include "delta/frame_sink.h"
#include "resio/tviff.h"

namespace varnock {

struct DeltaLoad;

// The format's sizes are signed 32-bit: no delta file is larger.
inline constexpr std::int64_t maxDeltaFileBytes = 0x7FFFFFFF;

// How a load treats the key frame's pixels; an inspection only steps over them.
struct LoadOptions {
  // Sees every chunk header before it is handled, when given; 0 from it
  // ends the load as a failure that it has reported itself.
  const ChunkHandler* observer = nullptr;
  KeyFramePixels keyFramePixels = KeyFramePixels::read;
};

// What loadDeltaFile gives when the read of a pipe was stopped (see
// setReadStopDescriptor): nothing was shown, and the run ends as stopped.
inline constexpr int loadStopped = -1;

// Opens process.runSettings.deltaPath and reads it whole. 1 when loaded; 0
// after a failure, which has always been reported to the user by then;
// loadStopped. A file that cannot seek (a pipe, a FIFO) is first read into
// memory, as far as its container header says it goes.
int loadDeltaFile(const LoadOptions& options = {});

// A descriptor that turns readable once the front end is asked to stop (the
// command line's stop signals write to it). A read of a pipe waits for it as
// well as for the data, and gives up as soon as it is readable: data that
// may never come is not waited for (a FIFO is then opened without waiting
// for its writer, which the read waits for instead). -1, the default and
// the dialogs' way, reads until the data ends.
void setReadStopDescriptor(int descriptor);

// The same from a stream open for binary reading at its first byte, which
// stays open. The stream must be able to seek.
int loadDeltaStream(std::FILE* file, const LoadOptions& options = {});

// The same into `load`'s targets, with its limit and reporting: touches no
// process-wide state.
int loadDeltaStreamInto(std::FILE* file, DeltaLoad& load, const ChunkHandler* observer = nullptr);

// A delta file open for a load: seekable, at its first byte. What cannot
// seek is read into memory first, so that a pipe loads like a file.
class DeltaInput {
 public:
  DeltaInput() = default;
  DeltaInput(const DeltaInput&) = delete;
  DeltaInput& operator=(const DeltaInput&) = delete;
  ~DeltaInput();

  // False after a reported failure ("Cannot open deltafile", "Invalid
  // deltafile", "Out of memory", ...) or a stop.
  bool open(const std::string& path);
  std::FILE* stream() const { return stream_; }
  // The read of a pipe was given up for a stop; nothing was shown.
  bool stopped() const { return stopped_; }

 private:
  bool readWhole(std::FILE* file);

  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::FILE* stream_ = nullptr;
  std::unique_ptr<std::uint8_t, FreeBytes> memory_;
  std::size_t memoryBytes_ = 0;
  bool stopped_ = false;
};

// Where a load puts what it reads: the process-wide record's fields for the
// run, a file's own for the library.
struct DeltaTargets {
  DeltaHeader* header = nullptr;
  VersionBlock* version = nullptr;
  std::unique_ptr<FrameImage>* frame = nullptr;
  DeltaStream* stream = nullptr;
  WrittenSpan* frameWrites = nullptr;  // may be none
};

// What one load has seen so far; handed to deltaChunkHandler. By default it
// loads into `process`, reporting with showError under its picture limit.
struct DeltaLoad {
  DeltaLoad();
  DeltaTargets into;
  std::int64_t maxPictureBytes = 0;
  MessageSink report;
  KeyFramePixels keyFramePixels = KeyFramePixels::read;
  bool keyFrameRead = false;  // an OKEY chunk of this file made the frame and the buffer
  // A failure was shown to the user already; any other failed load gets
  // "Invalid deltafile", so that none is silent.
  bool failureReported = false;
};

// Walks the container at the stream's position with deltaChunkHandler.
// `observer`, when given, sees every chunk header before it is handled, as
// in LoadOptions.
int readDeltaChunks(std::FILE* stream, DeltaLoad& load, const ChunkHandler* observer = nullptr);

// The ChunkHandler of delta files: 1 to go on, 0 to stop the walk.
int deltaChunkHandler(DeltaLoad& load, std::FILE* stream, ChunkHeader& header, IffContext& context);

}  // namespace varnock
