// The input as a BMP file given to the encoder behind `varnock-cli encode`,
// as the key frame of a delta file, with a second picture of its size made
// from the pixels its reader saw. The encoder must take exactly the files
// the reader takes, and the delta file it made must load and decode back to
// the palette and pixels the reader saw, then to the second picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "format/bmp_file.h"
#include "format/delta_decoder.h"
#include "format/delta_encoder.h"
#include "format/delta_loader.h"
#include "fuzz/fuzz_support.h"
#include "run/run_decoders.h"
#include "run/run_load.h"
#include "run/frame_sink.h"

namespace varnock {
namespace {

[[noreturn]] void differs(const char* what) {
  std::fprintf(stderr, "bmp_encode: %s\n", what);
  std::abort();
}

bool writeBytes(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return false;
  const bool written = size == 0 || std::fwrite(data, size, 1, file) == 1;
  return std::fclose(file) == 0 && written;
}

// Takes the decoded frames without writing them anywhere.
class FrameCount : public FrameSink {
 public:
  int takeFrame(const FrameImage&, const WrittenSpan&) override {
    ++frames;
    return 1;
  }
  int frames = 0;
};

}  // namespace
}  // namespace varnock

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  static const std::string keyName = fuzzing::scratchFile("key.bmp");
  static const std::string nextName = fuzzing::scratchFile("next.bmp");
  static const std::string madeName = fuzzing::scratchFile("made.dlt");
  if (!writeBytes(keyName, data, size)) return 0;
  std::string why;
  const std::optional<BmpPicture> key = readBmpFile(keyName, why);

  // The second picture changes every third byte of the area, row padding too.
  std::vector<std::string> pictures{keyName};
  std::vector<std::uint8_t> next;
  if (key) {
    next = key->area;
    for (std::size_t i = 0; i < next.size(); i += 3) next[i] = static_cast<std::uint8_t>(~next[i]);
    const std::vector<std::uint8_t> bmp = makeBmpImage(key->width, key->height, key->palette, next);
    if (!writeBytes(nextName, bmp.data(), bmp.size())) return 0;
    pictures.push_back(nextName);
  }
  const int elementBytes = 1 << (size % 3);
  EncodeReport report;
  const bool encoded = encodeDeltaFile(madeName, pictures, elementBytes, report);
  if (encoded != key.has_value())
    differs(encoded ? "encoded a file its reader refused" : "refused");
  if (!key) return 0;

  fuzzing::SilentInterface ui;
  fuzzing::startInput(ui);
  process.runSettings.deltaPath = madeName;
  const bool loaded = loadDeltaFile() != 0;
  const std::int64_t areaBytes = rowStride(key->width) * key->height;
  if (loaded != (areaBytes <= process.maxPictureBytes))
    differs(loaded ? "loaded beyond the picture limit" : "the file made does not load");
  if (loaded) {
    const FrameImage& frame = *process.currentFrame;
    const std::vector<std::uint8_t> image = keyFrameImage(*key);
    if (frame.width() != key->width || frame.height() != key->height ||
        frame.pixelAreaBytes() != key->area.size())
      differs("the key frame's size differs");
    if (std::memcmp(frame.fileHeader.data(), image.data(), bmpFileHeaderBytes) != 0 ||
        std::memcmp(frame.bitmap.get(), image.data() + bmpFileHeaderBytes, bitmapPixelOffset) != 0)
      differs("the key frame's headers or palette differ");
    if (!key->area.empty() && std::memcmp(frame.pixels, key->area.data(), key->area.size()) != 0)
      differs("the key frame's pixels differ");

    FrameCount count;
    process.runOptions.frameSink = &count;
    process.conversionActive = 1;
    const FrameDecoder decode = decoderFor(process.deltaHeader.elementWidth());
    if (!decode || decode() != frameWritten || count.frames != 1)
      differs("the second picture does not decode");
    if (!next.empty() && std::memcmp(process.currentFrame->pixels, next.data(), next.size()) != 0)
      differs("the second picture's pixels differ");
    if (process.deltaStream.position != process.deltaStream.size)
      differs("delta data is left after the last picture");
    process.runOptions.frameSink = nullptr;
  }
  resetProcessState();
  return 0;
}
