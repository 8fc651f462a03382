// A delta file from the input, its frames made into a GIF and a WebP
// animation in memory as `varnock-cli animate` makes them, and both read
// back with giflib's and libwebp's own decoders: at every moment each must
// show the picture the delta decoders made for it, through the key frame's
// palette and enlarged by the scale, and end when the last picture does.
//
// The OVRS block, which a delta file keeps without reading it, chooses the
// run: byte 0 the GIF coding threads, 1 the scale, 2 the timing, 3 the loops.
#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "run/animation_sink.h"
#include "format/delta_decoder.h"
#include "format/delta_loader.h"
#include "animation/gif_animation.h"
#include "animation/webp_animation.h"
#include "fuzz/fuzz_support.h"
#include "run/frame_output.h"
#include "run/run_decoders.h"
#include "run/run_load.h"

namespace varnock {
namespace {

// Lossless WebP of large frames takes seconds under the sanitizers: the
// pictures stay small, and so does what all of one input's frames cover.
constexpr std::int64_t animationPixelAreaLimit = std::int64_t{64} << 10;
constexpr std::int64_t canvasPixelBudget = std::int64_t{1} << 20;

[[noreturn]] void differs(const char* format, const char* what) {
  std::fprintf(stderr, "%s animation: %s\n", format, what);
  std::abort();
}

// The pictures of the run as the delta decoders made them.
struct Pictures {
  std::vector<std::vector<std::uint8_t>> areas;  // stored rows, stride apart
  std::array<std::uint8_t, bmpPaletteBytes> palette{};
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  std::int32_t scale = 1;
  FrameTiming timing;

  std::int64_t count() const { return static_cast<std::int64_t>(areas.size()); }
  std::int32_t canvasWidth() const { return width * scale; }
  std::int32_t canvasHeight() const { return height * scale; }
  // Blue, green, red of picture `k` at (x, y) of the canvas, top row 0.
  const std::uint8_t* colour(std::int64_t k, std::int32_t x, std::int32_t y) const {
    const std::size_t row = static_cast<std::size_t>(height - 1 - y / scale);
    const std::uint8_t index = areas[static_cast<std::size_t>(k)][row * stride + x / scale];
    return palette.data() + index * 4;
  }
  // Whether an RGBA canvas is picture `k`, opaque everywhere.
  bool shows(const std::uint8_t* rgba, std::int64_t k) const {
    for (std::int32_t y = 0; y < canvasHeight(); ++y)
      for (std::int32_t x = 0; x < canvasWidth(); ++x, rgba += 4) {
        const std::uint8_t* bgr = colour(k, x, y);
        if (rgba[0] != bgr[2] || rgba[1] != bgr[1] || rgba[2] != bgr[0] || rgba[3] != 0xFF)
          return false;
      }
    return true;
  }
  bool sameColours(std::int64_t a, std::int64_t b) const {
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        if (std::memcmp(colour(a, x * scale, y * scale), colour(b, x * scale, y * scale), 3) != 0)
          return false;
    return true;
  }
};

// Takes a file's frames in order, each as its whole RGBA canvas and the
// time it is shown, and holds them against the pictures: the images shown
// must be the pictures that differ from the one before, in turn, and every
// moment of each picture that lasts at all must show that picture.
class ShownCheck {
 public:
  ShownCheck(const Pictures& pictures, std::int64_t unitsPerSecond, const char* format)
      : pictures_(pictures), unitsPerSecond_(unitsPerSecond), format_(format) {}

  void frame(const std::uint8_t* rgba, std::int64_t start, std::int64_t end, bool timed) {
    const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(pictures_.canvasWidth()) *
                              static_cast<std::size_t>(pictures_.canvasHeight());
    if (last_.empty() || std::memcmp(last_.data(), rgba, bytes) != 0) {
      if (!last_.empty()) {
        do {
          if (++shown_ == pictures_.count()) differs(format_, "a frame shows no picture");
        } while (pictures_.sameColours(shown_, shown_ - 1));
      }
      if (!pictures_.shows(rgba, shown_)) differs(format_, "a frame is not its picture");
      last_.assign(rgba, rgba + bytes);
    }
    if (!timed || end <= start) return;
    if (end > at(pictures_.count())) differs(format_, "a frame lasts beyond the last picture");
    while (at(next_ + 1) <= start) ++next_;
    for (std::int64_t k = next_; k < pictures_.count() && at(k) < end; ++k)
      if (at(k + 1) > at(k) && !pictures_.shows(rgba, k))
        differs(format_, "a picture's time shows another picture");
  }

  void finish(std::int64_t end, bool timed) {
    if (last_.empty()) differs(format_, "no frames");
    for (std::int64_t k = shown_ + 1; k < pictures_.count(); ++k)
      if (!pictures_.sameColours(k, shown_)) differs(format_, "pictures left unshown");
    if (timed && end != at(pictures_.count())) differs(format_, "the length differs");
  }

 private:
  std::int64_t at(std::int64_t k) const { return pictures_.timing.at(k, unitsPerSecond_); }

