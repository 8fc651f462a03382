#include "format/delta_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "format/delta_loader.h"
#include "resio/byte_order.h"

namespace varnock {

// Where the walk for delta data stands in the container.
struct DeltaReader::Place {
  std::int64_t offset = 0;       // the source's next byte
  std::int64_t remaining = 0;    // of the container's count, as the loader counts it
  std::int64_t payloadLeft = 0;  // bytes of the ODLT payload being taken
  std::int64_t chunkOffset = 0;  // that chunk's header, and its declared size
  std::int64_t chunkSize = 0;
  bool pad = false;         // a pad byte to step over before the next header
  bool ended = false;       // no delta data follows
  std::int64_t pulled = 0;  // delta bytes taken: the stream offset of the next one
};

// A picture to start again from, with the walk as it stood after it.
struct DeltaReader::Kept {
  std::int64_t number = 0;
  std::vector<std::uint8_t> pixels;
  Place place;
  std::int64_t streamOffset = 0;    // just after its frame
  std::vector<std::uint8_t> ahead;  // the window's bytes from there, taken already
};

namespace {

constexpr std::size_t readAheadBytes = std::size_t{64} << 10;

ReadProblem problemOf(ReadStatus status, std::optional<Message> message, std::string reason = {}) {
  return {status, message, std::move(reason)};
}

// A key frame read through the reader, the source's length known or not.
class ReaderInput final : public KeyFrameInput {
 public:
  ReaderInput(SourceReader& reader, std::int64_t end, std::int64_t amplification)
      : reader_(reader), end_(end), amplification_(amplification) {}
  std::size_t read(void* buffer, std::size_t count) override { return reader_.read(buffer, count); }
  std::int64_t skip(std::int64_t count) override { return reader_.skip(count); }
  std::int64_t bytesLeft() override {
    return end_ >= 0 ? std::max<std::int64_t>(0, end_ - reader_.offset()) : -1;
  }
  // 16 times the file and 1 MiB whatever it holds, for the plug-ins: the
  // zeros of missing rows would otherwise cost far more than the file.
  std::int64_t limitFor(std::int64_t maxPictureBytes) override {
    if (amplification_ <= 0) return maxPictureBytes;
    const std::int64_t file = end_ >= 0 ? end_ : reader_.offset();
    const std::int64_t bound =
        file > INT64_MAX / amplification_ ? INT64_MAX : file * amplification_;
    return std::min(maxPictureBytes, std::max(bound, std::int64_t{1} << 20));
  }

