#include "run/run_load.h"

#include "run/process_state.h"

namespace varnock {

DeltaLoad processLoad() {
  return {.into = {&process.deltaHeader, &process.versionBlock, &process.currentFrame,
                   &process.deltaStream, &process.frameWrites},
          .maxPictureBytes = process.maxPictureBytes,
          .report = showError};
}

int loadDeltaStream(std::FILE* file, const LoadOptions& options) {
  DeltaLoad load = processLoad();
  load.keyFramePixels = options.keyFramePixels;
  return loadDeltaStreamInto(file, load, options.observer);
}

int loadDeltaFile(const LoadOptions& options) {
  DeltaInput input(showError);
  if (!input.open(process.runSettings.deltaPath)) return input.stopped() ? loadStopped : 0;
  return loadDeltaStream(input.stream(), options);
}

std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream, KeyFramePixels pixelMode) {
  return readKeyFrame(stream, pixelMode, process.maxPictureBytes, showError);
}

bool inspectDeltaFile(DeltaFileInfo& info) {
  info = DeltaFileInfo{};
  DeltaInput input(showError);
  return input.open(process.runSettings.deltaPath) &&
         inspectDeltaStream(input.stream(), info, process.maxPictureBytes, showError);
}

}  // namespace varnock
