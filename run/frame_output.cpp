#include "run/frame_output.h"

#include <optional>

#include "pictures/bmp_picture.h"
#include "pictures/picture_file.h"
#include "run/picture_pool.h"
#include "pictures/png_picture.h"
#include "run/process_state.h"

namespace varnock {
namespace {

// The stream buffer of the pictures. One that holds a whole picture sends
// it to the system in one write: on ext4 each write that lengthens a file
// costs some 5 us of journalling, more than copying the picture into the
// buffer as long as it is small. A larger picture gets a buffer of just its
// headers and palette: those go in one write, the rows straight from the
// frame in one more, and the rows' last bytes past a whole multiple of the
// buffer in a third. This one serves the pictures written on the run's
// thread; each picture writer thread has its own.
char pictureBuffer[pictureStreamBufferBytes];

}  // namespace

void showPictureFailure(const PictureFailure& failure) {
  if (failure.message == Message::errorOpeningOutputFile)
    showError(failure.message, openFailureReason(failure.error));
  else
    showSystemError(failure.message, failure.error);
}

int writeFrame() {
  // A front end that takes the frames (an animation, the web page) gets
  // each one here instead of a picture file.
  if (process.runOptions.frameSink) {
    const int taken =
        process.runOptions.frameSink->takeFrame(*process.currentFrame, process.frameWrites);
    if (taken) ++process.picturesWritten;
    return taken;
  }
  if (process.picturePool) return handOverFrame();
  const std::optional<PictureFailure> failure =
      process.runOptions.pictureFormat == PictureFormat::png
          ? writePngPicture(*process.currentFrame, process.runSettings.outputName)
          : writeBmpPicture(*process.currentFrame, process.runSettings.outputName, pictureBuffer);
  if (failure) {
    showPictureFailure(*failure);
    return 0;
  }
  ++process.picturesWritten;
  return 1;
}

}  // namespace varnock
