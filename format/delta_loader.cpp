#include "format/delta_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "format/frame_image.h"
#include "resio/byte_order.h"
#include "resio/regular_file.h"

namespace varnock {
namespace {

constexpr const char* deltaFileTooLargeReason = "the format holds at most 2 GiB";

// Each of the steps below reports its own failure and returns 0.

// Makes the delta buffer for what follows the key frame in the file. The
// ODLT payloads after the key frame are read from that part, so together
// they always fit.
int createDeltaBuffer(std::FILE* stream, DeltaLoad& load) {
  const long here = std::ftell(stream);
  (void)std::fseek(stream, 0, SEEK_END);
  const long end = std::ftell(stream);
  (void)std::fseek(stream, here, SEEK_SET);
  const long capacity = here >= 0 && end > here ? end - here : 0;

  DeltaStream& deltaStream = *load.into.stream;
  deltaStream.data.reset();
  deltaStream.capacity = 0;
  deltaStream.cut = {};
  if (capacity > maxDeltaFileBytes) {
    load.report(Message::deltaFileTooLarge, deltaFileTooLargeReason);
    return 0;
  }
  deltaStream.data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]);
  if (!deltaStream.data) {
    load.report(Message::outOfMemory, {});
    return 0;
  }
  deltaStream.capacity = static_cast<std::int32_t>(capacity);
  deltaStream.size = 0;
  deltaStream.position = 0;
  return 1;
}

// What a salvaging handler returns at an ODLT chunk cut short: the walk
// stops there, and readDeltaChunks makes that a success.
constexpr int stopAtCut = 0;

int appendDeltaPayload(std::FILE* stream, const ChunkHeader& header, const IffContext& context,
                       DeltaLoad& load) {
  DeltaStream& deltaStream = *load.into.stream;
  // More than the room left cannot be in the file: it is cut short.
  const std::int32_t room = deltaStream.capacity - deltaStream.size;
  const bool fits = header.size <= room;
  if (fits || load.salvage) {
    const auto wanted = static_cast<std::size_t>(std::min(header.size, room));
    const std::size_t got =
        wanted == 0 ? 0 : std::fread(deltaStream.data.get() + deltaStream.size, 1, wanted, stream);
    if (fits && got == wanted) {
      deltaStream.size += header.size;
      return 1;
    }
    if (load.salvage) {
      // What is there is the stream's end; the frames before the cut are whole.
      deltaStream.size += static_cast<std::int32_t>(got);
      deltaStream.cut.chunkOffset = context.chunkStart - 8;
      deltaStream.cut.chunkBytes = header.size;
      deltaStream.cut.chunkHeldBytes = static_cast<std::int32_t>(got);
      load.stoppedAtCut = true;
      return stopAtCut;
    }
  }
  load.report(Message::deltaFileReadError, {});
  deltaStream.data.reset();
  deltaStream.capacity = 0;
  return 0;
}

}  // namespace

namespace {

// The one way out of the handler after a failure that was shown to the user.
int reportedFailure(DeltaLoad& load) {
  load.failureReported = true;
  return 0;
}

}  // namespace

int deltaChunkHandler(DeltaLoad& load, std::FILE* stream, ChunkHeader& header,
                      IffContext& context) {
  if (hasId(header, "OHDR")) {
    auto& bytes = load.into.header->bytes;
    return std::fread(bytes.data(), bytes.size(), 1, stream) == 1 ? 1 : 0;
  }
  if (hasId(header, "OVRS")) {
    auto& bytes = load.into.version->bytes;
    return std::fread(bytes.data(), bytes.size(), 1, stream) == 1 ? 1 : 0;
  }
  if (hasId(header, "OKEY")) {
    std::unique_ptr<FrameImage>& frame = *load.into.frame;
    frame.reset();
    frame = readKeyFrame(stream, load.keyFramePixels, load.maxPictureBytes, load.report);
    if (!frame) return reportedFailure(load);
    // All of the key frame is new to whoever takes the frames.
    if (load.into.frameWrites) *load.into.frameWrites = {0, frame->pixelAreaBytes()};
    if (!createDeltaBuffer(stream, load)) return reportedFailure(load);
    load.keyFrameRead = true;
    return 1;
  }
  if (hasId(header, "ODLT")) {
    // Delta data before the key frame has no buffer of this file to go to.
    if (!load.keyFrameRead) return 0;
    const int appended = appendDeltaPayload(stream, header, context, load);
    if (load.stoppedAtCut) return appended;
    return appended ? 1 : reportedFailure(load);
  }
  return skipChunk(header, stream, context);
}