 private:
  SourceReader& reader_;
  std::int64_t end_;
  std::int64_t amplification_;
};

ReadStatus statusOfKeyFrameMessage(Message message) {
  switch (message) {
    case Message::pictureTooLarge:
      return ReadStatus::tooLarge;
    case Message::cannotAllocateDib:
    case Message::cannotAllocateBitmap:
    case Message::outOfMemory:
      return ReadStatus::outOfMemory;
    default:
      return ReadStatus::invalidData;
  }
}

// How the frame that starts at `position` lies in `data`: whole (`end`
// then past its zero count), broken by the decoders' limits, or needing
// `need` more bytes after `size`. `position` is left at the first run not
// yet looked at, so that a longer window goes on from there.
enum class Extent { whole, broken, needMore };
Extent frameExtent(const std::uint8_t* data, std::int64_t size, std::int64_t& position,
                   int elementBytes, std::int64_t areaElements, std::int64_t& need) {
  for (;;) {
    const std::int64_t left = size - position;
    if (left < 4) {
      need = 4 - left;
      return Extent::needMore;
    }
    const auto count = static_cast<std::int32_t>(loadLittleEndian32(data + position));
    if (count == 0) {
      position += 4;
      return Extent::whole;
    }
    if (left < 8) {
      need = 8 - left;
      return Extent::needMore;
    }
    const auto index = static_cast<std::int32_t>(loadLittleEndian32(data + position + 4));
    if (count < 0 || index < 0 || std::int64_t{index} + count > areaElements) return Extent::broken;
    const std::int64_t bytes = std::int64_t{count} * elementBytes;
    if (left - 8 < bytes) {
      need = bytes - (left - 8);
      return Extent::needMore;
    }
    position += 8 + bytes;
  }
}

std::string chunkName(const ChunkHeader& chunk) { return std::string(chunk.id.data(), 4); }

}  // namespace

DeltaReader::DeltaReader(std::unique_ptr<ByteSource> source, const ReaderLimits& limits,
                         KeyFramePixels keyFramePixels)
    : source_(std::move(source)),
      reader_(*source_),
      limits_(limits),
      keyFramePixels_(keyFramePixels),
      place_(std::make_unique<Place>()),
      start_(std::make_unique<Place>()),
      spool_(!source_->canSeek()) {}

DeltaReader::~DeltaReader() = default;

void DeltaReader::warn(ReadStatus status, std::optional<Message> message, std::string reason) {
  warnings_.push_back({status, message, std::move(reason)});
}

bool DeltaReader::sourceProblem(ReadProblem& problem, const char* what) {
  const ByteSource& source = reader_.source();
  if (source.failure == SourceFailure::callbackFailed) {
    problem = problemOf(ReadStatus::callbackFailed, Message::errorReadingDeltaFile,
                        source.failureReason.empty() ? std::string("the read callback failed")
                                                     : source.failureReason);
    return true;
  }
  if (source.failure == SourceFailure::readError) {
    problem = problemOf(ReadStatus::readError, Message::errorReadingDeltaFile,
                        source.failureReason.empty() ? std::string(what) : source.failureReason);
    return true;
  }
  if (reader_.stoppedAtLimit() && reader_.limit() < facts_.declaredBytes) {
    problem = problemOf(
        ReadStatus::tooLarge, Message::deltaFileTooLarge,
        "the file is larger than the limit of " + std::to_string(limits_.maxFileBytes) + " bytes");
    return true;
  }
  return false;
}

bool DeltaReader::readHeader(ReadProblem& problem) {
  std::uint8_t head[12];
  const std::size_t got = reader_.read(head, 4);
  if (got < 4) {
    if (!sourceProblem(problem, "the first bytes cannot be read"))
      problem = problemOf(ReadStatus::notDeltaFile, Message::errorReadingDeltaFile,
                          "the file holds " + std::to_string(got) + " bytes");
    return false;
  }
  if (std::memcmp(head, "FORM", 4) != 0) {
    problem = problemOf(ReadStatus::notDeltaFile, Message::invalidDeltaFile,
                        "it does not begin with FORM");
    return false;
  }
  if (reader_.read(head + 4, 8) < 8) {
    if (!sourceProblem(problem, "the container's header cannot be read"))
      problem = problemOf(ReadStatus::notDeltaFile, Message::invalidDeltaFile,
                          "the container's header is cut short");
    return false;
  }
  const std::uint32_t size = loadBigEndian32(head + 4);
  // Sizes of 2^31 or more are refused as the chunk reader refuses them.
  if (size > 0x7FFFFFFFu) {
    problem = problemOf(ReadStatus::notDeltaFile, Message::invalidDeltaFile,
                        "the container declares " + std::to_string(size) + " bytes");
    return false;
  }
  if (std::memcmp(head + 8, "ORVO", 4) != 0) {
    problem =
        problemOf(ReadStatus::notDeltaFile, Message::invalidDeltaFile, "the form type is not ORVO");
    return false;
  }
  // The pad byte an odd size takes holds nothing: a file without it is whole.
  facts_.declaredBytes = 8 + std::int64_t{size};
  reader_.setLimit(std::min(facts_.declaredBytes, limits_.maxFileBytes));
  if (reader_.sourceSize() >= 0)
    facts_.heldBytes = std::min(reader_.sourceSize(), facts_.declaredBytes);
  place_->remaining = std::int64_t{size} - 4;
  place_->offset = reader_.offset();
  return true;
}

// 1 with the next chunk's header, 0 at the container's end, -1 after a failure.
int DeltaReader::nextChunk(ChunkHeader& chunk, ReadProblem& problem) {
  Place& place = *place_;
  if (place.pad) {
    (void)reader_.skip(1);  // a missing pad byte ends the walk at the next header
    place.pad = false;
  }
  place.offset = reader_.offset();
  if (place.remaining <= 0) return 0;
  std::uint8_t bytes[8];
  const std::size_t got = reader_.read(bytes, 8);
  place.offset = reader_.offset();
  if (got < 8) {
    if (sourceProblem(problem, "a chunk header cannot be read")) return -1;
    if (place.offset < facts_.declaredBytes) {
      dataEnded_ = true;
      if (facts_.heldBytes < 0 || facts_.heldBytes > place.offset) facts_.heldBytes = place.offset;
      cutAt(-1, 0, 0);
    }
    return 0;
  }
  std::memcpy(chunk.id.data(), bytes, 4);
  chunk.size = static_cast<std::int32_t>(loadBigEndian32(bytes + 4));
  // An id of four zero bytes ends the walk, as it ends the loader's.
  if (loadBigEndian32(bytes) == 0) return 0;
  const std::int64_t at = place.offset - 8;
  if (chunk.size < 0) {
    problem = problemOf(ReadStatus::invalidData, Message::invalidDeltaFile,
                        "the " + chunkName(chunk) + " chunk at offset " + std::to_string(at) +
                            " declares 2 GiB or more");
    return -1;
  }
  if (at > lastListed_) {
    lastListed_ = at;
    if (++facts_.chunks > limits_.maxChunks) {
      problem = problemOf(
          ReadStatus::tooLarge, Message::invalidDeltaFile,
          "the container holds more than " + std::to_string(limits_.maxChunks) + " chunks");
      return -1;
    }
    if (chunks_.size() < listedChunks) chunks_.push_back({chunk.id, at, chunk.size});
  }
  // The pad byte is not counted: so the format's readers measure a container.
  place.remaining -= std::int64_t{chunk.size} + 8;
  return 1;
}

// A cut told once, in the words varnock-cli uses for it: an ODLT chunk cut
// short when `chunkOffset` is not negative, else the container alone.
void DeltaReader::cutAt(std::int64_t chunkOffset, std::int64_t declared, std::int64_t held) {
  DeltaCut cut;
  cut.containerBytes = facts_.declaredBytes;
  cut.containerHeldBytes = reader_.offset();
  if (chunkOffset >= 0) {
    cut.chunkOffset = chunkOffset;
    cut.chunkBytes = static_cast<std::int32_t>(declared);
    cut.chunkHeldBytes = static_cast<std::int32_t>(held);
  }
  lastCut_ = deltaCutReason(cut);
  // A chunk cut short without salvage is the failure itself, not a warning.
  if (chunkOffset >= 0 && !limits_.salvage) return;
  warnOnce(ReadStatus::cutShort, lastCut_, Message::deltaFileCutShort);
}

bool DeltaReader::readUpToKeyFrame(ReadProblem& problem) {
  for (;;) {
    ChunkHeader chunk;
    const int next = nextChunk(chunk, problem);
    if (next < 0) return false;
    if (next == 0) {
      const bool cut = dataEnded_;
      problem = problemOf(cut ? ReadStatus::cutShort : ReadStatus::notDeltaFile,
                          Message::invalidDeltaFile,
                          cut ? "the data ends before the key frame" : "there is no key frame");
      return false;
    }
    if (hasId(chunk, "OHDR") || hasId(chunk, "OVRS")) {
      auto* into = hasId(chunk, "OHDR") ? header_.bytes.data() : version_.bytes.data();
      const std::size_t bytes = hasId(chunk, "OHDR") ? header_.bytes.size() : version_.bytes.size();
      // As the loader reads them: so many bytes, whatever the chunk declares.
      if (reader_.read(into, bytes) < bytes) {
        if (!sourceProblem(problem, "a header chunk cannot be read"))
          problem = problemOf(ReadStatus::cutShort, Message::invalidDeltaFile,
                              "the " + chunkName(chunk) + " chunk is cut short");
        return false;
      }
      continue;
    }
    if (hasId(chunk, "ODLT")) {
      problem = problemOf(ReadStatus::invalidData, Message::invalidDeltaFile,
                          "delta data comes before the key frame");
      return false;
    }
    if (!hasId(chunk, "OKEY")) {
      (void)reader_.skip(chunk.size);
      place_->pad = (chunk.size & 1) != 0;
      continue;
    }
    const std::int64_t begin = reader_.offset();
    const std::int64_t end =
        reader_.sourceSize() >= 0 ? std::min(reader_.sourceSize(), reader_.limit()) : -1;
    ReaderInput input(reader_, end, limits_.maxAmplification);
    std::vector<std::pair<Message, std::string>> said;
    key_ = readKeyFrame(
        input, keyFramePixels_, limits_.maxPictureBytes,
        [&](Message message, const std::string& reason) { said.emplace_back(message, reason); });
    if (!key_) {
      if (!sourceProblem(problem, "the key frame cannot be read")) {
        const auto& [message, reason] =
            said.empty() ? std::pair<Message, std::string>{Message::invalidDeltaFile, {}}
                         : said.back();
        problem = problemOf(statusOfKeyFrameMessage(message), message, reason);
      }
      return false;
    }
    if (sourceProblem(problem, "the key frame cannot be read")) return false;
    if (!key_->complete) {
      if (facts_.heldBytes < 0 || facts_.heldBytes > reader_.offset())
        facts_.heldBytes = reader_.offset();
      warn(ReadStatus::cutShort, Message::errorReadingDeltaFile,
           "the key frame lacks " + std::to_string(key_->missingPixelBytes) +
               " bytes of its pixels, left zero");
    }
    place_->pad = ((reader_.offset() - begin) & 1) != 0;
    place_->offset = reader_.offset();
    elementBytes_ = elementBytesFor(header_.elementWidth());
    areaBytes_ = key_->pixelAreaBytes();
    if (elementBytes_ == 0)
      warn(ReadStatus::unsupported, Message::unsupportedElementWidth,
           "the header's element width is " + std::to_string(header_.elementWidth()));
    *start_ = *place_;
    return true;
  }
}

bool DeltaReader::open(ReadProblem& problem) {
  problem = {};
  try {
    return readHeader(problem) && readUpToKeyFrame(problem);
  } catch (const std::bad_alloc&) {
    problem = problemOf(ReadStatus::outOfMemory, Message::outOfMemory);
    return false;
  }
}

std::size_t DeltaReader::pullBytes(std::uint8_t* into, std::size_t wanted) {
  Place& place = *place_;
  std::size_t added = 0;
  while (added < wanted && !place.ended && !pending_) {
    if (place.payloadLeft > 0) {
      const auto asked =
          static_cast<std::size_t>(std::min<std::int64_t>(place.payloadLeft, wanted - added));
      const std::size_t got = reader_.read(into + added, asked);
      place.offset = reader_.offset();
      copiedRun_ += static_cast<std::int64_t>(got);
      added += got;
      place.payloadLeft -= static_cast<std::int64_t>(got);
      place.pulled += static_cast<std::int64_t>(got);
      if (place.payloadLeft == 0) place.pad = (place.chunkSize & 1) != 0;
      if (got == asked) continue;
      copiedRun_ = 0;
      ReadProblem problem;
      if (sourceProblem(problem, "the delta data cannot be read")) {
        pending_ = problem;
        break;
      }
      // The data ends inside the ODLT payload.
      if (facts_.heldBytes < 0 || facts_.heldBytes > place.offset) facts_.heldBytes = place.offset;
      const std::int64_t held = place.chunkSize - place.payloadLeft;
      cutAt(place.chunkOffset, place.chunkSize, held);
      if (limits_.salvage) {
        facts_.salvaged = true;
        place.ended = true;
      } else {
        pending_ = problemOf(ReadStatus::cutShort, Message::deltaFileReadError, lastCut_);
      }
      break;
    }
    nextPayload();
  }
  return added;
}

// One chunk further on the way to the next delta data.
void DeltaReader::nextPayload() {
  Place& place = *place_;
  // The walk moves past the payload: the window's bytes are no longer
  // those just before where the source stands.
  copiedRun_ = 0;
  ChunkHeader chunk;
  ReadProblem problem;
  const int next = nextChunk(chunk, problem);
  if (next < 0) {
    pending_ = problem;
    return;
  }
  if (next == 0) {
    place.ended = true;
    return;
  }
  const std::int64_t at = place.offset - 8;
  if (hasId(chunk, "ODLT")) {
    place.payloadLeft = chunk.size;
    place.chunkOffset = at;
    place.chunkSize = chunk.size;
    place.pad = false;
  } else if (hasId(chunk, "OKEY")) {
    warnOnce(ReadStatus::invalidData, "a second key frame at offset " + std::to_string(at) +
                                          " ends the delta data: what follows it is not read");
    place.ended = true;
  } else if (hasId(chunk, "OHDR") || hasId(chunk, "OVRS")) {
    // Stepped over as the loader reads them, so the walk stays in step with it.
    DeltaHeader later;
    const std::size_t bytes = hasId(chunk, "OHDR") ? later.bytes.size() : 16;
    (void)reader_.read(later.bytes.data(), bytes);
    if (hasId(chunk, "OHDR") && later.elementWidth() != header_.elementWidth())
      warnOnce(ReadStatus::invalidData, "the OHDR chunk at offset " + std::to_string(at) +
                                            " after the key frame is not used");
  } else {
    (void)reader_.skip(chunk.size);
    place.pad = (chunk.size & 1) != 0;
  }
  place.offset = reader_.offset();
}

// A second walk over the same part of the file finds the same things.
void DeltaReader::warnOnce(ReadStatus status, const std::string& reason,
                           std::optional<Message> message) {
  for (const ReadProblem& said : warnings_)
    if (said.reason == reason) return;
  warn(status, message, reason);
}

bool DeltaReader::grow(std::size_t bytes, ReadProblem& problem) {
  if (static_cast<std::int64_t>(bytes) > limits_.maxStreamBytes) {
    problem = problemOf(ReadStatus::tooLarge, Message::deltaFileTooLarge,
                        std::string(spool_ ? "the delta data read from a source that cannot seek"
                                           : "one frame's delta data") +
                            " takes more than the limit of " +
                            std::to_string(limits_.maxStreamBytes) + " bytes");
    return false;
  }
  if (!window_.borrowed && bytes <= static_cast<std::size_t>(window_.capacity)) return true;
  const std::size_t capacity = std::min<std::size_t>(
      std::max({bytes, 2 * static_cast<std::size_t>(window_.capacity), readAheadBytes}),
      static_cast<std::size_t>(limits_.maxStreamBytes));
  std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[capacity]);
  if (!bigger) {
    problem = problemOf(ReadStatus::outOfMemory, Message::outOfMemory);
    return false;
  }
  if (window_.size != 0) std::memcpy(bigger.get(), window_.bytes(), window_.size);
  window_.borrowed = nullptr;
  window_.data = std::move(bigger);
  window_.capacity = static_cast<std::int32_t>(capacity);
  return true;
}

