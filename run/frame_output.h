// Where the run's frame goes at each frame's end: a picture file, the
// picture writer threads, or the frame sink of a front end that takes the
// frames itself.
#pragma once

#include "pictures/bmp_picture.h"

namespace varnock {

// Shows `failure` with showError, the system's reason beside it.
void showPictureFailure(const PictureFailure& failure);

// Writes process.currentFrame as a BMP file named process.runSettings.outputName,
// replacing any file of that name; hands it to process.runOptions.frameSink instead when
// one is set (frame_sink.h). 1 when the whole picture was written and
// the file closed, 0 after a reported failure (the partial file stays).
// While the run's picture writers are busy (run/picture_pool.h), the frame
// is handed to them instead: 1 once it is theirs, 0 after reporting the
// first picture in number order that they failed to write.
// Requires: process.currentFrame.
int writeFrame();

}  // namespace varnock
