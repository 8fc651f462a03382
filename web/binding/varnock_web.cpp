// The page's way into the core: load a delta file, tell what it holds, show
// any of its frames as RGBA pixels, and give the frame's BMP exactly as a
// conversion writes it. A plain C interface, so that the page's script needs
// no generated glue beyond the module loader.
//
// The page puts the file's bytes into the module's in-memory file system,
// which keeps them in the script's own memory: the load reads them from
// there into the frame and the delta buffer, so that the module's memory,
// which never shrinks, holds no copy of the file. The file shown is the
// binding's own (ShownFile below), read and stepped with the format's
// stateless pieces; the process-wide record is not used for it.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "animation/frame_timing.h"
#include "animation/gif_animation.h"
#include "format/delta_decoder.h"
#include "format/delta_header.h"
#include "format/delta_info.h"
#include "format/delta_loader.h"
#include "format/delta_stream.h"
#include "format/frame_image.h"
#include "format/info_json.h"
#include "resio/tviff.h"
#include "run/animation_sink.h"
#include "run/frame_sink.h"
#include "run/run_state.h"
#include "web/binding/frame_cache.h"
#include "web/binding/page_messages.h"

using namespace varnock;

namespace {

// The canvas shows at most this many pixels, no side longer than
// displaySideLimit: 4096 x 4096 is what every current browser draws
// (Safari on phones draws no more), and its RGBA takes 64 MiB. Larger
// pictures are shown by every step-th pixel of every step-th row.
constexpr std::int64_t displayPixelLimit = std::int64_t{1} << 24;
constexpr std::int64_t displaySideLimit = 16384;

struct DisplaySize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t step = 1;
};

DisplaySize displaySizeOf(std::int64_t width, std::int64_t height) {
  DisplaySize size;
  for (std::int64_t step = 1;; ++step) {
    const std::int64_t w = (width + step - 1) / step;
    const std::int64_t h = (height + step - 1) / step;
    if (w * h <= displayPixelLimit && w <= displaySideLimit && h <= displaySideLimit) {
      size.width = static_cast<std::int32_t>(w);
      size.height = static_cast<std::int32_t>(h);
      size.step = static_cast<std::int32_t>(step);
      return size;
    }
  }
}

// The file the page shows, in the binding's own objects: what the load
// read, the frame stepped through the stream, and the frames kept for
// stepping back.
struct ShownFile {
  bool loaded = false;
  DeltaFileInfo info;
  DeltaHeader header;
  VersionBlock version;
  std::unique_ptr<FrameImage> frame;  // the frame shown
  DeltaStream stream;                 // its position is past the frame shown
  int elementBytes = 0;               // 0: no decoder for the header's width
  std::int64_t frameCount = 0;        // the key frame and the complete frames after it
  std::int64_t shown = -1;            // the frame in `frame`
  FrameCache cache;
  DisplaySize display;
  std::vector<std::uint8_t> rgba;  // display.width * display.height pixels
  std::string infoJson;
};

ShownFile file;
PageMessages messages;
// The key frame read from the first bytes of a large file, shown while the
// rest is read; none once the whole file has loaded.
std::unique_ptr<FrameImage> preview;

// Where the core's messages go: into the page's list, as the boxes of a
// dialog would show them.
void report(Message message, const std::string& reason = {}) { messages.report(message, reason); }

// The frame the RGBA pixels are of.
const FrameImage* shownFrame() { return file.loaded ? file.frame.get() : preview.get(); }

void clearFile() {
  preview.reset();
  file = ShownFile{};
}

std::int64_t pictureLimit(int maxPictureMiB) {
  return std::min<std::int64_t>(std::int64_t{std::max(maxPictureMiB, 1)} << 20,
                                formatPixelAreaLimit);
}

// Top row first, as a canvas holds it; the stored rows run bottom-up.
void fillRgba(const FrameImage& frame) {
  const std::int32_t height = frame.height();
  file.display = displaySizeOf(frame.width(), height);
  const std::int32_t width = file.display.width;
  const std::int32_t rows = file.display.height;
  const std::size_t step = static_cast<std::size_t>(file.display.step);
  const std::uint8_t* palette = frame.palette();
  std::uint32_t colours[256];
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* entry = palette + 4 * i;  // blue, green, red, unused
    colours[i] = std::uint32_t{entry[2]} | std::uint32_t{entry[1]} << 8 |
                 std::uint32_t{entry[0]} << 16 | 0xFF000000u;
  }
  file.rgba.resize(static_cast<std::size_t>(width) * rows * 4);
  auto* out = reinterpret_cast<std::uint32_t*>(file.rgba.data());
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row =
        frame.pixels + (static_cast<std::size_t>(height) - 1 - y * step) * frame.stride;
    std::uint32_t* target = out + static_cast<std::size_t>(y) * width;
    if (step == 1) {
      for (std::int32_t x = 0; x < width; ++x) target[x] = colours[row[x]];
    } else {
      for (std::int32_t x = 0; x < width; ++x) target[x] = colours[row[x * step]];
    }
  }
}

