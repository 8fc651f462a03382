#include "delta/frame_image.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
// buffer in a third. Pictures are written one at a time.
constexpr std::size_t wholePictureLimit = std::size_t{256} << 10;
char pictureBuffer[wholePictureLimit];

// A picture's file, open for writing at its start, and how long the file of
// that name was before (0 when it is new).
//
// An old picture is written over in place and then cut to the bytes written,
// rather than truncated when it is opened: on ext4 truncating frees the old
// blocks (on a "discard" mount, discarding them there and then) and makes
// the close start writing the new picture back, which made a second run
// over the same names 3 to 4 times slower than the first. Removing the old
// name first frees the same blocks and was 2 to 4 times slower too. The file
// ends up as truncating would leave it, with its name, links and
// permissions kept.
struct PictureFile {
  std::FILE* stream = nullptr;
  long long oldLength = 0;
};

PictureFile openPicture(const std::string& name) {
#ifdef _WIN32
  return {std::fopen(name.c_str(), "wb"), 0};
#else
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  struct stat info;
  long long oldLength = std::numeric_limits<long long>::max();  // unknown: always cut
  if (fstat(fd, &info) == 0) oldLength = S_ISREG(info.st_mode) ? info.st_size : 0;
  std::FILE* stream = fdopen(fd, "wb");  // never truncates
  if (!stream) close(fd);
  return {stream, oldLength};
#endif
}

// Flushes and closes; what is left of a longer old picture behind the bytes
// that reached the file is cut off first. False when any of it failed.
bool closePicture(PictureFile& picture) {
  bool done = std::fflush(picture.stream) == 0;
#ifndef _WIN32
  if (picture.oldLength > 0) {
    const int fd = fileno(picture.stream);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || (end < picture.oldLength && ftruncate(fd, end) != 0)) done = false;
  }
#endif
  return std::fclose(picture.stream) == 0 && done;
}

// Reads `count` bytes; on a short read the rest stays as it was and the
// caller's one-time report is raised.
void readItem(std::FILE* stream, void* buffer, std::size_t count, bool& shortRead) {
  if (count != 0 && std::fread(buffer, 1, count, stream) != count) shortRead = true;
}

}  // namespace

std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream) {
  bool shortRead = false;
  // A key frame cut short gets one message, not one per missing row.
  auto reportShortRead = [&] {
    if (shortRead) showError("Error reading deltafile");
  };

  std::array<std::uint8_t, bmpFileHeaderBytes> fileHeader{};
  readItem(stream, fileHeader.data(), fileHeader.size(), shortRead);
  if (fileHeader[0] != 0x42 || fileHeader[1] != 0x4D) {
    reportShortRead();
    showError("Invalid deltafile", BoxStyle::plain);
    return nullptr;
  }

  std::uint8_t infoHeader[bmpInfoHeaderBytes] = {};
  readItem(stream, infoHeader, sizeof infoHeader, shortRead);
  if (loadLittleEndian16(infoHeader + 14) != 8) {
    reportShortRead();
    showError("Currently only 8 bit delta supported");
    return nullptr;
  }

  const auto width = static_cast<std::int32_t>(loadLittleEndian32(infoHeader + 4));
  const auto height = static_cast<std::int32_t>(loadLittleEndian32(infoHeader + 8));
  const std::int64_t stride = rowStride(width);
  if (width < 1 || height < 0 || stride * height > process.maxPixelAreaBytes) {
    reportShortRead();
    showError("Invalid deltafile");
    return nullptr;
  }

  std::unique_ptr<FrameImage> frame(new (std::nothrow) FrameImage);
  if (!frame) {
    reportShortRead();
    showError("Cannot allocate DIB", BoxStyle::plain);
    return nullptr;
  }
  frame->fileHeader = fileHeader;
  frame->stride = static_cast<std::int32_t>(stride);
  const auto areaBytes = static_cast<std::size_t>(stride * height);
  frame->bitmap.reset(new (std::nothrow) std::uint8_t[bitmapPixelOffset + areaBytes]);
  if (!frame->bitmap) {
    reportShortRead();
    showError("Cannot allocate bitmap", BoxStyle::plain);
    return nullptr;
  }
  std::uint8_t* block = frame->bitmap.get();
  std::memcpy(block, infoHeader, sizeof infoHeader);

  std::uint8_t* palette = block + bmpInfoHeaderBytes;
  std::memset(palette, 0, bmpPaletteBytes);
  readItem(stream, palette, bmpPaletteBytes, shortRead);

  // The rows are one contiguous run in the file and in memory; whatever a
  // short read leaves unfilled stays zero.
  frame->pixels = block + bitmapPixelOffset;
  const std::size_t got = areaBytes == 0 ? 0 : std::fread(frame->pixels, 1, areaBytes, stream);
  if (got != areaBytes) {
    shortRead = true;
    std::memset(frame->pixels + got, 0, areaBytes - got);
  }
  reportShortRead();
  return frame;
}

int writeFrame() {
  if (process.pictureFormat == PictureFormat::png) return writePngFrame();
  const FrameImage& frame = *process.currentFrame;
  PictureFile picture = openPicture(process.runSettings.outputName);
  std::FILE* file = picture.stream;
  if (!file) {
    showError("Error opening output file");
    return 0;
  }
  const std::size_t rows = static_cast<std::size_t>(frame.height());
  const std::size_t pictureBytes = picturePixelOffset + frame.pixelAreaBytes();
  (void)std::setvbuf(file, pictureBuffer, _IOFBF,
                     pictureBytes <= wholePictureLimit ? pictureBytes : picturePixelOffset);

  const char* failure = nullptr;
  if (My_fwrite(frame.fileHeader.data(), bmpFileHeaderBytes, 1, file) != 1) {
    failure = "Error writing file header";
  } else if (My_fwrite(frame.bitmap.get(), bmpInfoHeaderBytes, 1, file) != 1) {
    failure = "Error writing info header";
  } else if (My_fwrite(frame.palette(), 4, 256, file) != 256) {
    failure = "Error writing colors";
  } else if (rows != 0 && My_fwrite(frame.pixels, static_cast<std::size_t>(frame.stride), rows,
                                    file) != rows) {
    failure = "Error writing image";
  }
  // The last bytes reach the file when the stream is flushed, so a failed
  // close is a failed picture too.
  if (!closePicture(picture) && !failure) failure = "Error writing image";
  if (failure) {
    showError(failure);
    return 0;
  }
  ++process.picturesWritten;
  return 1;
}

}  // namespace varnock