int readDeltaChunks(std::FILE* stream, DeltaLoad& load, const ChunkHandler* observer) {
  IffContext context{};
  const int walked = walkIff(
      stream,
      [&](std::FILE* s, ChunkHeader& header, IffContext& c) {
        if (observer && (*observer)(s, header, c) == 0) return reportedFailure(load);
        return deltaChunkHandler(load, s, header, c);
      },
      context);
  // A salvaging load ends where the data does, with success.
  return load.stoppedAtCut ? 1 : walked;
}

int loadDeltaStreamInto(std::FILE* file, DeltaLoad& load, const ChunkHandler* observer) {
  std::uint8_t head[8];
  const std::size_t headBytes = std::fread(head, 1, sizeof head, file);
  if (headBytes < 4) {
    load.report(Message::errorReadingDeltaFile, {});
    return 0;
  }
  if (std::memcmp(head, "FORM", 4) != 0) {
    load.report(Message::invalidDeltaFile, {});
    return 0;
  }
  // The walk ends without a word where the data does, at a chunk boundary
  // or inside a chunk header: only the container's size tells that
  // anything is missing.
  const std::int64_t declared = headBytes == 8 ? 8 + std::int64_t{loadBigEndian32(head + 4)} : 0;
  // A size that cannot be told is taken for whole: nothing is claimed lost.
  const long end = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  const std::int64_t held = end < 0 ? declared : std::min<std::int64_t>(end, declared);
  std::rewind(file);
  const int walked = readDeltaChunks(file, load, observer);
  // A run needs a key frame and its buffer; and a failed load is never
  // silent, whatever part of the walk gave up without a word.
  const bool loaded = walked == 1 && load.keyFrameRead;
  if (!loaded && !load.failureReported) load.report(Message::invalidDeltaFile, {});
  if (loaded) {
    load.into.stream->cut.containerBytes = declared;
    load.into.stream->cut.containerHeldBytes = held;
  }
  return loaded ? 1 : 0;
}

std::string deltaCutReason(const DeltaCut& cut) {
  std::string reason;
  if (cut.chunkCutShort())
    reason = "the ODLT chunk at offset " + std::to_string(cut.chunkOffset) + " declares " +
             std::to_string(cut.chunkBytes) + " bytes, the file holds " +
             std::to_string(cut.chunkHeldBytes) + " of them";
  if (cut.containerCutShort())
    reason += (reason.empty() ? "" : "; ") + std::string("the container declares ") +
              std::to_string(cut.containerBytes) + " bytes, the file holds " +
              std::to_string(cut.containerHeldBytes);
  return reason;
}

namespace {

#ifndef _WIN32
int readStopDescriptor = -1;
#endif

// With a way to stop, a FIFO is opened without waiting for a writer: the
// wait moves to the read, which a stop ends.
std::FILE* openForReading(const std::string& path) {
#ifndef _WIN32
  if (readStopDescriptor >= 0) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "rb");
    if (!file) {
      const int error = errno;
      close(descriptor);
      errno = error;
    }
    return file;
  }
#endif
  return std::fopen(path.c_str(), "rb");
}

// What can seek is read by the stream as any file is.
void blockingReads(std::FILE* file) {
#ifndef _WIN32
  const int descriptor = fileno(file);
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) (void)fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
#else
  (void)file;
#endif
}

}  // namespace

DeltaInput::~DeltaInput() {
  if (stream_) std::fclose(stream_);
}

bool DeltaInput::open(const std::string& path, bool regularFileOnly) {
  std::FILE* file = regularFileOnly ? openRegularFile(path) : openForReading(path);
  if (!file) {
    report_(Message::cannotOpenDeltaFile, errno ? systemReason(errno) : "not a regular file");
    return false;
  }
  if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= 0) {
    std::rewind(file);
    blockingReads(file);
    stream_ = file;
    return true;
  }
