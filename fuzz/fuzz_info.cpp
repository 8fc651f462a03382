// What info reports, from arbitrary bytes, and what info --salvage reports.
#include <cstdlib>

#include "format/delta_info.h"
#include "fuzz/fuzz_support.h"
#include "run/run_load.h"

namespace {

// What holds of every description, salvaged or not.
void checkDescription(const varnock::DeltaFileInfo& info, bool salvage) {
  // A complete stream has no break, an incomplete one breaks inside it;
  // the file is complete when its stream and its key frame are, and the
  // file holds all of its container.
  const bool streamComplete = info.breakOffset < 0;
  if (info.complete != (streamComplete && info.keyFrameComplete && !info.cut.cutShort()))
    std::abort();
  if (!streamComplete && info.breakOffset > info.streamBytes) std::abort();
  if (info.keyFrameComplete && info.keyFrameMissingBytes != 0) std::abort();
  const varnock::DeltaCut& cut = info.cut;
  if (cut.containerHeldBytes < 0 || cut.containerHeldBytes > cut.containerBytes) std::abort();
  // Only a salvaging load keeps a chunk cut short, and it holds less than it declares.
  if (cut.chunkCutShort() &&
      (!salvage || cut.chunkHeldBytes < 0 || cut.chunkHeldBytes >= cut.chunkBytes ||
       cut.chunkHeldBytes > info.streamBytes))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  fuzzing::SilentInterface ui;
  // The stream first: returning before it must leave no pointer to `ui` behind.
  std::FILE* stream = fuzzing::streamOver(data, size);
  if (!stream) return 0;
  fuzzing::startInput(ui);
  const MessageSink report = [](Message m, const std::string& r) { showError(m, r); };
  DeltaFileInfo info;
  const bool loaded = inspectDeltaStream(stream, info, process.maxPictureBytes, report);
  if (loaded) checkDescription(info, false);
  std::rewind(stream);
  DeltaFileInfo salvaged;
  const bool salvageLoaded =
      inspectDeltaStream(stream, salvaged, process.maxPictureBytes, report, true);
  if (salvageLoaded) checkDescription(salvaged, true);
  // Salvage changes nothing for a file that loads without it.
  if (loaded && (!salvageLoaded || salvaged.frames != info.frames ||
                 salvaged.complete != info.complete || salvaged.cut.chunkCutShort()))
    std::abort();
  std::fclose(stream);
  resetProcessState();
  return 0;
}