void DeltaReader::compact() {
  if (spool_ || window_.position == 0) return;
  const std::int32_t left = window_.size - window_.position;
  if (window_.borrowed)
    window_.borrowed += window_.position;
  else if (left != 0)
    std::memmove(window_.data.get(), window_.data.get() + window_.position, left);
  windowBase_ += window_.position;
  window_.size = left;
  window_.position = 0;
}

// Makes the window hold at least `need` more bytes than it does, where the
// data has them; false only for a failure.
bool DeltaReader::pull(std::size_t need, ReadProblem& problem) {
  compact();
  if (lend(need)) return true;
  const auto size = static_cast<std::size_t>(window_.size);
  // Reads ahead where the limit leaves room for it.
  std::size_t wanted = std::max(need, readAheadBytes);
  if (static_cast<std::int64_t>(size + wanted) > limits_.maxStreamBytes) wanted = need;
  if (!grow(size + wanted, problem)) return false;
  const std::size_t added = pullBytes(window_.data.get() + size, wanted);
  window_.size += static_cast<std::int32_t>(added);
  if (added < need && pending_) {
    problem = *pending_;
    return false;
  }
  return true;
}

// Of a source in memory, the window is the rest of the payload where it
// lies: the bytes the window holds, when they are the last ones taken of
// that payload, and all that follows them in it. Nothing is copied.
bool DeltaReader::lend(std::size_t need) {
  const std::uint8_t* memory = reader_.source().contiguous();
  if (!memory || spool_ || pending_ || window_.borrowed) return false;
  Place& place = *place_;
  const std::int64_t left = window_.size - window_.position;
  if (left == 0 && place.payloadLeft == 0 && !place.ended) nextPayload();
  if (left > copiedRun_ || place.payloadLeft == 0 || pending_) return false;
  // A payload cut short is taken the usual way, which tells the cut.
  const std::int64_t end = std::min(reader_.sourceSize(), reader_.limit());
  if (place.offset + place.payloadLeft > end) return false;
  if (left + place.payloadLeft < static_cast<std::int64_t>(need)) return false;
  if (left + place.payloadLeft > limits_.maxStreamBytes) return false;
  const std::int64_t taken = place.payloadLeft;
  window_.borrowed = memory + (place.offset - left);
  window_.size = static_cast<std::int32_t>(left + taken);
  window_.position = 0;
  (void)reader_.skip(taken);
  place.offset = reader_.offset();
  place.payloadLeft = 0;
  place.pulled += taken;
  place.pad = (place.chunkSize & 1) != 0;
  copiedRun_ = left + taken;
  return true;
}

