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

// A stream it can seek: the run's file, or a pipe read into memory.
class StreamInput final : public KeyFrameInput {
 public:
  explicit StreamInput(std::FILE* stream) : stream_(stream) {}
  std::size_t read(void* buffer, std::size_t count) override {
    return count == 0 ? 0 : std::fread(buffer, 1, count, stream_);
  }
  // Seeks over the rows without reading them.
  std::int64_t skip(std::int64_t count) override {
    const long here = std::ftell(stream_);
    if (here < 0 || std::fseek(stream_, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream_);
    const std::int64_t present = std::min<std::int64_t>(count, std::max<long>(0, end - here));
    (void)std::fseek(stream_, static_cast<long>(here + present), SEEK_SET);
    return present;
  }
  std::int64_t bytesLeft() override {
    const long here = std::ftell(stream_);
    if (here < 0 || std::fseek(stream_, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream_);
    (void)std::fseek(stream_, here, SEEK_SET);
    return std::max<std::int64_t>(0, std::int64_t{end} - here);
  }

 private:
  std::FILE* stream_;
};

// Reads `count` bytes; on a short read the rest stays as it was and the
// caller's one-time report is raised.
void readItem(KeyFrameInput& input, void* buffer, std::size_t count, bool& shortRead) {
  if (count != 0 && input.read(buffer, count) != count) shortRead = true;
}

std::string describePictureSize(std::int32_t width, std::int32_t height, std::int64_t bytes,
                                std::int64_t held, std::int64_t limit) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels, " +
         std::to_string(bytes) + " bytes, of which the file holds " + std::to_string(held) +
         "; the limit is " + std::to_string(limit);
}

}  // namespace

std::array<std::uint8_t, 256 * 3> rgbPalette(const FrameImage& frame) {
  std::array<std::uint8_t, 256 * 3> rgb{};
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = frame.palette()[i * 4 + 2 - c];
  return rgb;
}

std::unique_ptr<FrameImage> readKeyFrame(std::FILE* stream, KeyFramePixels pixelMode,
                                         std::int64_t maxPictureBytes, const MessageSink& report) {
  StreamInput input(stream);
  return readKeyFrame(input, pixelMode, maxPictureBytes, report);
}

std::unique_ptr<FrameImage> readKeyFrame(KeyFrameInput& input, KeyFramePixels pixelMode,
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
  readItem(input, fileHeader.data(), fileHeader.size(), shortRead);
  if (fileHeader[0] != 0x42 || fileHeader[1] != 0x4D) return fail(Message::keyFrameNotBitmap);

  std::uint8_t infoHeader[bmpInfoHeaderBytes] = {};
  readItem(input, infoHeader, sizeof infoHeader, shortRead);
  if (loadLittleEndian16(infoHeader + 14) != 8) return fail(Message::onlyEightBitDelta);

  const auto width = static_cast<std::int32_t>(loadLittleEndian32(infoHeader + 4));
  const auto height = static_cast<std::int32_t>(loadLittleEndian32(infoHeader + 8));
  const std::int64_t stride = rowStride(width);
  // A stride beyond 32 bits cannot be held, whatever the height.
  if (width < 1 || height < 0 || stride > std::numeric_limits<std::int32_t>::max() ||
      stride * height > formatPixelAreaLimit)
    return fail(Message::invalidDeltaFile);
  const std::int64_t area = stride * height;
  // The limit keeps a small file from claiming a huge picture; rows that are
  // all in the file cost no more than the file, whatever their size.
  const auto tooLarge = [&](std::int64_t held) {
    const std::int64_t limit = input.limitFor(maxPictureBytes);
    return fail(Message::pictureTooLarge, describePictureSize(width, height, area, held, limit));
  };
  const std::int64_t left = input.bytesLeft();
  if (left >= 0) {
    const std::int64_t held = std::clamp<std::int64_t>(left - bmpPaletteBytes, 0, area);
    if (held < area && area > input.limitFor(maxPictureBytes)) return tooLarge(held);
  }

  std::unique_ptr<FrameImage> frame(new (std::nothrow) FrameImage);
  if (!frame) return fail(Message::cannotAllocateDib);
  frame->fileHeader = fileHeader;
  frame->stride = static_cast<std::int32_t>(stride);
  const auto areaBytes = static_cast<std::size_t>(area);
  const bool keepPixels = pixelMode == KeyFramePixels::read;
  // Of an input whose length is not known, no more than the limit is
  // allocated before the rows beyond it have come.
  const auto firstRows = static_cast<std::size_t>(
      keepPixels ? (left >= 0 ? area : std::min(area, std::max<std::int64_t>(maxPictureBytes, 0)))
                 : 0);
  frame->bitmap.reset(new (std::nothrow) std::uint8_t[bitmapPixelOffset + firstRows]);
  if (!frame->bitmap) return fail(Message::cannotAllocateBitmap);
  std::uint8_t* block = frame->bitmap.get();
  std::memcpy(block, infoHeader, sizeof infoHeader);

  std::uint8_t* palette = block + bmpInfoHeaderBytes;
  std::memset(palette, 0, bmpPaletteBytes);
  readItem(input, palette, bmpPaletteBytes, shortRead);

  std::int64_t held = 0;
  if (!keepPixels) {
    held = input.skip(area);
  } else {
    // The rows are one contiguous run in the file and in memory; whatever
    // a short read leaves unfilled stays zero.
    std::size_t got = firstRows == 0 ? 0 : input.read(block + bitmapPixelOffset, firstRows);
    if (got == firstRows && firstRows < areaBytes) {
      // More rows than the limit came: the whole picture is read.
      std::unique_ptr<std::uint8_t[]> whole(new (std::nothrow)
                                                std::uint8_t[bitmapPixelOffset + areaBytes]);
      if (!whole) return fail(Message::cannotAllocateBitmap);
      std::memcpy(whole.get(), block, bitmapPixelOffset + firstRows);
      frame->bitmap = std::move(whole);
      block = frame->bitmap.get();
      got += input.read(block + bitmapPixelOffset + firstRows, areaBytes - firstRows);
    }
    held = static_cast<std::int64_t>(got);
    // Refused before the zeros: what was allocated may be the limit alone.
    if (left < 0 && held < area && area > input.limitFor(maxPictureBytes)) return tooLarge(held);
    frame->pixels = block + bitmapPixelOffset;
    if (got != areaBytes) std::memset(frame->pixels + got, 0, areaBytes - got);
  }
  if (left < 0 && held < area && area > input.limitFor(maxPictureBytes)) return tooLarge(held);
  frame->missingPixelBytes = area - held;
  if (frame->missingPixelBytes != 0) shortRead = true;
  frame->complete = !shortRead;
  reportShortRead();
  return frame;
}

}  // namespace varnock
