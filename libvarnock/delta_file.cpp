#include "varnock/delta_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "format/delta_decoder.h"
#include "format/delta_header.h"
#include "format/delta_info.h"
#include "format/delta_loader.h"
#include "format/delta_stream.h"
#include "format/frame_image.h"
#include "ui/messages.h"

namespace varnock::lib {
namespace {

Error errorFor(Message message, const std::string& reason = {}) {
  return {static_cast<int>(message), messageName(message), messageText(message), reason};
}

// A decoded picture the reader can start again from.
struct KeptFrame {
  std::int64_t number = 0;
  std::int32_t position = 0;  // in the stream, after its frame
  // The whole pixel area as stored: rows bottom-up, padding included.
  std::vector<std::uint8_t> pixels;
};

// The box of what a frame's runs wrote, counted from the top row.
Rect rectOf(const RunsBox& box, std::int32_t height) {
  if (box.empty()) return {};
  // Stored rows run bottom-up.
  return {static_cast<std::int32_t>(box.left), static_cast<std::int32_t>(height - 1 - box.lastRow),
          static_cast<std::int32_t>(box.right - box.left + 1),
          static_cast<std::int32_t>(box.lastRow - box.firstRow + 1)};
}

// Frames kept for stepping back take at most this much in all.
constexpr std::int64_t keptFramesBytes = std::int64_t{64} << 20;

}  // namespace

std::string Error::describe() const { return reason.empty() ? text : text + ": " + reason; }

struct DeltaFile::State {
  DeltaHeader header{};
  VersionBlock version{};
  std::unique_ptr<FrameImage> key;  // as loaded, never decoded over
  DeltaStream stream;
  Info info;
  std::vector<Error> warnings;
  std::size_t areaBytes = 0;
  // The reader: the picture it stands at, and where the runs were before it.
  std::vector<std::uint8_t> current;
  std::int64_t number = -1;
  Rect changed;
  std::int64_t keepEvery = 8;
  bool keeping = false;         // set by the first step back
  std::vector<KeptFrame> kept;  // in number order; the key frame is never among them
};

DeltaFile::DeltaFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to destroy it.
DeltaFile::~DeltaFile() = default;

const Info& DeltaFile::info() const { return state_->info; }
const std::vector<Error>& DeltaFile::warnings() const { return state_->warnings; }

namespace {

// All of Info but the chunks, which its caller lists as it likes.
void copyDescription(const DeltaFileInfo& described, Info& info) {
  info.width = described.width;
  info.height = described.height;
  info.stride = described.stride;
  info.elementBytes = described.elementBytes;
  info.streamBytes = described.streamBytes;
  info.frames = described.frames;
  info.keyFrameComplete = described.keyFrameComplete;
  info.keyFrameMissingBytes = described.keyFrameMissingBytes;
  info.complete = described.complete;
  info.breakOffset = described.breakOffset;
  info.palette = described.palette;
}

std::unique_ptr<DeltaFile::State> loadFrom(std::FILE* file, Error& error,
                                           const OpenOptions& options) {
  auto state = std::make_unique<DeltaFile::State>();
  Info& info = state->info;
  std::vector<Error> said;
  DeltaLoad load;
  load.into = {&state->header, &state->version, &state->key, &state->stream, nullptr};
  load.maxPictureBytes = options.maxPictureBytes;
  load.report = [&](Message message, const std::string& reason) {
    said.push_back(errorFor(message, reason));
  };
  const ChunkHandler observer = [&](std::FILE* stream, ChunkHeader& header, IffContext&) {
    info.chunks.push_back({std::string(header.id.data(), 4), std::ftell(stream) - 8, header.size});
    return 1;
  };
  if (loadDeltaStreamInto(file, load, &observer) != 1) {
    // What was missing comes first, then why the load failed: the why is the error.
    error = said.empty() ? errorFor(Message::invalidDeltaFile) : said.back();
    return nullptr;
  }
  state->warnings = std::move(said);
  const FrameImage& key = *state->key;
  DeltaFileInfo described;
  describeDeltaFile(state->header, key, state->stream, described);
  copyDescription(described, info);
  state->areaBytes = key.pixelAreaBytes();
  // No frame to decode with an element width that has no decoder.
  if (info.elementBytes == 0) state->warnings.push_back(errorFor(Message::unsupportedElementWidth));
  const std::int64_t all = static_cast<std::int64_t>(state->areaBytes) * (info.frames + 1);
  state->keepEvery = std::max<std::int64_t>(8, all / keptFramesBytes + 1);
  return state;
}

// An open stream over `bytes`, which must outlive it.
std::FILE* memoryStream(std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  // Windows has no fmemopen, so the bytes go through a temporary file, which is removed when
  // closed.
  std::FILE* file = std::tmpfile();
  if (file && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size())) {
    std::rewind(file);
    return file;
  }
  if (file) std::fclose(file);
  return nullptr;
#else
  // fmemopen refuses an empty buffer; an empty file is 4 bytes short all the same.
  static const std::uint8_t nothing = 0;
  // The const_cast only suits fmemopen's signature; a stream opened with "rb" does not write to
  // the buffer.
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes.empty() ? &nothing : bytes.data()),
                             bytes.empty() ? 1 : bytes.size(), "rb");
  // Seeks past the filler byte, so that the first read meets the end of the file.
  if (file && bytes.empty()) (void)std::fseek(file, 1, SEEK_SET);
  return file;