// Where to start again from the window's position: the walk as it stands,
// and the bytes taken already beyond the position, unless they are the last
// ones taken of the payload being read, when the walk is put back before them.
void DeltaReader::snapshot(Kept& kept) const {
  kept.streamOffset = windowBase_ + window_.position;
  if (spool_) return;
  kept.place = *place_;
  const std::int64_t left = window_.size - window_.position;
  if (left <= copiedRun_) {
    kept.place.offset -= left;
    kept.place.payloadLeft += left;
    kept.place.pulled -= left;
    if (left > 0) kept.place.pad = false;
    kept.ahead.clear();
    return;
  }
  kept.ahead.assign(window_.bytes() + window_.position, window_.bytes() + window_.size);
}

namespace {

void widen(RunsBox& into, const RunsBox& part) {
  if (part.empty()) return;
  if (into.empty()) {
    into = part;
    return;
  }
  into.left = std::min(into.left, part.left);
  into.right = std::max(into.right, part.right);
  into.firstRow = std::min(into.firstRow, part.firstRow);
  into.lastRow = std::max(into.lastRow, part.lastRow);
}

}  // namespace

// A frame known to be whole is applied as its runs come, with no look
// ahead for its end: each run goes in whole, so a window that ends inside
// the frame only leaves the rest of its runs for the next pull.
DeltaReader::Step DeltaReader::applyKnownFrame(RunsBox* box, ReadProblem& problem) {
  RunsBox total;
  for (;;) {
    WrittenSpan written;
    RunsBox part;
    const FrameStep step =
        box ? applyNextFrame(current_.data(), areaBytes_, elementBytes_, window_, written,
                             key_->stride, key_->width(), part)
            : applyNextFrame(current_.data(), areaBytes_, elementBytes_, window_, written);
    if (box) widen(total, part);
    if (step == FrameStep::ended) {
      if (box) *box = total;
      return Step::frame;
    }
    // What the run that stopped needs of the window.
    const std::int64_t left = window_.size - window_.position;
    std::int64_t need = 8 - left;
    if (left >= 8) {
      const auto count =
          static_cast<std::int32_t>(loadLittleEndian32(window_.bytes() + window_.position));
      need = 8 + std::int64_t{count} * elementBytes_ - left;
    }
    const std::int64_t endBefore = windowBase_ + window_.size;
    if (need <= 0 || !pull(static_cast<std::size_t>(need), problem)) return Step::failed;
    if (windowBase_ + window_.size == endBefore) return Step::none;  // the source has changed
  }
}

