// The run's load: the delta file named in a run's settings read into its
// state under its maxPictureBytes, every failure shown with showError. The format's own forms
// (format/) take their targets, limit and reporting as arguments.
#pragma once

#include <cstdio>
#include <memory>

#include "format/delta_info.h"
#include "format/delta_loader.h"
#include "format/frame_image.h"
#include "run/run_state.h"

namespace varnock {

// How a load treats the key frame's pixels; an inspection only steps over them.
struct LoadOptions {
  // Sees every chunk header before it is handled, when given; 0 from it
  // ends the load as a failure that it has reported itself.
  const ChunkHandler* observer = nullptr;
  KeyFramePixels keyFramePixels = KeyFramePixels::read;
};

// What loadDeltaFile gives when the read of a pipe was stopped (see
// setReadStopDescriptor): nothing was shown, and the run ends as stopped.
inline constexpr int loadStopped = -1;

// A load into the run's deltaHeader, versionBlock, currentFrame,
// deltaStream and frameWrites, under its maxPictureBytes, reporting with
// showError on the run, salvaging when its runOptions say so. The form
// without a run is for `process`.
DeltaLoad runLoad(RunState& run);
DeltaLoad processLoad();

// Opens run.runSettings.deltaPath and reads it whole. 1 when loaded; 0
// after a failure, which has always been reported to the user by then;
// loadStopped. A file that cannot seek (a pipe, a FIFO) is first read into
// memory, as far as its container header says it goes.
int loadDeltaFile(RunState& run, const LoadOptions& options = {});
int loadDeltaFile(const LoadOptions& options = {});

// The same from a stream open for binary reading at its first byte, which
// stays open. The stream must be able to seek.
int loadDeltaStream(RunState& run, std::FILE* file, const LoadOptions& options = {});
int loadDeltaStream(std::FILE* file, const LoadOptions& options = {});

// readKeyFrame under process.maxPictureBytes, reporting with showError.
std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream,
                                         KeyFramePixels pixelMode = KeyFramePixels::read);

// What process.runSettings.deltaPath holds (format/delta_info.h), every
// failure shown; the process-wide record is left as it was.
bool inspectDeltaFile(DeltaFileInfo& info);

}  // namespace varnock
