#include "delta/frame_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "delta/picture_file.h"
#include "delta/picture_pool.h"
#include "delta/png_picture.h"
#include "delta/process_state.h"
#include "tevrin/my_fwrite.h"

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

// Reads `count` bytes; on a short read the rest stays as it was and the
// caller's one-time report is raised.
void readItem(std::FILE* stream, void* buffer, std::size_t count, bool& shortRead) {
  if (count != 0 && std::fread(buffer, 1, count, stream) != count) shortRead = true;
}

// Steps over `count` bytes of rows by seeking, without reading them; the
// number of bytes the file lacked comes back.
std::int64_t skipRows(std::FILE* stream, std::int64_t count) {
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return count;
  const long end = std::ftell(stream);
  const std::int64_t present = std::min<std::int64_t>(count, std::max<long>(0, end - here));
  (void)std::fseek(stream, static_cast<long>(here + present), SEEK_SET);
  return count - present;
}

// The bytes from the stream's position to its end; the position stays.
std::int64_t bytesLeft(std::FILE* stream) {
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(stream);
  (void)std::fseek(stream, here, SEEK_SET);
  return std::max<std::int64_t>(0, std::int64_t{end} - here);
}

std::string describePictureSize(std::int32_t width, std::int32_t height, std::int64_t bytes,
                                std::int64_t held, std::int64_t limit) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels, " +
         std::to_string(bytes) + " bytes, of which the file holds " + std::to_string(held) +
         "; the limit is " + std::to_string(limit);
}

}  // namespace

std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream, KeyFramePixels pixelMode) {
  return readKeyFrame(stream, pixelMode, process.maxPictureBytes, showError);
}

std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream, KeyFramePixels pixelMode,
                                         std::int64_t maxPictureBytes, const MessageSink& report) {
  bool shortRead = false;
  // A key frame cut short gets one message, not one per missing row.
  auto reportShortRead = [&] {
    if (shortRead) report(Message::errorReadingDeltaFile, {});
  };
  // The one way out without a frame: what was missing first, then why.
  auto fail = [&](Message message, const std::string& reason = {}) {
    reportShortRead();
    report(message, reason);
    return nullptr;
  };

  std::array<std::uint8_t, bmpFileHeaderBytes> fileHeader{};
  readItem(stream, fileHeader.data(), fileHeader.size(), shortRead);
  if (fileHeader[0] != 0x42 || fileHeader[1] != 0x4D) return fail(Message::keyFrameNotBitmap);

  std::uint8_t infoHeader[bmpInfoHeaderBytes] = {};
  readItem(stream, infoHeader, sizeof infoHeader, shortRead);
  if (loadLittleEndian16(infoHeader + 14) != 8) return fail(Message::onlyEightBitDelta);

  const auto width = static_cast<std::int32_t>(loadLittleEndian32(infoHeader + 4));
  const auto height = static_cast<std::int32_t>(loadLittleEndian32(infoHeader + 8));
  const std::int64_t stride = rowStride(width);
  // A stride beyond 32 bits cannot be held, whatever the height.
  if (width < 1 || height < 0 || stride > std::numeric_limits<std::int32_t>::max() ||
      stride * height > formatPixelAreaLimit)
    return fail(Message::invalidDeltaFile);
  // The limit keeps a small file from claiming a huge picture; rows that are
  // all in the file cost no more than the file, whatever their size.
  const std::int64_t held =
      std::clamp<std::int64_t>(bytesLeft(stream) - bmpPaletteBytes, 0, stride * height);
  if (stride * height > maxPictureBytes && held < stride * height)
    return fail(Message::pictureTooLarge,
                describePictureSize(width, height, stride * height, held, maxPictureBytes));

  std::unique_ptr<FrameImage> frame(new (std::nothrow) FrameImage);
  if (!frame) return fail(Message::cannotAllocateDib);
  frame->fileHeader = fileHeader;
  frame->stride = static_cast<std::int32_t>(stride);
  const auto areaBytes = static_cast<std::size_t>(stride * height);
  const bool keepPixels = pixelMode == KeyFramePixels::read;
  frame->bitmap.reset(new (std::nothrow)
                          std::uint8_t[bitmapPixelOffset + (keepPixels ? areaBytes : 0)]);
  if (!frame->bitmap) return fail(Message::cannotAllocateBitmap);
  std::uint8_t* block = frame->bitmap.get();
  std::memcpy(block, infoHeader, sizeof infoHeader);

  std::uint8_t* palette = block + bmpInfoHeaderBytes;
  std::memset(palette, 0, bmpPaletteBytes);
  readItem(stream, palette, bmpPaletteBytes, shortRead);

  if (!keepPixels) {
    frame->missingPixelBytes = skipRows(stream, static_cast<std::int64_t>(areaBytes));
  } else {
    // The rows are one contiguous run in the file and in memory; whatever
    // a short read leaves unfilled stays zero.
    frame->pixels = block + bitmapPixelOffset;
    const std::size_t got = areaBytes == 0 ? 0 : std::fread(frame->pixels, 1, areaBytes, stream);
    if (got != areaBytes) std::memset(frame->pixels + got, 0, areaBytes - got);
    frame->missingPixelBytes = static_cast<std::int64_t>(areaBytes - got);
  }
  if (frame->missingPixelBytes != 0) shortRead = true;
  frame->complete = !shortRead;
  reportShortRead();
  return frame;
}

void showPictureFailure(const PictureFailure& failure) {
  if (failure.message == Message::errorOpeningOutputFile)
    showError(failure.message, openFailureReason(failure.error));
  else
    showSystemError(failure.message, failure.error);
}

std::optional<PictureFailure> writeBmpPicture(const FrameImage& frame, const std::string& name,
                                              char* streamBuffer) {
  int error = 0;
  PictureFile picture = openPicture(name, error);
  std::FILE* file = picture.stream;
  if (!file) return PictureFailure{Message::errorOpeningOutputFile, error};
  const std::size_t rows = static_cast<std::size_t>(frame.height());
  const std::size_t pictureBytes = picturePixelOffset + frame.pixelAreaBytes();
  (void)std::setvbuf(file, streamBuffer, _IOFBF,
                     pictureBytes <= pictureStreamBufferBytes ? pictureBytes : picturePixelOffset);

  std::optional<Message> failure;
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
  if (failure) error = errno;
  // The last bytes reach the file when the stream is flushed, so a failed
  // close is a failed picture too.
  int closeError = 0;
  if (!closePicture(picture, closeError) && !failure) {
    failure = Message::errorWritingImage;
    error = closeError;
  }
  if (failure) return PictureFailure{*failure, error};
  return std::nullopt;
}

int writeFrame() {
  // A front end that takes the frames (an animation, the web page) gets
  // each one here instead of a picture file.
  if (process.frameSink) {
    const int taken = process.frameSink->takeFrame(*process.currentFrame, process.frameWrites);
    if (taken) ++process.picturesWritten;
    return taken;
  }
  if (process.picturePool) return handOverFrame();
  const std::optional<PictureFailure> failure =
      process.pictureFormat == PictureFormat::png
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
