#include "run/frame_output.h"

#include <optional>

#include "pictures/bmp_picture.h"
#include "pictures/picture_file.h"
#include "run/picture_pool.h"
#include "pictures/png_picture.h"
#include "run/process_state.h"
#include "run/frame_sink.h"

namespace varnock {
// The pictures' stream buffer (RunState::pictureBuffer): one that holds a
// whole picture sends it to the system in one write: on ext4 each write
// that lengthens a file costs some 5 us of journalling, more than copying
// the picture into the buffer as long as it is small. A larger picture gets
// a buffer of just its headers and palette: those go in one write, the rows
// straight from the frame in one more, and the rows' last bytes past a
// whole multiple of the buffer in a third.

void showPictureFailure(RunState& run, const PictureFailure& failure) {
  if (failure.message == Message::errorOpeningOutputFile)
    showError(run, failure.message, openFailureReason(failure.error));
  else
    showSystemError(run, failure.message, failure.error);
}

int writeFrame() { return writeFrame(process); }

int writeFrame(RunState& run) {
  // A front end that takes the frames (an animation, the web page) gets
  // each one here instead of a picture file.
  if (run.runOptions.frameSink) {
    const int taken = run.runOptions.frameSink->takeFrame(*run.currentFrame, run.frameWrites);
    if (taken) ++run.picturesWritten;
    return taken;
  }
  if (run.picturePool) return handOverFrame(run);
  const std::optional<PictureFailure> failure =
      run.runOptions.pictureFormat == PictureFormat::png
          ? writePngPicture(*run.currentFrame, run.runSettings.outputName,
                            run.runOptions.pictureFolder)
          : writeBmpPicture(*run.currentFrame, run.runSettings.outputName, run.pictureBuffer.get(),
                            run.runOptions.pictureFolder);
  if (failure) {
    showPictureFailure(run, *failure);
    return 0;
  }
  ++run.picturesWritten;
  return 1;
}

}  // namespace varnock
