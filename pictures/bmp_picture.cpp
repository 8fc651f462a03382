/*
 * Writes the file header, info header, 256 palette entries and pixel rows in file order, and
 * starts each part only if the one before it went out whole. The first part that fails picks the
 * message and the errno value. The stream from openPicture is closed on every path after it
 * opened, and the close can still turn success into failure.
 */
#include "pictures/bmp_picture.h"

#include <cerrno>
#include <cstdio>

#include "pictures/picture_file.h"
#include "tevrin/my_fwrite.h"

namespace varnock {

std::optional<PictureFailure> writeBmpPicture(const FrameImage& frame, const std::string& name,
                                              char* streamBuffer, OutputFolder* folder) {
  int error = 0;
  PictureFile picture = openPicture(name, error, folder);
  std::FILE* file = picture.stream;
  if (!file) return PictureFailure{Message::errorOpeningOutputFile, error};
  const std::size_t rows = static_cast<std::size_t>(frame.height());
  // The buffer has to be set before the first write. A picture too large for it gets just the
  // bytes ahead of the pixels buffered.
  const std::size_t pictureBytes = picturePixelOffset + frame.pixelAreaBytes();
  (void)std::setvbuf(file, streamBuffer, _IOFBF,
                     pictureBytes <= pictureStreamBufferBytes ? pictureBytes : picturePixelOffset);

  std::optional<Message> failure;
  // Cleared so that a short write that sets no errno reports 0, not a leftover value.
  errno = 0;
  if (My_fwrite(frame.fileHeader.data(), bmpFileHeaderBytes, 1, file) != 1) {
    failure = Message::errorWritingFileHeader;
  } else if (My_fwrite(frame.bitmap.get(), bmpInfoHeaderBytes, 1, file) != 1) {
    failure = Message::errorWritingInfoHeader;
  } else if (My_fwrite(frame.palette(), 4, 256, file) != 256) {
    failure = Message::errorWritingColors;
  } else if (rows != 0 &&
             My_fwrite(frame.pixels, static_cast<std::size_t>(frame.stride), rows, file) != rows) {
    failure = Message::errorWritingImage;
  }
  // Taken before closePicture, whose own calls may change errno.
  if (failure) error = errno;
  // The last bytes reach the file when the stream is flushed, so a failed
  // close is a failed picture too.
  int closeError = 0;
  // The close stands first in the condition so that it runs even after a failed write, whose
  // message and errno are then kept.
  if (!closePicture(picture, closeError) && !failure) {
    failure = Message::errorWritingImage;
    error = closeError;
  }
  if (failure) return PictureFailure{*failure, error};
  return std::nullopt;
}

}  // namespace varnock
