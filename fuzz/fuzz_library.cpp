// The library's reader against the run's: the same bytes load in both or
// fail in both with the same last message, the same number of pictures,
// and every picture the run's decoder makes is the one the library gives,
// read forward and then backward, and viewed; inspecting tells what
// opening tells.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/delta_decoder.h"
#include "format/delta_loader.h"
#include "run/frame_output.h"
#include "run/frame_sink.h"
#include "fuzz/fuzz_support.h"
#include "varnock/delta_file.h"
#include "run/run_decoders.h"
#include "run/run_load.h"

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
  std::fprintf(stderr, "the library and the run differ: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RecordingInterface ui;
  // The stream first: returning before it must leave no pointer to `ui` behind.
  std::FILE* stream = fuzzing::streamOver(data, size);
  if (!stream) return 0;
  fuzzing::startInput(ui);
  lib::OpenOptions options;
  options.maxPictureBytes = fuzzing::fuzzPixelAreaLimit;
  lib::Error error;
  std::unique_ptr<lib::DeltaFile> file =
      lib::DeltaFile::open(std::span<const std::uint8_t>(data, size), error, options);

  const bool loaded = loadDeltaStream(stream) == 1;
  std::fclose(stream);
  if (loaded != (file != nullptr)) differ("whether the file loads");
  // Inspecting, the key frame's rows unread, tells what opening tells; it
  // may load where opening fails only for want of the picture.
  lib::Info inspected;
  lib::Error whyNot;
  const bool described = lib::DeltaFile::inspect(std::span<const std::uint8_t>(data, size),
                                                 inspected, whyNot, options);
  if (loaded && !described) differ("whether inspecting loads");
  if (!loaded) {
    if (ui.said.empty() || ui.said.back() != error.name) differ("the message of the failure");
    if (described && error.name != "cannotAllocateBitmap" && error.name != "outOfMemory")
      differ("whether inspecting fails");
    resetProcessState();
    return 0;
  }
  const lib::Info& opened = file->info();
  if (inspected.width != opened.width || inspected.height != opened.height ||
      inspected.frames != opened.frames || inspected.complete != opened.complete ||
      inspected.breakOffset != opened.breakOffset || inspected.palette != opened.palette ||
      inspected.keyFrameMissingBytes != opened.keyFrameMissingBytes ||
      inspected.chunks.size() != opened.chunks.size())
    differ("what inspecting tells");
  Pictures pictures;
  process.runOptions.frameSink = &pictures;
  process.conversionActive = 1;
  if (!writeFrame()) differ("the key frame");
  const FrameDecoder decode = decoderFor(process.deltaHeader.elementWidth());
  while (decode && process.conversionActive &&
         process.deltaStream.position < process.deltaStream.size && decode() == frameWritten) {
  }
  process.runOptions.frameSink = nullptr;
  if (static_cast<std::int64_t>(pictures.taken.size()) != file->pictures())
    differ("the number of pictures");
  lib::Frame frame;
  const auto count = static_cast<std::int64_t>(pictures.taken.size());
  for (std::int64_t n = 0; n < 2 * count; ++n) {
    const std::int64_t number = n < count ? n : 2 * count - 1 - n;
    if (!file->read(number, frame, error)) differ("a picture does not read");
    if (frame.indexes != pictures.taken[static_cast<std::size_t>(number)]) differ("a picture");
    // Viewed again where the reader holds it: the same rows.
    lib::FrameView view;
    if (!file->view(number, view, error)) differ("a picture does not view");
    for (std::int32_t y = 0; y < view.height; ++y)
      if (std::memcmp(view.row(y), frame.indexes.data() + static_cast<std::size_t>(y) * view.width,
                      static_cast<std::size_t>(view.width)) != 0)
        differ("a viewed picture");
  }
  resetProcessState();
  return 0;
}
