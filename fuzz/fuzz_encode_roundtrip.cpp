// Frame sequences made from the input, encoded into runs and decoded again
// by the decoders: every frame must come back exactly.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/delta_decoder.h"
#include "format/delta_encoder.h"
#include "format/frame_image.h"
#include "fuzz/fuzz_support.h"
#include "run/run_decoders.h"

// Builds frames from the input, joins the runs between neighbours into one stream, then sets up
// the process state by hand, with no file or loader, and decodes the stream frame by frame.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  if (size < 3) return 0;
  // The first bytes choose the shape: element width, picture width, height.
  const int elementBytes = 1 << (data[0] % 3);
  // Width is 1 to 40 and height 1 to 8, so `areaBytes` is never zero and can divide below.
  const std::int32_t width = 1 + data[1] % 40;
  const std::int32_t height = 1 + data[2] % 8;
  data += 3;
  size -= 3;
  const auto areaBytes = static_cast<std::size_t>(rowStride(width) * height);

  // Each further stretch of the input is one frame: (position, value) pairs.
  std::vector<std::vector<std::uint8_t>> frames{std::vector<std::uint8_t>(areaBytes, 0)};
  // The first pair, and each whose position byte is 0xFF, starts a new frame as a copy of the
  // last, so frame 0 stays all zero. With 32 area bytes, position byte 2 at i = 4 changes byte (62
  // + 4) % 32 = 2. An odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    if (data[i] == 0xFF || frames.size() == 1) frames.push_back(frames.back());
    frames.back()[(data[i] * 31u + i) % areaBytes] = data[i + 1];
  }
  std::vector<std::uint8_t> stream;
  for (std::size_t f = 1; f < frames.size(); ++f)
    appendFrameRuns(stream, frames[f - 1], frames[f], elementBytes);

  fuzzing::SilentInterface ui;
  fuzzing::startInput(ui);
  auto frame = std::make_unique<FrameImage>();
  // The zeroed pixels match frame 0, the base of the first runs.
  frame->bitmap.reset(new std::uint8_t[bitmapPixelOffset + areaBytes]());
  storeLittleEndian32(frame->bitmap.get() + 4, static_cast<std::uint32_t>(width));
  storeLittleEndian32(frame->bitmap.get() + 8, static_cast<std::uint32_t>(height));
  frame->pixels = frame->bitmap.get() + bitmapPixelOffset;
  frame->stride = static_cast<std::int32_t>(rowStride(width));
  process.currentFrame = std::move(frame);
  process.deltaStream.data.reset(new std::uint8_t[stream.size() + 1]);
  if (!stream.empty()) std::memcpy(process.deltaStream.data.get(), stream.data(), stream.size());
  process.deltaStream.size = static_cast<std::int32_t>(stream.size());
  process.deltaStream.capacity = process.deltaStream.size;
  process.runSettings.outputName = fuzzing::scratchPicture();
  process.conversionActive = 1;
  // The decoder is chosen by the power of two: 1, 2 and 4 bytes give 0, 1 and 2.
  const FrameDecoder decode = decoderFor(elementBytes == 1 ? 0 : elementBytes == 2 ? 1 : 2);
  for (std::size_t f = 1; f < frames.size(); ++f) {
    if (decode() != 1) std::abort();
    // Decoding changes the current frame in place, so each result is the base of the next. The
    // comparison covers row padding too.
    if (std::memcmp(process.currentFrame->pixels, frames[f].data(), areaBytes) != 0) std::abort();
  }
  if (process.deltaStream.position != process.deltaStream.size) std::abort();
  resetProcessState();
  return 0;
}
