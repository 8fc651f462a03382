// The library's streaming reader against itself and against the run's
// loader and decoders. Fed whole from memory, through a callback that can
// seek, and through callbacks that give 1 and 7 bytes at a time and cannot
// seek, it opens or fails alike, counts the same pictures and the same
// break, and gives the same pictures read forward, then backward. Where
// the file is laid out as encoders lay it out (see `laidOutPlainly`), it
// loads where the run loads, fails with the run's message where the run
// fails, and gives every picture the run's decoders make. Inspecting tells
// what opening and counting tell.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format/delta_decoder.h"
#include "format/delta_loader.h"
#include "format/frame_image.h"
#include "fuzz/fuzz_support.h"
#include "resio/byte_order.h"
#include "run/frame_output.h"
#include "run/frame_sink.h"
#include "run/run_decoders.h"
#include "run/run_load.h"
#include "varnock/delta_file.h"

namespace {

using namespace varnock;

// The run's messages by name, in order.
class RecordingInterface : public fuzzing::SilentInterface {
 public:
  int report(Message message, const std::string&) override {
    said.push_back(messageName(message));
    return answerOk;
  }
  std::vector<std::string> said;
};

// Each picture the run makes, top row first.
class Pictures : public FrameSink {
 public:
  int takeFrame(const FrameImage& frame, const WrittenSpan&) override {
    std::vector<std::uint8_t> picture;
    for (std::int32_t y = frame.height() - 1; y >= 0; --y) {
      const std::uint8_t* row = frame.pixels + static_cast<std::size_t>(y) * frame.stride;
      picture.insert(picture.end(), row, row + frame.width());
    }
    taken.push_back(std::move(picture));
    return 1;
  }
  std::vector<std::vector<std::uint8_t>> taken;
};

[[noreturn]] void differ(const char* what) {
  std::fprintf(stderr, "the readers differ: %s\n", what);
  std::abort();
}

// Where the run's loader and the library read alike by design: nothing
// follows the container's declared end, no chunk runs past it, one key frame, the header chunks
// before it and of their own sizes, the key frame's chunk of the bitmap's.
bool laidOutPlainly(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return true;
  const std::int64_t end = 8 + std::int64_t{loadBigEndian32(data + 4)};
  // The loader counts no pad bytes, so it may read a little past the end.
  if (static_cast<std::int64_t>(size) > end + (end & 1)) return false;
  std::int64_t at = 12;
  bool key = false;
  while (at + 8 <= static_cast<std::int64_t>(size) && at < end) {
    const std::uint8_t* header = data + at;
    const std::int64_t chunk = loadBigEndian32(header + 4);
    if (std::memcmp(header, "\0\0\0\0", 4) == 0) return true;
    if (at + 8 + chunk > end) return false;
    const bool ohdr = std::memcmp(header, "OHDR", 4) == 0,
               ovrs = std::memcmp(header, "OVRS", 4) == 0;
    if ((ohdr || ovrs) && (key || chunk != (ohdr ? 96 : 16))) return false;
    const bool known =
        ohdr || ovrs || std::memcmp(header, "OKEY", 4) == 0 || std::memcmp(header, "ODLT", 4) == 0;
    // The run's stream over memory cannot seek past its end, where a file's can.
    if (!known && at + 8 + chunk > static_cast<std::int64_t>(size)) return false;
    if (std::memcmp(header, "OKEY", 4) == 0) {
      if (key) return false;
      key = true;
      if (at + 8 + 30 > static_cast<std::int64_t>(size)) return true;  // cut short there
      const auto width = static_cast<std::int32_t>(loadLittleEndian32(header + 8 + 18));
      const auto height = static_cast<std::int32_t>(loadLittleEndian32(header + 8 + 22));
      if (width >= 1 && height >= 0 && chunk != 1078 + rowStride(width) * height) return false;
    }
    at += 8 + chunk + (chunk & 1);
  }
  return true;
}

// The input through a callback, `step` bytes at most at a time.
lib::ReadCallback pieces(const std::uint8_t* data, std::size_t size, std::size_t step,
                         std::shared_ptr<std::size_t> at) {
  return [=](void* buffer, std::size_t count) -> std::int64_t {
    const std::size_t n = std::min({count, size - *at, step});
    std::memcpy(buffer, data + *at, n);
    *at += n;
    return static_cast<std::int64_t>(n);
  };
}

struct Reading {
  std::unique_ptr<lib::DeltaFile> file;
  lib::Error opened;
  bool counted = false;
  std::int64_t pictures = 0;
  lib::Error countError;
};

Reading readWith(std::unique_ptr<lib::DeltaFile> file, const lib::Error& error) {
  Reading r;
  r.file = std::move(file);
  r.opened = error;
  if (r.file) r.counted = r.file->countPictures(r.pictures, r.countError);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lib::OpenOptions options;
  options.maxPictureBytes = fuzzing::fuzzPixelAreaLimit;
  // Small windows and budgets, so that their edges are met on small inputs.
  options.maxKeptBytes = 4096;

  std::vector<Reading> readings;
  lib::Error error;
  readings.push_back(readWith(lib::DeltaFile::open(data, size, error, options), error));
  {
    auto at = std::make_shared<std::size_t>(0);
    readings.push_back(
        readWith(lib::DeltaFile::open(pieces(data, size, 1 << 20, at), error, options,
                                      [=](std::int64_t offset) {
                                        if (offset < 0 || static_cast<std::size_t>(offset) > size)
                                          return false;
                                        *at = static_cast<std::size_t>(offset);
                                        return true;
                                      }),
                 error));
  }
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}})
    readings.push_back(
        readWith(lib::DeltaFile::open(pieces(data, size, step, std::make_shared<std::size_t>(0)),
                                      error, options),
                 error));

  const Reading& whole = readings.front();
  for (const Reading& r : readings) {
    if ((r.file != nullptr) != (whole.file != nullptr)) differ("whether the file opens");
    if (r.opened.status != whole.opened.status) {
      std::fprintf(stderr, "%s / %s vs %s / %s\n", r.opened.describe().c_str(),
                   r.opened.name.c_str(), whole.opened.describe().c_str(),
                   whole.opened.name.c_str());
      differ("the status of the failed open");
    }
    if (!r.file) continue;
    if (r.counted != whole.counted || r.pictures != whole.pictures ||
        r.countError.status != whole.countError.status)
      differ("the count");
    const lib::Info& a = r.file->info();
    const lib::Info& b = whole.file->info();
    if (a.width != b.width || a.height != b.height || a.frames != b.frames ||
        a.complete != b.complete || a.breakOffset != b.breakOffset ||
        a.streamBytes != b.streamBytes || a.palette != b.palette ||
        a.declaredBytes != b.declaredBytes || (r.counted && a.heldBytes != b.heldBytes) ||
        a.chunks.size() != b.chunks.size()) {
      for (const lib::Info* i : {&a, &b})
        std::fprintf(
            stderr,
            "%dx%d frames %lld complete %d break %lld stream %lld held %lld/%lld chunks %zu\n",
            i->width, i->height, (long long)i->frames, i->complete, (long long)i->breakOffset,
            (long long)i->streamBytes, (long long)i->heldBytes, (long long)i->declaredBytes,
            i->chunks.size());
      differ("what the file holds");
    }
  }

  // Every picture each gives, forward and back, equals the first reading's.
  std::vector<std::vector<std::uint8_t>> given;
  if (whole.file) {
    const std::int64_t count = whole.counted ? whole.pictures : 0;
    for (Reading& r : readings) {
      lib::Frame frame;
      for (std::int64_t n = 0; n < 2 * count; ++n) {
        const std::int64_t number = n < count ? n : 2 * count - 1 - n;
        if (!r.file->read(number, frame, error)) differ("a picture does not read");
        if (&r == &readings.front() && n < count) given.push_back(frame.indexes);
        if (frame.indexes != given[static_cast<std::size_t>(number)]) differ("a picture");
        lib::FrameView view;
        if (!r.file->view(number, view, error)) differ("a picture does not view");
        for (std::int32_t y = 0; y < view.height; ++y)
          if (std::memcmp(view.row(y),
                          frame.indexes.data() + static_cast<std::size_t>(y) * view.width,
                          static_cast<std::size_t>(view.width)) != 0)
            differ("a viewed picture");
      }
    }
    // Inspecting, the key frame's rows unread, tells what opening and counting tell.
    lib::Info inspected;
    if (whole.counted && !lib::DeltaFile::inspect(data, size, inspected, error, options))
      differ("whether inspecting loads");
    const lib::Info& opened = whole.file->info();
    if (whole.counted &&
        (inspected.frames != opened.frames || inspected.complete != opened.complete ||
         inspected.breakOffset != opened.breakOffset || inspected.palette != opened.palette ||
         inspected.keyFrameMissingBytes != opened.keyFrameMissingBytes ||
         inspected.chunks.size() != opened.chunks.size()))
      differ("what inspecting tells");
  }

  if (!laidOutPlainly(data, size)) return 0;
  RecordingInterface ui;
  // The stream first: returning before it must leave no pointer to `ui` behind.
  std::FILE* stream = fuzzing::streamOver(data, size);
  if (!stream) return 0;
  fuzzing::startInput(ui);
  const bool loaded = loadDeltaStream(stream) == 1;
  std::fclose(stream);
  const bool read = whole.file && whole.counted;
  if (!loaded) {
    const std::string& why = whole.file ? whole.countError.name : whole.opened.name;
    const bool memory = why == "outOfMemory" || why == "cannotAllocateBitmap" ||
                        why == "cannotAllocateDib" || why == "deltaFileTooLarge";
    if (read && !memory) {
      std::fprintf(stderr, "run: %s\n", ui.said.empty() ? "-" : ui.said.back().c_str());
      differ("whether the file loads (the run fails)");
    }
    if (!read && !memory && (ui.said.empty() || ui.said.back() != why)) {
      std::fprintf(stderr, "run: %s lib: %s (%s)\n", ui.said.empty() ? "-" : ui.said.back().c_str(),
                   why.c_str(), (whole.file ? whole.countError : whole.opened).describe().c_str());
      differ("the message of the failure");
    }
    resetProcessState();
    return 0;
  }
  if (!read) {
    std::fprintf(stderr, "lib: %s\n",
                 (whole.file ? whole.countError : whole.opened).describe().c_str());
    differ("whether the file loads (the library fails)");
  }
  Pictures pictures;
  process.runOptions.frameSink = &pictures;
  process.conversionActive = 1;
  if (!writeFrame()) differ("the key frame");
  const FrameDecoder decode = decoderFor(process.deltaHeader.elementWidth());
  while (decode && process.conversionActive &&
         process.deltaStream.position < process.deltaStream.size && decode() == frameWritten) {
  }
  process.runOptions.frameSink = nullptr;
  if (static_cast<std::int64_t>(pictures.taken.size()) != whole.pictures)
    differ("the number of pictures");
  for (std::size_t n = 0; n < pictures.taken.size(); ++n)
    if (pictures.taken[n] != given[n]) differ("a picture of the run");
  resetProcessState();
  return 0;
}