// Applies the next frame's runs to the frame shown and hands it to `sink`,
// when given (a GIF being made). False when there is no next frame, or the
// sink did not take it (it has reported why).
bool stepForward(FrameSink* sink = nullptr) {
  if (file.elementBytes == 0 || file.shown + 1 >= file.frameCount) return false;
  FrameImage& frame = *file.frame;
  WrittenSpan written;
  // Only complete frames are counted, so every one of them ends.
  if (applyNextFrame(frame.pixels, frame.pixelAreaBytes(), file.elementBytes, file.stream,
                     written) != FrameStep::ended)
    return false;
  ++file.shown;
  file.cache.offer(file.shown, frame, file.stream.position);
  return !sink || sink->takeFrame(frame, written) != 0;
}

// A GIF being made from a range of frames, a few frames per call, so that
// the page can show progress and stop it.
struct GifRun {
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<GifAnimationWriter> writer;
  std::string notice;
  std::unique_ptr<AnimationSink> sink;
  std::int64_t last = -1;
};

GifRun gif;

// The animation sink shows its messages on the run whose frames it takes:
// here a state of the page's own whose boxes are the page's list.
RunState& gifMessages() {
  static RunState run;
  run.mainDialog = &messages;
  return run;
}

// Each GIF call's messages are its own.
struct GifListening {
  GifListening() { messages.clear(); }
};

// One message as the page shows it: {"text", "style", "about", "reason"}.
std::string messageJson(Message message, const std::string& reason) {
  static const char* const subjects[] = {"none", "deltaFile", "picture", "nameTemplate",
                                         "animation"};
  const MessageInfo& info = messageInfo(message);
  return "{\"text\":" + jsonString(info.text) + ",\"style\":\"" +
         (info.style == BoxStyle::plain ? "plain" : "error") + "\",\"about\":\"" +
         subjects[static_cast<int>(info.subject)] + "\",\"reason\":" + jsonString(reason) + "}";
}

}  // namespace