DeltaReader::Step DeltaReader::advance(bool apply, RunsBox* box, ReadProblem& problem) {
  if (elementBytes_ == 0) return Step::none;
  if (apply && windowBase_ + window_.position < wholeUpTo_) return applyKnownFrame(box, problem);
  const auto areaElements = static_cast<std::int64_t>(areaBytes_ / elementBytes_);
  std::int64_t scanned = windowBase_ + window_.position;  // the next run looked at, in the stream
  for (;;) {
    std::int64_t at = scanned - windowBase_, need = 0;
    const Extent extent =
        frameExtent(window_.bytes(), window_.size, at, elementBytes_, areaElements, need);
    scanned = windowBase_ + at;
    if (extent == Extent::broken) return Step::none;
    if (extent == Extent::whole) {
      wholeUpTo_ = std::max(wholeUpTo_, windowBase_ + at);
      if (apply) {
        WrittenSpan written;
        if (box)
          (void)applyNextFrame(current_.data(), areaBytes_, elementBytes_, window_, written,
                               key_->stride, key_->width(), *box);
        else
          (void)applyNextFrame(current_.data(), areaBytes_, elementBytes_, window_, written);
      } else {
        window_.position = static_cast<std::int32_t>(at);
      }
      return Step::frame;
    }
    if (place_->ended && !pending_) return Step::none;
    const std::int64_t endBefore = windowBase_ + window_.size;
    if (!pull(static_cast<std::size_t>(need), problem)) return Step::failed;
    if (windowBase_ + window_.size == endBefore) return Step::none;  // the data has ended
  }
}

