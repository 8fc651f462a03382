// Where the run's frame goes at each frame's end: a picture file, the
// picture writer threads, or the frame sink of a front end that takes the
// frames itself.
#pragma once

#include "pictures/bmp_picture.h"
#include "run/run_state.h"

namespace varnock {

// Shows `failure` with showError on `run`, the system's reason beside it.
void showPictureFailure(RunState& run, const PictureFailure& failure);

// Writes run.currentFrame as a picture (BMP, or PNG as run.runOptions say)
// named run.runSettings.outputName, replacing any file of that name; hands
// it to run.runOptions.frameSink instead when one is set (frame_sink.h). 1
// when the whole picture was written and the file closed, 0 after a
// reported failure (the partial file stays). While the run's picture
// writers are busy (run/picture_pool.h), the frame is handed to them
// instead: 1 once it is theirs, 0 after reporting the first picture in
// number order that they failed to write.
// Requires: run.currentFrame.
int writeFrame(RunState& run);
// The same for the dialogs' run, `process`.
int writeFrame();

}  // namespace varnock