extern "C" {

// Says why the page did not read a file of `size` bytes: more than the
// format holds, or no memory for it. Its words come from the messages.
EMSCRIPTEN_KEEPALIVE void varnock_refuse(double size) {
  clearFile();
  messages.clear();
  if (size > static_cast<double>(maxDeltaFileBytes))
    report(Message::deltaFileTooLarge, "the format holds at most 2 GiB");
  else
    report(Message::outOfMemory);
}

// Loads the delta file at `path` in the module's file system, with a key
// frame of at most `maxPictureMiB` MiB of pixels. 1 when there is a frame to
// show (the messages may still tell of damage), 0 when the file did not load.
EMSCRIPTEN_KEEPALIVE int varnock_load(const char* path, int maxPictureMiB) {
  clearFile();
  messages.clear();
  const std::int64_t limit = pictureLimit(maxPictureMiB);

  std::FILE* stream = std::fopen(path, "rb");
  if (!stream) {
    report(Message::cannotOpenDeltaFile, systemReason(errno));
    return 0;
  }
  // The inspection tells what `info` tells, with the messages a conversion
  // shows; the load after it makes the frame and says the same again.
  const MessageSink toPage = report;
  const bool inspected = inspectDeltaStream(stream, file.info, limit, toPage);
  messages.skipRepeats(true);
  bool loaded = false;
  if (inspected) {
    std::rewind(stream);
    DeltaLoad load;
    load.into = {&file.header, &file.version, &file.frame, &file.stream, nullptr};
    load.maxPictureBytes = limit;
    load.report = toPage;
    loaded = loadDeltaStreamInto(stream, load) == 1;
  }
  std::fclose(stream);
  messages.skipRepeats(false);

  if (loaded) {
    file.loaded = true;
    file.frameCount = 1 + file.info.frames;
    file.elementBytes = elementBytesFor(file.header.elementWidth());
    const FrameImage& frame = *file.frame;
    file.cache.start(frame, file.frameCount);
    file.shown = 0;
    if (file.elementBytes == 0 && file.stream.size > 0) report(Message::unsupportedElementWidth);
    fillRgba(frame);
    file.infoJson = infoJson(file.info, std::nullopt);  // the page adds the name
  } else {
    clearFile();
  }
  return loaded ? 1 : 0;
}

// What the last load found, as `varnock-cli info --json` gives it (without
// the file's name); "null" when nothing is loaded.
EMSCRIPTEN_KEEPALIVE const char* varnock_info_json() {
  return file.loaded ? file.infoJson.c_str() : "null";
}

// The messages of the last load or frame, as a JSON array of {"text",
// "style", "about", "reason"}: "about" is what the message names after its
// text ("deltaFile", "picture", "nameTemplate", "animation" or "none").
EMSCRIPTEN_KEEPALIVE const char* varnock_messages_json() {
  static std::string json;
  json = "[";
  for (const PageMessage& message : messages.all()) {
    if (json.size() > 1) json += ",";
    json += messageJson(message.message, message.reason);
  }
  json += "]";
  return json.c_str();
}

// A message the page itself has to say (a file it could not fetch or read),
// by the name the table gives it, in the same form as those above; "null"
// for a name the page does not use.
EMSCRIPTEN_KEEPALIVE const char* varnock_message_json(const char* name, const char* reason) {
  static const struct {
    const char* name;
    Message message;
  } pageMessages[] = {{"cannotOpenDeltaFile", Message::cannotOpenDeltaFile},
                      {"invalidDeltaFile", Message::invalidDeltaFile}};
  static std::string json;
  json = "null";
  for (const auto& known : pageMessages)
    if (std::strcmp(known.name, name) == 0) json = messageJson(known.message, reason);
  return json.c_str();
}

// Reads the key frame from the file at `path`, the first bytes of a delta
// file, to show before the whole file is read: 0 when it is ready to show
// (varnock_rgba, varnock_width, varnock_height), the number of first bytes
// it needs when these are too few, -1 when these bytes give no key frame.
// Says nothing: the load of the whole file tells what is wrong with it.
EMSCRIPTEN_KEEPALIVE double varnock_preview(const char* path, int maxPictureMiB) {
  clearFile();
  const std::int64_t limit = pictureLimit(maxPictureMiB);
  std::FILE* stream = std::fopen(path, "rb");
  double result = -1;
  long size = 0;
  if (stream && std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
  if (stream && size > 0) {
    std::rewind(stream);
    IffContext context{};
    walkIff(
        stream,
        [&](std::FILE* s, ChunkHeader& header, IffContext& c) {
          if (!hasId(header, "OKEY")) return skipChunk(header, s, c);
          if (c.chunkEnd > size) {
            result = static_cast<double>(c.chunkEnd);
          } else if (auto frame = readKeyFrame(s, KeyFramePixels::read, limit,
                                               [](Message, const std::string&) {});
                     frame && frame->complete) {
            fillRgba(*frame);
            preview = std::move(frame);
            result = 0;
          }
          return 0;
        },
        context);
  }
  if (stream) std::fclose(stream);
  return result;
}

EMSCRIPTEN_KEEPALIVE int varnock_frame_count() { return static_cast<int>(file.frameCount); }
EMSCRIPTEN_KEEPALIVE int varnock_current_frame() { return static_cast<int>(file.shown); }
EMSCRIPTEN_KEEPALIVE int varnock_width() { return shownFrame() ? shownFrame()->width() : 0; }
EMSCRIPTEN_KEEPALIVE int varnock_height() { return shownFrame() ? shownFrame()->height() : 0; }
// The size of varnock_rgba's picture, and how many of the frame's pixels
// along each side one of its pixels stands for.
EMSCRIPTEN_KEEPALIVE int varnock_display_width() { return shownFrame() ? file.display.width : 0; }
EMSCRIPTEN_KEEPALIVE int varnock_display_height() { return shownFrame() ? file.display.height : 0; }
EMSCRIPTEN_KEEPALIVE int varnock_display_step() { return shownFrame() ? file.display.step : 1; }

// Makes `frame` the frame shown, decoding forward from the frame shown or
// from the nearest kept frame before it, and fills the RGBA pixels. Returns
// the frame shown afterwards (the target unless decoding failed); -1 when
// nothing is loaded.
EMSCRIPTEN_KEEPALIVE int varnock_seek(int target) {
  if (!file.loaded) return -1;
  messages.clear();
  const std::int64_t wanted = std::clamp<std::int64_t>(target, 0, file.frameCount - 1);
  // Back, or ahead past a kept frame: start from the kept frame nearest before.
  if (wanted < file.shown || file.cache.nearestAtOrBefore(wanted) > file.shown) {
    file.shown = file.cache.restoreAtOrBefore(wanted, *file.frame, file.stream.position);
  }
  while (file.shown < wanted && stepForward()) {
  }
  fillRgba(*file.frame);
  return static_cast<int>(file.shown);
}

// The frame shown as RGBA bytes, display width * height * 4, top row first.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* varnock_rgba() { return file.rgba.data(); }

// The BMP file a conversion writes for the frame shown is these two runs of
// the frame's own memory, one after the other: the file header, then the
// info header, the palette and the rows (writeBmpPicture writes exactly
// these), so that the page takes them without a copy in between.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* varnock_picture_head() {
  return file.loaded ? file.frame->fileHeader.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* varnock_picture_body() {
  return file.loaded ? file.frame->bitmap.get() : nullptr;
}
EMSCRIPTEN_KEEPALIVE double varnock_picture_body_bytes() {
  if (!file.loaded) return 0;
  return static_cast<double>(bitmapPixelOffset + file.frame->pixelAreaBytes());
}
EMSCRIPTEN_KEEPALIVE int varnock_picture_head_bytes() { return bmpFileHeaderBytes; }

// Starts a GIF of frames `first` to `last` at `fps` frames per second (a
// decimal text, as varnock-cli animate --fps takes it), played `loops` times
// (0: forever), each pixel `scale` x `scale`. The first frame becomes the
// frame shown. 1 when started; 0 after a reported failure.
EMSCRIPTEN_KEEPALIVE int varnock_gif_begin(int first, int last, const char* fps, int loops,
                                           int scale) {
  gif = GifRun{};
  if (!file.loaded) return 0;
  GifListening listening;
  if (!gifAnimationsAvailable()) {
    report(Message::gifUnavailable);
    return 0;
  }
  const std::optional<FrameTiming> timing = timingForFps(fps);
  if (!timing) {
    report(Message::invalidTiming, std::string(fps) + " frames per second");
    return 0;
  }
  const std::int64_t from = std::clamp<std::int64_t>(first, 0, file.frameCount - 1);
  const std::int64_t to = std::clamp<std::int64_t>(last, from, file.frameCount - 1);
  if (varnock_seek(static_cast<int>(from)) != from) return 0;

  AnimationCanvas canvas;
  canvas.scale = std::clamp(scale, 1, 8);
  canvas.loops = std::max(loops, 0);
  canvas.timing = *timing;
  canvas.maxFileBytes = defaultAnimationFileLimit;
  gif.writer =
      std::make_unique<GifAnimationWriter>([](const std::uint8_t* bytes, std::size_t count) {
        gif.bytes.insert(gif.bytes.end(), bytes, bytes + count);
        return 0;
      });
  gif.sink = std::make_unique<AnimationSink>(*gif.writer, canvas, gifMessages());
  gif.notice = gif.sink->slowedTimingNotice();
  gif.last = to;
  // The range's first frame stands where an animation's key frame does.
  const FrameImage& frame = *file.frame;
  if (!gif.sink->takeFrame(frame, WrittenSpan{0, frame.pixelAreaBytes()})) {
    gif = GifRun{};
    return 0;
  }
  return 1;
}

// Adds up to `count` more frames of the range. The frame reached, or -1
// after a reported failure (the GIF is given up then).
EMSCRIPTEN_KEEPALIVE int varnock_gif_step(int count) {
  if (!gif.sink) return -1;
  GifListening listening;
  bool going = true;
  for (int i = 0; i < count && file.shown < gif.last && going; ++i)
    going = stepForward(gif.sink.get());
  if (!going) {
    gif = GifRun{};
    return -1;
  }
  if (file.shown == gif.last) fillRgba(*file.frame);
  return static_cast<int>(file.shown);
}

// Ends the GIF once every frame of the range is in: 1, with its last bytes
// to take, or 0 after a reported failure.
// What the GIF begun last does otherwise than asked (a timing faster than
// viewers show is slowed), in a sentence; empty when nothing.
EMSCRIPTEN_KEEPALIVE const char* varnock_gif_notice() { return gif.notice.c_str(); }

EMSCRIPTEN_KEEPALIVE int varnock_gif_finish() {
  if (!gif.sink || file.shown != gif.last) return 0;
  GifListening listening;
  if (!gif.sink->finish()) {
    gif = GifRun{};
    return 0;
  }
  gif.sink.reset();
  gif.writer.reset();
  return 1;
}

// The GIF's bytes made since the page last took them (varnock_gif_taken):
// the page takes them after every step, so that the module holds no more
// than a step's worth of the GIF.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* varnock_gif_bytes() { return gif.bytes.data(); }
EMSCRIPTEN_KEEPALIVE double varnock_gif_byte_count() {
  return static_cast<double>(gif.bytes.size());
}
EMSCRIPTEN_KEEPALIVE void varnock_gif_taken() { gif.bytes.clear(); }

// Lets go of the GIF, made or not.
EMSCRIPTEN_KEEPALIVE void varnock_gif_release() { gif = GifRun{}; }

}  // extern "C"
