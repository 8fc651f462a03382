// A delta file read as it is needed, from any ByteSource: the container's
// header and the key frame on opening, then the delta data up to the frame
// asked for, through a window that holds one frame's bytes (all of the
// delta data read, for a source that cannot seek). Counting the frames is
// a walk of its own. Memory is the key frame, the current picture, the
// window and the kept pictures, whatever the file's length.
//
// It reads as the run's loader does, with these differences, which only
// files that no encoder writes show: nothing past the container's declared
// end is read (a chunk running past it is cut there); the stream ends at a
// second key frame, and a header chunk after the key frame is stepped over
// as the loader steps over it but not used (each with a warning).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/byte_source.h"
#include "format/delta_decoder.h"
#include "format/delta_header.h"
#include "format/delta_info.h"
#include "format/delta_stream.h"
#include "format/frame_image.h"
#include "resio/tviff.h"
#include "ui/messages.h"

namespace varnock {

// What a read came to; the library's C statuses have the same numbers.
enum class ReadStatus {
  ok = 0,
  invalidArgument,
  cannotOpen,
  notDeltaFile,
  invalidData,
  readError,
  cutShort,
  tooLarge,
  outOfMemory,
  bufferTooSmall,
  noSuchFrame,
  callbackFailed,
  unsupported,
};

struct ReadProblem {
  ReadStatus status = ReadStatus::ok;
  std::optional<Message> message;  // the programs' message behind it
  std::string reason;
  explicit operator bool() const { return status != ReadStatus::ok; }
};

struct ReaderLimits {
  bool salvage = false;
  std::int64_t maxPictureBytes = defaultPictureLimit;
  std::int64_t maxAmplification = 0;  // none
  std::int64_t maxFileBytes = (std::int64_t{1} << 31) + 8;
  std::int64_t maxStreamBytes = 0x7FFFFFFF;
  std::int64_t maxChunks = std::int64_t{1} << 20;
  std::int64_t maxKeptBytes = std::int64_t{64} << 20;
};

// The first so many chunk headers are listed; all are counted.
inline constexpr std::size_t listedChunks = 4096;

// What the reader knows of the container and the stream so far.
struct StreamFacts {
  std::int64_t declaredBytes = 0;
  std::int64_t heldBytes = -1;  // -1 until known
  bool counted = false;         // the fields below are known
  std::int64_t frames = -1;
  std::int64_t streamBytes = -1;
  bool complete = false;
  std::int64_t breakOffset = -1;
  bool salvaged = false;
  std::int64_t chunks = 0;
};

// A picture where the reader holds it: the pixel area in stored row order
// (bottom row first), and the box its frame's runs wrote.
struct ReaderPicture {
  std::int64_t number = 0;
  const std::uint8_t* pixels = nullptr;
  RunsBox box;
};

class DeltaReader {
 public:
  DeltaReader(std::unique_ptr<ByteSource> source, const ReaderLimits& limits,
              KeyFramePixels keyFramePixels = KeyFramePixels::read);
  ~DeltaReader();
  DeltaReader(const DeltaReader&) = delete;
  DeltaReader& operator=(const DeltaReader&) = delete;

  // Reads the container's header and the key frame; false with `problem`.
  bool open(ReadProblem& problem);

  const FrameImage& keyFrame() const { return *key_; }
  const DeltaHeader& header() const { return header_; }
  int elementBytes() const { return elementBytes_; }
  const StreamFacts& facts() const { return facts_; }
  const std::vector<ReadProblem>& warnings() const { return warnings_; }
  const std::vector<ChunkRecord>& chunks() const { return chunks_; }

  // Walks the rest of the container, keeping the reader's place. False
  // with `problem` for a failure on the way (data cut short without
  // salvage among them); what was counted before it stays in facts().
  bool count(ReadProblem& problem);

  // Picture `number`, 0 being the key frame. False with noSuchFrame past
  // the last complete frame, or another problem.
  bool picture(std::int64_t number, ReaderPicture& picture, ReadProblem& problem);

  struct Place;
  struct Kept;

 private:
  enum class Step { frame, none, failed };
  bool readHeader(ReadProblem& problem);
  bool readUpToKeyFrame(ReadProblem& problem);
  int nextChunk(ChunkHeader& chunk, ReadProblem& problem);
  bool pull(std::size_t need, ReadProblem& problem);
  std::size_t pullBytes(std::uint8_t* into, std::size_t wanted);
  void nextPayload();
  bool lend(std::size_t need);
  void snapshot(Kept& kept) const;
  Step advance(bool apply, RunsBox* box, ReadProblem& problem);
  Step applyKnownFrame(RunsBox* box, ReadProblem& problem);
  bool grow(std::size_t bytes, ReadProblem& problem);
  void compact();
  void restore(const Kept& kept);
  void keep();
  void endStream();
  void warn(ReadStatus status, std::optional<Message> message, std::string reason);
  void warnOnce(ReadStatus status, const std::string& reason,
                std::optional<Message> message = std::nullopt);
  void cutAt(std::int64_t chunkOffset, std::int64_t declared, std::int64_t held);
  std::int64_t pictureLimit();
  bool sourceProblem(ReadProblem& problem, const char* what);

  std::unique_ptr<ByteSource> source_;
  SourceReader reader_;
  ReaderLimits limits_;
  KeyFramePixels keyFramePixels_;
  DeltaHeader header_{};
  VersionBlock version_{};
  std::unique_ptr<FrameImage> key_;
  int elementBytes_ = 0;
  std::size_t areaBytes_ = 0;
  StreamFacts facts_;
  std::vector<ReadProblem> warnings_;
  std::vector<ChunkRecord> chunks_;
  std::int64_t lastListed_ = -1;
  bool dataEnded_ = false;
  std::string
      lastCut_;  // the words of the last cut found  // a chunk header was cut short by the end of
                 // the data  // offset of the last chunk counted, so a second walk adds none

  std::unique_ptr<Place> place_;
  std::unique_ptr<Place> start_;        // just after the key frame
  std::optional<ReadProblem> pending_;  // what stopped the data, told once a read needs more
  DeltaStream window_;
  std::int64_t windowBase_ = 0;  // stream offset of the window's first byte
  std::int64_t wholeUpTo_ = 0;   // the stream up to here is whole frames
  // The window's last bytes so many bytes were taken in one piece of the
  // payload being read, ending where the source stands.
  std::int64_t copiedRun_ = 0;
  bool spool_ = false;  // a source that cannot seek: the window keeps everything

  std::vector<std::uint8_t> current_;
  std::int64_t number_ = -1;  // the picture `current_` holds; -1 none
  RunsBox box_;
  std::vector<Kept> kept_;
  std::int64_t keptBytes_ = 0;
  std::int64_t keepEvery_ = 8;
  bool keeping_ = false;  // set by the first step back
};

}  // namespace varnock