#endif
}

}  // namespace

namespace {

// Loads from `file`, which it closes; allocations that fail are an error.
std::unique_ptr<DeltaFile::State> loadAndClose(std::FILE* file, Error& error,
                                               const OpenOptions& options) {
  if (!file) {
    error = errorFor(Message::cannotOpenDeltaFile, std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<DeltaFile::State> state;
  try {
    state = loadFrom(file, error, options);
  } catch (const std::bad_alloc&) {
    // `state` is still null here, and control goes on to close the file.
    error = errorFor(Message::outOfMemory);
  }
  std::fclose(file);
  return state;
}

}  // namespace

std::unique_ptr<DeltaFile> DeltaFile::open(const std::string& path, Error& error,
                                           const OpenOptions& options) {
  error = {};
  return made(loadAndClose(std::fopen(path.c_str(), "rb"), error, options), error);
}

// A null State passes through with the error loadAndClose has already set.
std::unique_ptr<DeltaFile> DeltaFile::made(std::unique_ptr<State> state, Error& error) {
  if (!state) return nullptr;
  std::unique_ptr<DeltaFile> file(new (std::nothrow) DeltaFile(std::move(state)));
  if (!file) error = errorFor(Message::outOfMemory);
  return file;
}

// The stream over `bytes` is closed before this returns, so the callback form can pass a local
// vector.
std::unique_ptr<DeltaFile> DeltaFile::open(std::span<const std::uint8_t> bytes, Error& error,
                                           const OpenOptions& options) {
  error = {};
  return made(loadAndClose(memoryStream(bytes), error, options), error);
}

namespace {

// The callback's bytes to its end, or false with `error` set.
bool readToEnd(const ReadCallback& read, std::vector<std::uint8_t>& bytes, Error& error) {
  try {
    constexpr std::size_t piece = std::size_t{1} << 20;
    for (;;) {
      // No delta file is larger than the format's sizes allow.
      if (bytes.size() > static_cast<std::size_t>(maxDeltaFileBytes)) {
        error = errorFor(Message::deltaFileTooLarge, "the format holds at most 2 GiB");
        return false;
      }
      const std::size_t filled = bytes.size();
      bytes.resize(filled + piece);
      const std::int64_t got = read(bytes.data() + filled, piece);
      if (got < 0) {
        error = errorFor(Message::errorReadingDeltaFile);
        return false;
      }
      bytes.resize(filled + static_cast<std::size_t>(std::min<std::int64_t>(got, piece)));
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    error = errorFor(Message::outOfMemory);
    return false;
  }
  return true;
}

// What `file` holds, its key frame's rows stepped over; closes the file.
bool inspectAndClose(std::FILE* file, Info& info, Error& error, const OpenOptions& options) {
  error = {};
  info = {};
  if (!file) {
    error = errorFor(Message::cannotOpenDeltaFile, std::strerror(errno));
    return false;
  }
  Error last;
  bool inspected = false;
  try {
    DeltaFileInfo described;
    inspected = inspectDeltaStream(
        file, described, options.maxPictureBytes,
        [&](Message message, const std::string& reason) { last = errorFor(message, reason); });
    if (inspected) {
      copyDescription(described, info);
      for (const ChunkRecord& chunk : described.chunks)
        info.chunks.push_back({std::string(chunk.id.data(), 4), chunk.offset, chunk.size});
    }
  } catch (const std::bad_alloc&) {
    last = errorFor(Message::outOfMemory);
    inspected = false;
  }
  std::fclose(file);
  // What was missing comes first, then why the load failed: the why is the error.
  if (!inspected) error = last ? last : errorFor(Message::invalidDeltaFile);
  return inspected;
}

}  // namespace

std::unique_ptr<DeltaFile> DeltaFile::open(const ReadCallback& read, Error& error,
                                           const OpenOptions& options) {
  error = {};
  std::vector<std::uint8_t> bytes;
  if (!readToEnd(read, bytes, error)) return nullptr;
  return open(std::span<const std::uint8_t>(bytes), error, options);
}

bool DeltaFile::inspect(const std::string& path, Info& info, Error& error,
                        const OpenOptions& options) {
  return inspectAndClose(std::fopen(path.c_str(), "rb"), info, error, options);
}

bool DeltaFile::inspect(std::span<const std::uint8_t> bytes, Info& info, Error& error,
                        const OpenOptions& options) {
  return inspectAndClose(memoryStream(bytes), info, error, options);
}

bool DeltaFile::inspect(const ReadCallback& read, Info& info, Error& error,
                        const OpenOptions& options) {
  error = {};
  info = {};
  std::vector<std::uint8_t> bytes;
  if (!readToEnd(read, bytes, error)) return false;
  return inspect(std::span<const std::uint8_t>(bytes), info, error, options);
}

bool DeltaFile::view(std::int64_t number, FrameView& frame, Error& error) {
  error = {};
  State& s = *state_;
  const std::int64_t pictures = s.info.frames + 1;
  if (number < 0) number += pictures;
  if (number < 0 || number >= pictures) {
    error = errorFor(Message::noSuchFrame,
                     std::to_string(number) + " of " + std::to_string(pictures) + " pictures");
    return false;
  }
  try {
    if (s.number < 0 || s.number > number) {
      // A reader that only goes forward keeps nothing; once one steps back,
      // pictures are kept on the way, so that the next step back replays little.
      if (s.number >= 0) s.keeping = true;
      // The nearest kept picture at or before the one asked for, else the key frame.
      const auto after =
          std::upper_bound(s.kept.begin(), s.kept.end(), number,
                           [](std::int64_t n, const KeptFrame& kept) { return n < kept.number; });
      if (after == s.kept.begin()) {
        s.current.assign(s.key->pixels, s.key->pixels + s.areaBytes);
        s.number = 0;
        s.stream.position = 0;
      } else {
        const KeptFrame& from = *std::prev(after);
        s.current = from.pixels;
        s.number = from.number;
        s.stream.position = from.position;
      }
      s.changed = {0, 0, s.info.width, s.info.height};
    }
    while (s.number < number) {
      WrittenSpan written;
      // Only complete frames are counted, so every one of them ends.
      if (s.number + 1 == number) {
        RunsBox box;
        (void)applyNextFrame(s.current.data(), s.areaBytes, s.info.elementBytes, s.stream, written,
                             s.info.stride, s.info.width, box);
        s.changed = rectOf(box, s.info.height);
      } else {
        (void)applyNextFrame(s.current.data(), s.areaBytes, s.info.elementBytes, s.stream, written);
      }
      ++s.number;
      if (s.keeping && s.number % s.keepEvery == 0 &&
          (s.kept.empty() || s.kept.back().number < s.number))
        s.kept.push_back({s.number, s.stream.position, s.current});
    }
    frame.number = number;
    frame.changed = number == 0 ? Rect{0, 0, s.info.width, s.info.height} : s.changed;
    frame.width = s.info.width;
    frame.height = s.info.height;
    frame.rowStep = -static_cast<std::ptrdiff_t>(s.info.stride);
    // No rows, no pixels to point at.
    frame.top = s.info.height == 0
                    ? s.current.data()
                    : s.current.data() + static_cast<std::size_t>(s.info.height - 1) *
                                             static_cast<std::size_t>(s.info.stride);
    return true;
  } catch (const std::bad_alloc&) {
    s.number = -1;  // whatever was half done is started again next time
    error = errorFor(Message::outOfMemory);
    return false;
  }
}

bool DeltaFile::read(std::int64_t number, Frame& frame, Error& error) {
  FrameView view;
  if (!this->view(number, view, error)) return false;
  try {
    const auto width = static_cast<std::size_t>(view.width);
    frame.indexes.resize(width * static_cast<std::size_t>(view.height));
    for (std::int32_t y = 0; y < view.height; ++y)
      std::memcpy(frame.indexes.data() + static_cast<std::size_t>(y) * width, view.row(y), width);
  } catch (const std::bad_alloc&) {
    error = errorFor(Message::outOfMemory);
    return false;
  }
  frame.number = view.number;
  frame.changed = view.changed;
  return true;
}

}  // namespace varnock::lib