void DeltaReader::restore(const Kept& kept) {
  if (spool_) {
    window_.position = static_cast<std::int32_t>(kept.streamOffset - windowBase_);
    return;
  }
  *place_ = kept.place;
  pending_.reset();
  (void)reader_.seekTo(kept.place.offset);
  window_.borrowed = nullptr;
  window_.size = 0;
  window_.position = 0;
  copiedRun_ = 0;
  windowBase_ = kept.streamOffset;
  ReadProblem ignored;
  if (!kept.ahead.empty() && grow(kept.ahead.size(), ignored)) {
    std::memcpy(window_.data.get(), kept.ahead.data(), kept.ahead.size());
    window_.size = static_cast<std::int32_t>(kept.ahead.size());
  }
}

void DeltaReader::keep() {
  if (!keeping_ || number_ % keepEvery_ != 0) return;
  if (!kept_.empty() && kept_.back().number >= number_) return;
  if (static_cast<std::int64_t>(areaBytes_) > limits_.maxKeptBytes) return;
  Kept kept;
  kept.number = number_;
  kept.pixels = current_;
  snapshot(kept);
  keptBytes_ += static_cast<std::int64_t>(kept.pixels.size() + kept.ahead.size());
  kept_.push_back(std::move(kept));
  // Over the budget: every other one goes, and half as many are kept on.
  while (keptBytes_ > limits_.maxKeptBytes && !kept_.empty()) {
    keepEvery_ *= 2;
    std::vector<Kept> thinned;
    keptBytes_ = 0;
    for (Kept& k : kept_)
      if (k.number % keepEvery_ == 0) {
        keptBytes_ += static_cast<std::int64_t>(k.pixels.size() + k.ahead.size());
        thinned.push_back(std::move(k));
      }
    kept_ = std::move(thinned);
  }
}

