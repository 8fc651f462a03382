#include "delta/frame_image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "delta/png_picture.h"
#include "delta/process_state.h"
#include "tevrin/my_fwrite.h"

namespace varnock {
namespace {

// Stream buffer of a picture: large enough that a picture of common size
// reaches the system in one write.
constexpr std::size_t maxPictureBuffer = std::size_t{8} << 20;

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
  std::FILE* file = std::fopen(process.runSettings.outputName.c_str(), "wb");
  if (!file) {
    showError("Error opening output file");
    return 0;
  }
  const std::size_t rows = static_cast<std::size_t>(frame.height());
  const std::size_t pictureBytes = picturePixelOffset + frame.pixelAreaBytes();
  (void)std::setvbuf(file, nullptr, _IOFBF, std::min(pictureBytes, maxPictureBuffer));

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
  // The bytes reach the disk when the stream is flushed, so a failed close
  // is a failed picture too.
  if (std::fclose(file) != 0 && !failure) failure = "Error writing image";
  if (failure) {
    showError(failure);
    return 0;
  }
  ++process.picturesWritten;
  return 1;
}

}  // namespace varnock
