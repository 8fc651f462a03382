#include "animation/webp_animation.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "animation/worker_threads.h"

#ifdef VARNOCK_HAVE_WEBP
#include <webp/encode.h>
#include <webp/mux.h>
#endif

namespace varnock {

#ifdef VARNOCK_HAVE_WEBP

bool webpAnimationsAvailable() { return true; }

// Each frame is coded once, as its own rectangle, and the frames are put
// together with libwebpmux. (libwebp's WebPAnimEncoder makes the same bytes
// but compares whole canvases for each frame and codes one frame at a time.)
// The frames do not depend on each other's coding, so up to `jobs` threads
// code them while the run decodes the next; they enter the file in order,
// so it is byte for byte the same at any number of threads.
namespace {

struct WebpFrame {
  std::vector<std::uint32_t> argb;  // the rectangle's pixels, row after row
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool blends = false;
  std::int64_t timestamp = 0;
  WebPMemoryWriter coded{};
  std::string why;  // when coding failed
  bool ok = false;
  std::atomic<bool> done = false;  // set under the encoder's lock while threads work
  WebpFrame() { WebPMemoryWriterInit(&coded); }
  ~WebpFrame() { WebPMemoryWriterClear(&coded); }
  WebpFrame(const WebpFrame&) = delete;
  WebpFrame& operator=(const WebpFrame&) = delete;
};

std::string encodingError(const WebPPicture& picture) {
  switch (picture.error_code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would be too large for WebP";
    default:
      return "libwebp error " + std::to_string(picture.error_code);
  }
}

void code(const WebPConfig& config, WebpFrame& frame) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) {
    frame.why = "libwebp version mismatch";
    return;
  }
  picture.use_argb = 1;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.argb = frame.argb.data();  // not libwebp's: WebPPictureFree leaves it
  picture.argb_stride = frame.width;
  WebPMemoryWriterClear(&frame.coded);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &frame.coded;
  frame.ok = WebPEncode(&config, &picture) != 0;
  if (!frame.ok) frame.why = encodingError(picture);
  WebPPictureFree(&picture);
}

}  // namespace

struct WebpAnimationWriter::Encoder {
  WebPMux* mux = nullptr;
  WebPConfig config{};
  int jobs = 1;
  // Frames in the order shown: coded or being coded; the first waits for
  // its duration, until the one after it is known.
  std::deque<std::unique_ptr<WebpFrame>> frames;
  std::vector<std::unique_ptr<WebpFrame>> spare;  // their buffers, again
  // One transparent pixel that carries on a frame longer than WebP counts.
  WebpFrame filler;
  bool fillerMade = false;
  std::int64_t codedBytes = 0;  // of all frames so far

  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable toCode;
  std::condition_variable coded;
  std::deque<WebpFrame*> waiting;  // not yet taken by a thread
  bool stopping = false;

  void work() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      toCode.wait(held, [this] { return stopping || !waiting.empty(); });
      if (waiting.empty()) return;
      WebpFrame* frame = waiting.front();
      waiting.pop_front();
      held.unlock();
      code(config, *frame);
      held.lock();
      frame->done = true;
      coded.notify_one();
    }
  }
  void stop() {
    {
      const std::lock_guard<std::mutex> held(lock);
      stopping = true;
      waiting.clear();
    }
    toCode.notify_all();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }
  void waitFor(WebpFrame& frame) {
    if (threads.empty()) return;
    std::unique_lock<std::mutex> held(lock);
    coded.wait(held, [&frame] { return frame.done.load(); });
  }
  ~Encoder() {
    stop();
    if (mux) WebPMuxDelete(mux);
  }
};

WebpAnimationWriter::WebpAnimationWriter(ByteSink out, int jobs)
    : out_(std::move(out)), encoder_(std::make_unique<Encoder>()) {
  encoder_->jobs = std::max(jobs, 1);
}

WebpAnimationWriter::~WebpAnimationWriter() = default;

int WebpAnimationWriter::codingThreads() const {
  return encoder_->threads.empty() ? 1 : static_cast<int>(encoder_->threads.size());
}