  const Pictures& pictures_;
  std::int64_t unitsPerSecond_;
  const char* format_;
  std::vector<std::uint8_t> last_;  // the canvas of the frame before
  std::int64_t shown_ = 0;          // the picture it showed
  std::int64_t next_ = 0;           // the first picture not over before the frame's start
};

struct MemoryReader {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at = 0;
};

int readGif(GifFileType* gif, GifByteType* into, int count) {
  auto& reader = *static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(count), reader.bytes.size() - reader.at);
  std::memcpy(into, reader.bytes.data() + reader.at, n);
  reader.at += n;
  return static_cast<int>(n);
}

// The loop count a GIF's NETSCAPE2.0 block gives; played once without one.
int gifLoops(const SavedImage& first) {
  for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
    const ExtensionBlock& block = first.ExtensionBlocks[i];
    const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
    if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
        std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount >= 3 &&
        data.Bytes[0] == 1) {
      const int repeats = data.Bytes[1] | data.Bytes[2] << 8;
      return repeats == 0 ? 0 : repeats + 1;
    }
  }
  return 1;
}

void checkGif(const std::vector<std::uint8_t>& file, const Pictures& pictures, int loops) {
  MemoryReader reader{file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readGif, &error);
  if (!gif) differs("GIF", GifErrorString(error));
  if (DGifSlurp(gif) != GIF_OK) differs("GIF", GifErrorString(gif->Error));
  const std::int32_t width = pictures.canvasWidth();
  const std::int32_t height = pictures.canvasHeight();
  if (gif->SWidth != width || gif->SHeight != height) differs("GIF", "the size differs");
  if (gif->ImageCount < 1 || gifLoops(gif->SavedImages[0]) != loops)
    differs("GIF", "the loop count differs");

  ShownCheck check(pictures, gifUnitsPerSecond, "GIF");
  std::vector<std::uint8_t> canvas(std::size_t{4} * width * height, 0);  // transparent
  std::vector<std::uint8_t> before;
  std::int64_t time = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& desc = image.ImageDesc;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width < 1 || desc.Height < 1 ||
        desc.Left + desc.Width > width || desc.Top + desc.Height > height)
      differs("GIF", "an image lies outside the screen");
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colours) differs("GIF", "an image has no colours");
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif, i, &control);
    if (control.DisposalMode == DISPOSE_PREVIOUS) before = canvas;
    for (int y = 0; y < desc.Height; ++y)
      for (int x = 0; x < desc.Width; ++x) {
        const int index = image.RasterBits[static_cast<std::size_t>(y) * desc.Width + x];
        if (index == control.TransparentColor) continue;
        if (index >= colours->ColorCount) differs("GIF", "an index beyond the colours");
        std::uint8_t* pixel =
            canvas.data() + 4 * (static_cast<std::size_t>(desc.Top + y) * width + desc.Left + x);
        const GifColorType& colour = colours->Colors[index];
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 0xFF;
      }
    check.frame(canvas.data(), time, time + control.DelayTime, true);
    time += control.DelayTime;
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = 0; y < desc.Height; ++y)
        std::memset(
            canvas.data() + 4 * (static_cast<std::size_t>(desc.Top + y) * width + desc.Left), 0,
            std::size_t{4} * desc.Width);
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = before;
    }
  }
  check.finish(time, true);
  DGifCloseFile(gif, &error);
}

void checkWebp(const std::vector<std::uint8_t>& file, const Pictures& pictures, int loops) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
    differs("WebP", "not a WebP file");
  // A single frame may be made a still image, which has no time of its own.
  const bool timed = features.has_animation != 0;
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) std::abort();
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{file.data(), file.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) differs("WebP", "the decoder refuses the file");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder, &info)) differs("WebP", "no animation info");
  if (static_cast<std::int32_t>(info.canvas_width) != pictures.canvasWidth() ||
      static_cast<std::int32_t>(info.canvas_height) != pictures.canvasHeight())
    differs("WebP", "the size differs");
  if (timed && static_cast<int>(info.loop_count) != loops)
    differs("WebP", "the loop count differs");

  ShownCheck check(pictures, webpUnitsPerSecond, "WebP");
  std::int64_t time = 0;
  std::uint32_t frames = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* canvas = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(decoder, &canvas, &end)) differs("WebP", "a frame does not decode");
    check.frame(canvas, time, end, timed);
    time = end;
    ++frames;
  }
  if (frames != info.frame_count) differs("WebP", "the frame count differs");
  check.finish(time, timed);
  WebPAnimDecoderDelete(decoder);
}

// One animation being made: its bytes, its writer, the sink in front of it.
struct Animation {
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<AnimationWriter> writer;
  std::optional<AnimationSink> sink;
  bool live = true;  // no failure reported yet

  ByteSink out() {
    return [this](const std::uint8_t* data, std::size_t count) {
      bytes.insert(bytes.end(), data, data + count);
      return 0;
    };
  }
  void start(std::unique_ptr<AnimationWriter> made, const AnimationCanvas& canvas) {
    writer = std::move(made);
    sink.emplace(*writer, canvas);
  }
  // Whether the writer's success is what the limits allow.
  void expect(bool made, bool allowed) const {
    if (made == allowed) return;
    std::fprintf(stderr, "%s animation %s: %s (%s)\n", writer->formatName(),
                 allowed ? "refused" : "made beyond its limits",
                 messageText(writer->failure().message), writer->failure().reason.c_str());
    std::abort();
  }
};