bool DeltaReader::count(ReadProblem& problem) {
  problem = {};
  if (facts_.counted) return true;
  try {
    if (number_ < 0) {
      // Nothing decoded, or a failed read left the window anywhere.
      Kept start;
      start.place = *start_;
      restore(start);
    }
    Kept here;
    snapshot(here);
    std::int64_t frames = std::max<std::int64_t>(number_, 0);
    Step step;
    while ((step = advance(false, nullptr, problem)) == Step::frame) ++frames;
    std::int64_t frameStart = windowBase_ + window_.position;
    if (step == Step::none) {
      // The rest of the container is walked for its size and its chunks.
      compact();
      if (spool_) {
        // What follows a break is of no use to a reader that cannot seek.
        std::vector<std::uint8_t> rest(readAheadBytes);
        while (!place_->ended && !pending_) (void)pullBytes(rest.data(), rest.size());
      } else {
        while (!place_->ended && !pending_) {
          window_.position = window_.size;
          compact();
          if (!pull(readAheadBytes, problem)) break;
        }
      }
      if (pending_ && !problem) problem = *pending_;
    }
    facts_.frames = frames;
    if (!problem) {
      if (facts_.heldBytes < 0) {
        // A source of unknown length: how much of the container it holds.
        const std::int64_t to = facts_.declaredBytes - reader_.offset();
        (void)reader_.skip(to);
        facts_.heldBytes = reader_.offset();
        if (facts_.heldBytes < facts_.declaredBytes) cutAt(-1, 0, 0);
      }
      const std::int64_t streamBytes = place_->pulled;
      if (elementBytes_ == 0) frameStart = 0;
      facts_.counted = true;
      wholeUpTo_ = std::max(wholeUpTo_, frameStart);
      facts_.streamBytes = streamBytes;
      facts_.breakOffset = frameStart == streamBytes ? -1 : frameStart;
      facts_.complete = key_->complete && facts_.heldBytes == facts_.declaredBytes &&
                        facts_.breakOffset < 0 && !facts_.salvaged;
    }
    restore(here);
    return !problem;
  } catch (const std::bad_alloc&) {
    number_ = -1;
    problem = problemOf(ReadStatus::outOfMemory, Message::outOfMemory);
    return false;
  }
}

