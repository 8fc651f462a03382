/*
 * Binds the format's loaders to a run: its members are the targets, its maxPictureBytes the limit
 * and showError the report. A load by path opens the input, then goes through loadDeltaStream,
 * where runLoad's description and the caller's options meet.
 */
#include "run/run_load.h"

#include "run/process_state.h"

namespace varnock {

namespace {

// The sink keeps a reference, so `run` must outlive it and the DeltaLoad that holds it.
MessageSink reportTo(RunState& run) {
  return [&run](Message message, const std::string& reason) { showError(run, message, reason); };
}

}  // namespace

DeltaLoad runLoad(RunState& run) {
  return {.into = {&run.deltaHeader, &run.versionBlock, &run.currentFrame, &run.deltaStream,
                   &run.frameWrites},
          .maxPictureBytes = run.maxPictureBytes,
          .report = reportTo(run),
          .salvage = run.runOptions.salvage};
}

DeltaLoad processLoad() { return runLoad(process); }

int loadDeltaStream(RunState& run, std::FILE* file, const LoadOptions& options) {
  DeltaLoad load = runLoad(run);
  load.keyFramePixels = options.keyFramePixels;
  return loadDeltaStreamInto(file, load, options.observer);
}

int loadDeltaStream(std::FILE* file, const LoadOptions& options) {
  return loadDeltaStream(process, file, options);
}

int loadDeltaFile(RunState& run, const LoadOptions& options) {
  DeltaInput input(reportTo(run));
  if (!input.open(run.runSettings.deltaPath, run.runOptions.regularInputOnly))
    return input.stopped() ? loadStopped : 0;
  return loadDeltaStream(run, input.stream(), options);
}

int loadDeltaFile(const LoadOptions& options) { return loadDeltaFile(process, options); }

std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream, KeyFramePixels pixelMode) {
  return readKeyFrame(stream, pixelMode, process.maxPictureBytes, reportTo(process));
}

bool inspectDeltaFile(DeltaFileInfo& info) {
  // Clearing `info` first means a failed open leaves defaults, not an earlier file's values; the
  // && below keeps the stream from being used unless the open succeeded.
  info = DeltaFileInfo{};
  const MessageSink report = reportTo(process);
  DeltaInput input(report);
  return input.open(process.runSettings.deltaPath) &&
         inspectDeltaStream(input.stream(), info, process.maxPictureBytes, report);
}

}  // namespace varnock