namespace {

std::string muxError(WebPMuxError error) {
  if (error == WEBP_MUX_MEMORY_ERROR) return "out of memory";
  return "libwebpmux error " + std::to_string(error);
}

std::string mebibytes(std::int64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// A WebP frame lasts at most 2^24 - 1 ms: a longer one is carried on by
// frames of one transparent pixel.
constexpr std::int64_t longestWebpStep = (std::int64_t{1} << 24) - 1;

bool pushFrame(WebPMux* mux, const WebpFrame& data, std::int64_t duration, std::string& why) {
  WebPMuxFrameInfo frame{};
  frame.bitstream.bytes = data.coded.mem;
  frame.bitstream.size = data.coded.size;
  frame.x_offset = data.x;
  frame.y_offset = data.y;
  frame.duration = static_cast<int>(duration);
  frame.id = WEBP_CHUNK_ANMF;
  frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
  frame.blend_method = data.blends ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
  const WebPMuxError error = WebPMuxPushFrame(mux, &frame, 1);
  if (error != WEBP_MUX_OK) why = muxError(error);
  return error == WEBP_MUX_OK;
}

}  // namespace

bool WebpAnimationWriter::begin(const AnimationCanvas& canvas) {
  canvas_ = canvas;
  out_ = limitFileSize(std::move(out_), canvas.maxFileBytes);
  const std::int64_t coder =
      std::int64_t{canvas.scaledWidth()} * canvas.scaledHeight() * webpCoderBytesPerPixel;
  if (coder > canvas.maxCoderBytes)
    return fail(Message::animationTooLarge, std::to_string(canvas.scaledWidth()) + " x " +
                                                std::to_string(canvas.scaledHeight()) +
                                                " pixels; coding them as WebP takes up to " +
                                                mebibytes(coder) + ", more than the limit of " +
                                                mebibytes(canvas.maxCoderBytes));
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* entry = canvas.palette + i * 4;  // blue, green, red
    argb_[i] =
        0xFF000000u | std::uint32_t{entry[2]} << 16 | std::uint32_t{entry[1]} << 8 | entry[0];
  }
  Encoder& e = *encoder_;
  if (!WebPConfigInit(&e.config))
    return fail(Message::errorEncodingAnimation, "libwebp version mismatch");
  e.config.lossless = 1;
  e.config.exact = 1;  // keep every pixel exactly, transparent or not
  e.mux = WebPMuxNew();
  if (!e.mux) return failOutOfMemory();

