// What info reports, from arbitrary bytes.
#include <cstdlib>

#include "delta/delta_info.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  fuzzing::SilentInterface ui;
  fuzzing::startInput(ui);
  std::FILE* stream = fuzzing::streamOver(data, size);
  if (!stream) return 0;
  DeltaFileInfo info;
  if (inspectDeltaStream(stream, info)) {
    // A complete stream has no break, an incomplete one breaks inside it.
    if (info.complete != (info.breakOffset < 0)) std::abort();
    if (!info.complete && (info.breakOffset > info.streamBytes)) std::abort();
  }
  std::fclose(stream);
  resetProcessState();
  return 0;
}
