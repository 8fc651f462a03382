// Loading a delta file: its header blocks, the key frame and all ODLT
// payloads gathered into one stream, into the targets a caller gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "format/delta_header.h"
#include "format/delta_stream.h"
#include "format/frame_image.h"
#include "format/written_span.h"
#include "resio/tviff.h"

namespace varnock {

struct DeltaLoad;

// The format's sizes are signed 32-bit: no delta file is larger.
inline constexpr std::int64_t maxDeltaFileBytes = 0x7FFFFFFF;

// A descriptor that turns readable once the front end is asked to stop (the
// command line's stop signals write to it). A read of a pipe waits for it as
// well as for the data, and gives up as soon as it is readable: data that
// may never come is not waited for (a FIFO is then opened without waiting
// for its writer, which the read waits for instead). -1, the default and
// the dialogs' way, reads until the data ends.
void setReadStopDescriptor(int descriptor);

// Loads a stream open for binary reading at its first byte, which stays
// open and must be able to seek, into `load`'s targets, with its limit and
// reporting. 1 when loaded; 0 after a failure, always reported by then.
// `observer`, when given, sees every chunk header before it is handled; 0
// from it ends the load as a failure that it has reported itself. A load
// sets the stream's `cut` to how far the data reached: a container cut
// short at a chunk boundary, or inside a chunk header, loads all the same.
int loadDeltaStreamInto(std::FILE* file, DeltaLoad& load, const ChunkHandler* observer = nullptr);

// A delta file open for a load: seekable, at its first byte. What cannot
// seek is read into memory first, so that a pipe loads like a file.
class DeltaInput {
 public:
  explicit DeltaInput(MessageSink report) : report_(std::move(report)) {}
  DeltaInput(const DeltaInput&) = delete;
  DeltaInput& operator=(const DeltaInput&) = delete;
  ~DeltaInput();

  // False after a reported failure ("Cannot open deltafile", "Invalid
  // deltafile", "Out of memory", ...) or a stop. With `regularFileOnly`,
  // the file is opened without blocking and anything but a regular file
  // (a FIFO, a device) is "Cannot open deltafile": "not a regular file",
  // told by fstat on the descriptor opened, never by a look at the name.
  bool open(const std::string& path, bool regularFileOnly = false);
  std::FILE* stream() const { return stream_; }
  // The read of a pipe was given up for a stop; nothing was shown.
  bool stopped() const { return stopped_; }

 private:
  bool readWhole(std::FILE* file);

  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  MessageSink report_;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<std::uint8_t, FreeBytes> memory_;
  std::size_t memoryBytes_ = 0;
  bool stopped_ = false;
};

// Where a load puts what it reads: the process-wide record's fields for the
// run (run/run_load.h), a file's own for the library.
struct DeltaTargets {
  DeltaHeader* header = nullptr;
  VersionBlock* version = nullptr;
  std::unique_ptr<FrameImage>* frame = nullptr;
  DeltaStream* stream = nullptr;
  WrittenSpan* frameWrites = nullptr;  // may be none
};

// What one load has seen so far; handed to deltaChunkHandler. Every target
// but frameWrites must be given, and `report`.
struct DeltaLoad {
  DeltaTargets into;
  std::int64_t maxPictureBytes = 0;
  MessageSink report;
  KeyFramePixels keyFramePixels = KeyFramePixels::read;
  bool keyFrameRead = false;  // an OKEY chunk of this file made the frame and the buffer
  // A failure was shown to the user already; any other failed load gets
  // "Invalid deltafile", so that none is silent.
  bool failureReported = false;
  // An ODLT chunk cut short by the end of the data ends the stream there,
  // its bytes kept, and the load succeeds (into.stream->cut says what was
  // lost); without it, "Deltafile read error" and nothing is loaded. The
  // dialogs never salvage.
  bool salvage = false;
  bool stoppedAtCut = false;  // the walk ended at such a chunk
};

// What a load found missing, in words, as the reason of
// Message::deltaFileCutShort: "the ODLT chunk at offset 6350 declares 9688
// bytes, the file holds 9687 of them; the container declares 16046 bytes,
// the file holds 16045". Each part only when it was cut.
std::string deltaCutReason(const DeltaCut& cut);

// Walks the container at the stream's position with deltaChunkHandler.
// `observer` as for loadDeltaStreamInto.
int readDeltaChunks(std::FILE* stream, DeltaLoad& load, const ChunkHandler* observer = nullptr);

// The ChunkHandler of delta files: 1 to go on, 0 to stop the walk.
int deltaChunkHandler(DeltaLoad& load, std::FILE* stream, ChunkHeader& header, IffContext& context);

}  // namespace varnock