// Keeps every picture and hands it to both animations.
class Recorder : public FrameSink {
 public:
  Recorder(Pictures& pictures, Animation& gif, Animation& webp)
      : pictures_(pictures), animations_{&gif, &webp} {}

  int takeFrame(const FrameImage& frame, const WrittenSpan& written) override {
    if (pictures_.areas.empty()) {
      std::memcpy(pictures_.palette.data(), frame.palette(), bmpPaletteBytes);
      pictures_.width = frame.width();
      pictures_.height = frame.height();
      pictures_.stride = frame.stride;
    }
    pictures_.areas.emplace_back(frame.pixels, frame.pixels + frame.pixelAreaBytes());
    for (Animation* animation : animations_)
      if (animation->live) animation->live = animation->sink->takeFrame(frame, written) != 0;
    return 1;
  }

 private:
  Pictures& pictures_;
  std::array<Animation*, 2> animations_;
};

FrameTiming timingFor(std::uint8_t choice) {
  // Delays that GIF rounds to nothing, that it must split beyond 16 bits,
  // and that end WebP's count of milliseconds within 600 pictures.
  switch (choice % 6) {
    case 0:
      return *timingForFps("10");
    case 1:
      return *timingForFps("29.97");
    case 2:
      return *timingForFps("1000");
    case 3:
      return *timingForFps("0.5");
    case 4:
      return *timingForDelay(655360);
    default:
      return *timingForDelay(maxDelayMilliseconds);
  }
}

}  // namespace
}  // namespace varnock

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  fuzzing::SilentInterface ui;
  // The stream first: returning before it must leave no pointer to `ui` behind.
  std::FILE* stream = fuzzing::streamOver(data, size);
  if (!stream) return 0;
  fuzzing::startInput(ui);
  process.maxPictureBytes = animationPixelAreaLimit;
  const int loaded = loadDeltaStream(stream);
  std::fclose(stream);
  if (!loaded) {
    resetProcessState();
    return 0;
  }
  const auto& choice = process.versionBlock.bytes;
  const int jobs = 1 + choice[0] % 2;
  AnimationCanvas canvas;
  canvas.scale = 1 + choice[1] % 3;
  canvas.timing = timingFor(choice[2]);
  static constexpr int loopChoices[] = {0, 1, 2, 65535};
  canvas.loops = loopChoices[choice[3] % 4];

  // A large picture is not enlarged: each frame is coded whole by WebP.
  const std::int64_t pixels =
      std::int64_t{process.currentFrame->width()} * process.currentFrame->height();
  if (pixels * canvas.scale * canvas.scale > canvasPixelBudget / 4) canvas.scale = 1;
  const std::int64_t area = std::max<std::int64_t>(pixels * canvas.scale * canvas.scale, 1);

  Pictures pictures;
  pictures.scale = canvas.scale;
  pictures.timing = canvas.timing;
  {
    Animation gif, webp;
    gif.start(std::make_unique<GifAnimationWriter>(gif.out(), jobs), canvas);
    webp.start(std::make_unique<WebpAnimationWriter>(webp.out()), canvas);
    Recorder recorder(pictures, gif, webp);
    process.runOptions.frameSink = &recorder;
    process.conversionActive = 1;
    if (writeFrame()) {
      const FrameDecoder decode = decoderFor(process.deltaHeader.elementWidth());
      std::int64_t budget = canvasPixelBudget - area;
      // Each call consumes at least a count or ends the stream.
      while (decode && process.conversionActive &&
             process.deltaStream.position < process.deltaStream.size && (budget -= area) >= 0 &&
             decode() != 0) {
      }
    }
    process.runOptions.frameSink = nullptr;

    // What the writers must refuse: an empty or too large canvas, and
    // WebP's end beyond its count of milliseconds.
    const std::int64_t width = std::int64_t{pictures.width} * canvas.scale;
    const std::int64_t height = std::int64_t{pictures.height} * canvas.scale;
    const auto fits = [&](const Animation& animation) {
      const std::int32_t most = animation.writer->maxSide();
      return height >= 1 && width <= most && height <= most;
    };
    const bool gifMade = gif.live && gif.sink->finish();
    const bool webpMade = webp.live && webp.sink->finish();
    // Each sink plays the timing at the fastest its format's viewers show.
    const FrameTiming& webpTiming = webp.sink->canvas().timing;
    gif.expect(gifMade, fits(gif));
    webp.expect(webpMade, fits(webp) && webpTiming.at(pictures.count(), webpUnitsPerSecond) <=
                                            std::numeric_limits<int>::max());
    pictures.timing = gif.sink->canvas().timing;
    if (gifMade) checkGif(gif.bytes, pictures, canvas.loops);
    pictures.timing = webpTiming;
    if (webpMade) checkWebp(webp.bytes, pictures, canvas.loops);
  }
  resetProcessState();
  return 0;
}
