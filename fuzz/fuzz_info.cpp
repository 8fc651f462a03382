// What info reports, from arbitrary bytes.
#include <cstdlib>

#include "format/delta_info.h"
#include "fuzz/fuzz_support.h"
#include "run/run_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  fuzzing::SilentInterface ui;
  // The stream first: returning before it must leave no pointer to `ui` behind.
  std::FILE* stream = fuzzing::streamOver(data, size);
  if (!stream) return 0;
  fuzzing::startInput(ui);
  DeltaFileInfo info;
  if (inspectDeltaStream(stream, info, process.maxPictureBytes,
                         [](Message m, const std::string& r) { showError(m, r); })) {
    // A complete stream has no break, an incomplete one breaks inside it;
    // the file is complete when its stream and its key frame are.
    const bool streamComplete = info.breakOffset < 0;
    if (info.complete != (streamComplete && info.keyFrameComplete)) std::abort();
    if (!streamComplete && info.breakOffset > info.streamBytes) std::abort();
    if (info.keyFrameComplete && info.keyFrameMissingBytes != 0) std::abort();
  }
  std::fclose(stream);
  resetProcessState();
  return 0;
}