#ifdef _WIN32
  stream_ = file;  // loads as far as it can seek
  return true;
#else
  const bool read = readWhole(file);
  std::fclose(file);
  if (!read) {
    memory_.reset();
    return false;
  }
  // fmemopen refuses an empty buffer; an empty input is 4 bytes short all the same.
  const bool empty = memoryBytes_ == 0;
  stream_ = fmemopen(memory_.get(), empty ? 1 : memoryBytes_, "rb");
  if (!stream_) {
    report_(Message::cannotOpenDeltaFile, systemReason(errno));
    return false;
  }
  if (empty) (void)std::fseek(stream_, 1, SEEK_SET);
  return true;
#endif
}

#ifndef _WIN32
namespace {

constexpr ssize_t readWasStopped = -2;

// Reads what has come of the input, waiting for it, or for a stop when the
// front end gave a descriptor for that: readWasStopped then, whatever else
// is ready. Waiting in poll(2) on both, rather than in a read that a signal
// interrupts, leaves no moment where a signal could come unnoticed, and the
// stop signals keep SA_RESTART for every other read and write.
ssize_t readOrStop(int input, std::uint8_t* into, std::size_t bytes) {
  for (;;) {
    if (readStopDescriptor >= 0) {
      pollfd watched[2] = {{readStopDescriptor, POLLIN, 0}, {input, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (watched[0].revents != 0) return readWasStopped;
      if (watched[1].revents == 0) continue;
    }
    // A FIFO opened without waiting has no data to give until poll says so.
    const ssize_t got = read(input, into, bytes);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN)) return got;
  }
}

// The smallest step of the buffer once the header has told the size.
constexpr std::size_t firstPipeBuffer = std::size_t{64} << 10;

}  // namespace

// The container header tells as soon as it has come whether this is a
// delta file and how much of it there is: nothing is read beyond its
// declared end, and the buffer grows with what arrives, never beyond that.
bool DeltaInput::readWhole(std::FILE* file) {
  const int input = fileno(file);
  std::size_t capacity = 0;
  std::size_t filled = 0;
  std::size_t wanted = 4;  // the magic, then the container header, then the whole container
  for (;;) {
    if (filled == wanted) {
      std::uint8_t* bytes = memory_.get();
      if (wanted == 4) {
        // Refused as a file is, without waiting for more.
        if (std::memcmp(bytes, "FORM", 4) != 0) {
          report_(Message::invalidDeltaFile, {});
          return false;
        }
        wanted = 8;
      } else if (wanted == 8) {
        // The format's sizes are signed 32-bit: a larger one is no delta
        // file, as the chunk reader finds in a file.
        const std::uint32_t declared = loadBigEndian32(bytes + 4);
        if (declared > static_cast<std::uint32_t>(maxDeltaFileBytes)) {
          report_(Message::invalidDeltaFile, {});
          return false;
        }
        wanted += declared;
        if (wanted == 8) break;
      } else {
        break;
      }
    }
    if (filled == capacity) {
      const std::size_t grown = std::min(wanted, std::max(firstPipeBuffer, 2 * capacity));
      auto* bigger = static_cast<std::uint8_t*>(std::realloc(memory_.get(), grown));
      if (!bigger) {
        report_(Message::outOfMemory, {});
        return false;
      }
      (void)memory_.release();
      memory_.reset(bigger);
      capacity = grown;
    }
    const ssize_t got =
        readOrStop(input, memory_.get() + filled, std::min(wanted, capacity) - filled);
    if (got == readWasStopped) {
      stopped_ = true;
      return false;
    }
    if (got < 0) {
      report_(Message::errorReadingDeltaFile, systemReason(errno));
      return false;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The load copies the delta data out of this buffer: no room beyond the data stays.
  if (filled != 0 && filled < capacity) {
    if (auto* fitted = static_cast<std::uint8_t*>(std::realloc(memory_.get(), filled))) {
      (void)memory_.release();
      memory_.reset(fitted);
    }
  }
  memoryBytes_ = filled;
  return true;
}
#endif

void setReadStopDescriptor(int descriptor) {
#ifndef _WIN32
  readStopDescriptor = descriptor;
#else
  (void)descriptor;
#endif
}

}  // namespace varnock
