#include "format/frame_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace varnock {
namespace {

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

}  // namespace varnock