  // Each thread's coder holds up to a canvas's worth: as many as the limit takes.
  e.jobs = static_cast<int>(std::min<std::int64_t>(e.jobs, canvas.maxCoderBytes / coder));
  if (e.jobs > 1) {
    AsynchronousSignalsBlocked blocked;
    try {
      for (int i = 0; i < e.jobs; ++i) e.threads.emplace_back([&e] { e.work(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: the frames are coded all the same.
    }
  }
  return true;
}

// The first frame waiting, shown until `timestamp`, into the file.
bool WebpAnimationWriter::flushFirst(std::int64_t timestamp) {
  Encoder& e = *encoder_;
  WebpFrame& frame = *e.frames.front();
  e.waitFor(frame);
  if (!frame.ok) return fail(Message::errorEncodingAnimation, frame.why);
  e.codedBytes += static_cast<std::int64_t>(frame.coded.size);
  // Frames alone past the limit: the file will be too, so stop now.
  if (canvas_.maxFileBytes > 0 && e.codedBytes > canvas_.maxFileBytes)
    return failWriting(fileLimitReached, canvas_);
  std::string why;
  std::int64_t left = timestamp - frame.timestamp;
  if (!pushFrame(e.mux, frame, std::min(left, longestWebpStep), why))
    return fail(Message::errorEncodingAnimation, why);
  left -= std::min(left, longestWebpStep);
  if (left > 0 && !e.fillerMade) {
    e.filler.argb.assign(1, 0u);  // transparent: blended, it changes nothing
    e.filler.width = e.filler.height = 1;
    e.filler.blends = true;
    code(e.config, e.filler);
    if (!e.filler.ok) return fail(Message::errorEncodingAnimation, e.filler.why);
    e.fillerMade = true;
  }
  for (; left > 0; left -= std::min(left, longestWebpStep))
    if (!pushFrame(e.mux, e.filler, std::min(left, longestWebpStep), why))
      return fail(Message::errorEncodingAnimation, why);
  WebPMemoryWriterClear(&frame.coded);
  e.spare.push_back(std::move(e.frames.front()));
  e.frames.pop_front();
  return true;
}

bool WebpAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                   const PixelRect& changed, std::int64_t ordinal) {
  Encoder& e = *encoder_;
  const std::int64_t timestamp = canvas_.timing.at(ordinal, webpUnitsPerSecond);
  if (timestamp > std::numeric_limits<int>::max())
    return fail(Message::animationTooLong, "WebP counts at most 24 days");
  // At most one frame per thread being coded, beside the one that waits.
  while (!e.frames.empty() &&
         (e.frames.size() > static_cast<std::size_t>(e.jobs) || e.frames.front()->done))
    if (!flushFirst(e.frames.size() > 1 ? e.frames[1]->timestamp : timestamp)) return false;

  std::unique_ptr<WebpFrame> next;
  try {
    if (e.spare.empty()) {
      next = std::make_unique<WebpFrame>();
    } else {
      next = std::move(e.spare.back());
      e.spare.pop_back();
    }
    // The rectangle on the scaled canvas, widened to even offsets as WebP
    // places frames; pixels the frame leaves as they were are transparent
    // and blended, which codes smaller and keeps every pixel exact.
    const std::int32_t scale = canvas_.scale;
    const std::int32_t left = changed.x * scale;
    const std::int32_t top = changed.y * scale;
    next->x = left & ~1;
    next->y = top & ~1;
    next->width = (changed.x + changed.width) * scale - next->x;
    next->height = (changed.y + changed.height) * scale - next->y;
    next->argb.resize(static_cast<std::size_t>(next->width) * next->height);
  } catch (const std::bad_alloc&) {
    return failOutOfMemory();
  }
  const std::int32_t scale = canvas_.scale;
  const std::int32_t left = changed.x * scale;
  const std::int32_t top = changed.y * scale;
  const std::size_t width = static_cast<std::size_t>(next->width);
  std::uint32_t* out = next->argb.data();
  for (std::int32_t r = 0; r < next->height; ++r, out += width) {
    const std::int32_t y = next->y + r;
    if (y < top) {
      std::fill(out, out + width, 0u);
      continue;
    }
    if (r > 0 && y % scale != 0) {  // a copy of the row above
      std::copy(out - width, out, out);
      continue;
    }
    std::uint32_t* to = out;
    for (std::int32_t k = next->x; k < left; ++k) *to++ = 0;
    const std::uint8_t* now = frame.row(y / scale) + changed.x;
    const std::uint8_t* was = previous ? previous->row(y / scale) + changed.x : nullptr;
    for (std::int32_t x = 0; x < changed.width; ++x) {
      const std::uint32_t pixel = was && was[x] == now[x] ? 0u : argb_[now[x]];
      for (std::int32_t j = 0; j < scale; ++j) *to++ = pixel;
    }
  }
  next->blends = previous != nullptr;
  next->timestamp = timestamp;
  next->ok = false;
  next->done = false;
  next->why.clear();
  WebpFrame& added = *next;
  e.frames.push_back(std::move(next));
  if (e.threads.empty()) {
    code(e.config, added);
    added.done = true;
  } else {
    {
      const std::lock_guard<std::mutex> held(e.lock);
      e.waiting.push_back(&added);
    }
    e.toCode.notify_one();
  }
  return true;
}

bool WebpAnimationWriter::finish(std::int64_t pictures) {
  Encoder& e = *encoder_;
  const std::int64_t end = canvas_.timing.at(pictures, webpUnitsPerSecond);
  if (end > std::numeric_limits<int>::max())
    return fail(Message::animationTooLong, "WebP counts at most 24 days");
  while (!e.frames.empty())
    if (!flushFirst(e.frames.size() > 1 ? e.frames[1]->timestamp : end)) return false;
  e.stop();
  WebPMuxAnimParams params{};
  params.bgcolor = 0xFFFFFFFFu;
  params.loop_count = canvas_.loops;
  WebPMuxError error = WebPMuxSetCanvasSize(e.mux, canvas_.scaledWidth(), canvas_.scaledHeight());
  if (error == WEBP_MUX_OK) error = WebPMuxSetAnimationParams(e.mux, &params);
  WebPData data;
  WebPDataInit(&data);
  if (error == WEBP_MUX_OK) error = WebPMuxAssemble(e.mux, &data);
  if (error != WEBP_MUX_OK) {
    WebPDataClear(&data);
    return fail(Message::errorEncodingAnimation, muxError(error));
  }
  // The frames are in the file now: free them before writing it.
  WebPMuxDelete(e.mux);
  e.mux = nullptr;
  const int written = out_(data.bytes, data.size);
  WebPDataClear(&data);
  if (written) return failWriting(written, canvas_);
  return true;
}

#else

bool webpAnimationsAvailable() { return false; }

struct WebpAnimationWriter::Encoder {};

WebpAnimationWriter::WebpAnimationWriter(ByteSink out, int) : out_(std::move(out)) {}
int WebpAnimationWriter::codingThreads() const { return 1; }
WebpAnimationWriter::~WebpAnimationWriter() = default;
bool WebpAnimationWriter::begin(const AnimationCanvas&) { return fail(Message::webpUnavailable); }
bool WebpAnimationWriter::addFrame(const IndexedFrame&, const IndexedFrame*, const PixelRect&,
                                   std::int64_t) {
  return false;
}
bool WebpAnimationWriter::finish(std::int64_t) { return false; }

#endif

}  // namespace varnock
