// Loading a whole delta file from bytes, then decoding every frame into
// pictures written over one scratch file; what does not load is loaded
// again salvaging, as convert --salvage loads it.
#include "format/delta_decoder.h"
#include "format/delta_loader.h"
#include "fuzz/fuzz_support.h"
#include "run/run_decoders.h"
#include "run/run_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  fuzzing::SilentInterface ui;
  // The stream first: returning before it must leave no pointer to `ui` behind.
  std::FILE* stream = fuzzing::streamOver(data, size);
  if (!stream) return 0;
  fuzzing::startInput(ui);
  int loaded = loadDeltaStream(stream);
  if (!loaded) {
    std::rewind(stream);
    process.runOptions.salvage = true;
    loaded = loadDeltaStream(stream);
  }
  std::fclose(stream);
  if (loaded) {
    process.runSettings.outputName = fuzzing::scratchPicture();
    process.conversionActive = 1;
    const FrameDecoder decode = decoderFor(process.deltaHeader.elementWidth());
    // Each call consumes at least a count or ends the stream.
    while (decode && process.conversionActive &&
           process.deltaStream.position < process.deltaStream.size && decode() != 0) {
    }
  }
  resetProcessState();
  return 0;
}