bool DeltaReader::picture(std::int64_t number, ReaderPicture& picture, ReadProblem& problem) {
  problem = {};
  const auto noSuchFrame = [&](std::int64_t frames) {
    problem = problemOf(ReadStatus::noSuchFrame, Message::noSuchFrame,
                        std::to_string(number) + " of " + std::to_string(frames + 1) + " pictures");
    return false;
  };
  if (number < 0) return noSuchFrame(facts_.counted ? facts_.frames : 0);
  const RunsBox whole{0, key_->width() - 1, 0, key_->height() - 1};
  if (number == 0) {
    picture = {0, key_->pixels, whole};
    return true;
  }
  if (elementBytes_ == 0) {
    problem = problemOf(ReadStatus::unsupported, Message::unsupportedElementWidth,
                        "the header's element width is " + std::to_string(header_.elementWidth()));
    return false;
  }
  if (facts_.counted && number > facts_.frames) return noSuchFrame(facts_.frames);
  try {
    const auto after =
        std::upper_bound(kept_.begin(), kept_.end(), number,
                         [](std::int64_t n, const Kept& kept) { return n < kept.number; });
    const Kept* nearest = after == kept_.begin() ? nullptr : &*std::prev(after);
    const bool forward = number_ >= 1 && number_ <= number;
    if (!forward || (nearest && nearest->number > number_)) {
      // A reader that only goes forward keeps nothing; once one steps back,
      // pictures are kept on the way, so that the next step back replays little.
      if (number_ > number) keeping_ = true;
      if (nearest) {
        current_ = nearest->pixels;
        number_ = nearest->number;
        restore(*nearest);
      } else {
        current_.assign(key_->pixels, key_->pixels + areaBytes_);
        number_ = 0;
        Kept start;
        start.place = *start_;
        restore(start);
      }
      box_ = whole;
    }
    while (number_ < number) {
      RunsBox box;
      const Step step = advance(true, number_ + 1 == number ? &box : nullptr, problem);
      if (step == Step::failed) return false;
      if (step == Step::none) return noSuchFrame(number_);
      ++number_;
      box_ = box;
      keep();
    }
    picture = {number_, current_.data(), box_};
    return true;
  } catch (const std::bad_alloc&) {
    number_ = -1;  // whatever was half done is started again next time
    problem = problemOf(ReadStatus::outOfMemory, Message::outOfMemory);
    return false;
  }
}

}  // namespace varnock
