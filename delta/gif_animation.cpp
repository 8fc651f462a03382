#include "delta/gif_animation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>

#include "delta/gif_lzw.h"
#include "delta/worker_threads.h"

#ifdef VARNOCK_HAVE_GIF
#include <gif_lib.h>
#endif

namespace varnock {

#ifdef VARNOCK_HAVE_GIF

bool gifAnimationsAvailable() { return true; }

// What one coding thread keeps from frame to frame.
struct FrameCoder {
  GifLzwEncoder lzw;
  std::vector<std::uint8_t> line;
  GifAnimationWriter::Image trial;
};

// A frame handed to the coding threads: copies of its rectangle now and
// before, and its image once `done`.
struct CodingJob {
  std::vector<std::uint8_t> now;
  std::vector<std::uint8_t> before;
  PixelRect rect;  // where the copies were, in the picture
  bool key = false;
  std::int64_t ordinal = 0;
  GifAnimationWriter::Image image;
  std::atomic<bool> done{false};
};

// giflib's side: the file it writes, and what went wrong there; and the
// threads that code frames, each taking the next job in turn.
struct GifAnimationWriter::Encoder {
  GifFileType* gif = nullptr;
  ByteSink* out = nullptr;
  bool discard = false;  // after a failure: the trailer goes nowhere
  int sinkError = 0;
  GifLzwEncoder lzw;  // for the images that only wait
  FrameCoder coder;   // on the caller's thread
  int jobs = 1;
  std::int32_t scale = 1;
  // Two slots more than threads: each thread finds the next frame ready
  // while the oldest is written.
  std::vector<std::unique_ptr<CodingJob>> slots;
  std::vector<std::thread> threads;
  std::atomic<std::int64_t> submitted{0};  // jobs handed over
  std::atomic<std::int64_t> claimed{0};    // jobs taken by a thread
  std::int64_t written = 0;
  std::atomic<bool> stopping{false};
  long savedTimerSlack = -1;

  CodingJob& slot(std::int64_t job) { return *slots[static_cast<std::size_t>(job) % slots.size()]; }
  void work();
  void stop() {
    stopping.store(true, std::memory_order_release);
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    if (savedTimerSlack > 0) setTimerSlack(savedTimerSlack);
    savedTimerSlack = -1;
  }
};

namespace {

int writeGifBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  auto& encoder = *static_cast<GifAnimationWriter::Encoder*>(gif->UserData);
  if (encoder.discard) return length;
  if (encoder.sinkError == 0)
    encoder.sinkError = (*encoder.out)(bytes, static_cast<std::size_t>(length));
  return encoder.sinkError == 0 ? length : 0;
}

void store16(std::uint8_t* at, std::int64_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

GifAnimationWriter::GifAnimationWriter(ByteSink out, int jobs)
    : out_(std::move(out)), encoder_(std::make_unique<Encoder>()) {
  encoder_->out = &out_;
  encoder_->jobs = std::max(jobs, 1);
}

GifAnimationWriter::~GifAnimationWriter() {
  encoder_->stop();
  if (encoder_->gif) {
    encoder_->discard = true;
    int error = 0;
    EGifCloseFile(encoder_->gif, &error);
  }
}

bool GifAnimationWriter::failed() {
  if (encoder_->sinkError)
    return fail(Message::errorWritingAnimation, std::strerror(encoder_->sinkError));
  return fail(Message::errorWritingAnimation,
              GifErrorString(encoder_->gif ? encoder_->gif->Error : 0));
}

bool GifAnimationWriter::begin(const AnimationCanvas& canvas) {
  canvas_ = canvas;
  int error = 0;
  encoder_->gif = EGifOpen(encoder_.get(), writeGifBytes, &error);
  if (!encoder_->gif) return fail(Message::errorWritingAnimation, GifErrorString(error));
  GifFileType* gif = encoder_->gif;
  EGifSetGifVersion(gif, true);

  ColorMapObject* colours = GifMakeMapObject(256, nullptr);
  if (!colours) return fail(Message::cannotAllocateBitmap);
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* entry = canvas.palette + i * 4;  // blue, green, red
    colours->Colors[i] = {entry[2], entry[1], entry[0]};
  }
  const int described =
      EGifPutScreenDesc(gif, canvas.scaledWidth(), canvas.scaledHeight(), 8, 0, colours);
  GifFreeMapObject(colours);
  if (described != GIF_OK) return failed();

  // Played once: no loop block at all. Otherwise it counts the repeats.
  if (canvas.loops != 1) {
    std::uint8_t repeats[3] = {1, 0, 0};
    store16(repeats + 1, canvas.loops == 0 ? 0 : canvas.loops - 1);
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, repeats) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
      return failed();
  }
  encoder_->scale = canvas.scale;
  if (encoder_->jobs > 1) {
    Encoder& encoder = *encoder_;
    for (int i = 0; i < encoder.jobs + 2; ++i)
      encoder.slots.push_back(std::make_unique<CodingJob>());
    encoder.savedTimerSlack = setTimerSlack(waitTimerSlack);
    // Threads start with the mask of the thread that makes them.
    AsynchronousSignalsBlocked blocked;
    try {
      for (int i = 0; i < encoder.jobs; ++i)
        encoder.threads.emplace_back([&encoder] { encoder.work(); });
    } catch (const std::system_error&) {
      // As many as there could be; with none, the caller's thread codes.
      if (encoder.threads.empty()) encoder.jobs = 1;
    }
  }
  return true;
}

namespace {

// How many pixels of `rect` stayed as they were, and whether a changed one
// has the index `transparent`: one pass the compiler can vectorise.
std::int64_t countUnchanged(const IndexedFrame& frame, const IndexedFrame& previous,
                            const PixelRect& rect, std::uint8_t transparent, bool& clash) {
  std::int64_t unchanged = 0;
  unsigned clashes = 0;
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* __restrict now = frame.row(y) + rect.x;
    const std::uint8_t* __restrict before = previous.row(y) + rect.x;
    std::uint32_t same = 0;
    for (std::int32_t x = 0; x < rect.width; ++x) {
      const bool equal = now[x] == before[x];
      same += equal;
      clashes |= !equal & (now[x] == transparent);
    }
    unchanged += same;
  }
  clash = clashes != 0;
  return unchanged;
}

// The lowest palette index that no changed pixel of `rect` uses, -1 when
// they use all 256.
int unusedIndex(const IndexedFrame& frame, const IndexedFrame& previous, const PixelRect& rect) {
  std::array<bool, 256> used{};
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    const std::uint8_t* before = previous.row(y) + rect.x;
    for (std::int32_t x = 0; x < rect.width; ++x)
      if (now[x] != before[x]) used[now[x]] = true;
  }
  for (int i = 0; i < 256; ++i)
    if (!used[i]) return i;
  return -1;
}

// `now` with the pixels equal to `before` made `clear`, into `out`.
void maskUnchanged(std::uint8_t* __restrict out, const std::uint8_t* __restrict now,
                   const std::uint8_t* __restrict before, std::int32_t count, std::uint8_t clear) {
  for (std::int32_t x = 0; x < count; ++x) out[x] = now[x] == before[x] ? clear : now[x];
}

// Below this share of unchanged pixels the plain rectangle is tried too.
constexpr double plainTrialShare = 0.5;

// Encodes `rect` of `frame` into `image`, placed at `at` (before scaling),
// with the pixels equal to `previous` as `transparent` when that is not -1.
// False when the image grew beyond `limit` bytes.
bool encodeImage(FrameCoder& coder, const IndexedFrame& frame, const IndexedFrame* previous,
                 const PixelRect& rect, PixelRect at, std::int32_t scale, int transparent,
                 GifAnimationWriter::Image& image,
                 std::size_t limit = static_cast<std::size_t>(-1)) {
  image.transparent = transparent;
  image.rect = {at.x * scale, at.y * scale, rect.width * scale, rect.height * scale};
  coder.line.resize(static_cast<std::size_t>(image.rect.width));
  GifLzwEncoder& lzw = coder.lzw;
  lzw.start(image.bytes, std::int64_t{image.rect.width} * image.rect.height, limit);
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    if (transparent < 0 && scale == 1) {
      if (!lzw.add(now, static_cast<std::size_t>(rect.width))) return false;
      continue;
    }
    std::uint8_t* line = coder.line.data();
    if (transparent >= 0) {
      const std::uint8_t* before = previous->row(y) + rect.x;
      maskUnchanged(line, now, before, rect.width, static_cast<std::uint8_t>(transparent));
      now = line;
    }
    if (scale > 1) {
      // From the right, so that the line can be widened in place.
      for (std::int32_t x = rect.width - 1; x >= 0; --x) {
        const std::uint8_t value = now[x];
        std::memset(line + static_cast<std::size_t>(x) * scale, value,
                    static_cast<std::size_t>(scale));
      }
    }
    for (std::int32_t k = 0; k < scale; ++k)
      if (!lzw.add(line, static_cast<std::size_t>(image.rect.width))) return false;
  }
  return lzw.finish();
}

// The image of `rect` of `frame`, from this frame alone: its unchanged
// pixels made transparent with the lowest index its changes leave free,
// or the plain rectangle when that is smaller.
void codeFrame(FrameCoder& coder, const IndexedFrame& frame, const IndexedFrame* previous,
               const PixelRect& rect, PixelRect at, std::int32_t scale,
               GifAnimationWriter::Image& image) {
  int transparent = -1;
  std::int64_t unchanged = 0;
  if (previous) {
    // The lowest free index is nearly always one of the first: those are
    // looked at with the vectorised count before every index is gathered.
    bool clash = true;
    for (int index = 0; index < 2 && clash; ++index) {
      unchanged = countUnchanged(frame, *previous, rect, static_cast<std::uint8_t>(index), clash);
      if (!clash) transparent = index;
    }
    if (clash) {
      transparent = unusedIndex(frame, *previous, rect);
      unchanged = transparent < 0 ? 0
                                  : countUnchanged(frame, *previous, rect,
                                                   static_cast<std::uint8_t>(transparent), clash);
    }
  }
  if (unchanged == 0) {
    encodeImage(coder, frame, nullptr, rect, at, scale, -1, image);
    return;
  }
  encodeImage(coder, frame, previous, rect, at, scale, transparent, image);
  // Transparency nearly always wins, so the plain rectangle is tried second,
  // and only when much of the rectangle changed, and stops as soon as it is
  // no smaller.
  const double unchangedShare = static_cast<double>(unchanged) / (double(rect.width) * rect.height);
  if (unchangedShare >= plainTrialShare) return;
  if (encodeImage(coder, frame, nullptr, rect, at, scale, -1, coder.trial, image.bytes.size() - 1))
    std::swap(image, coder.trial);
}

// `rect` of `frame` into `to`, as a frame of the rectangle's size.
IndexedFrame copyRect(const IndexedFrame& frame, const PixelRect& rect,
                      std::vector<std::uint8_t>& to) {
  to.resize(static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height));
  IndexedFrame copy{to.data(), rect.width, rect.width, rect.height};
  for (std::int32_t y = 0; y < rect.height; ++y)
    std::memcpy(const_cast<std::uint8_t*>(copy.row(y)), frame.row(rect.y + y) + rect.x,
                static_cast<std::size_t>(rect.width));
  return copy;
}

IndexedFrame copied(const std::vector<std::uint8_t>& pixels, const PixelRect& rect) {
  return {pixels.data(), rect.width, rect.width, rect.height};
}

}  // namespace

void GifAnimationWriter::Encoder::work() {
  (void)setTimerSlack(waitTimerSlack);
  FrameCoder own;
  int round = 0;
  for (;;) {
    std::int64_t job = claimed.load(std::memory_order_acquire);
    if (job < submitted.load(std::memory_order_acquire)) {
      if (!claimed.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel)) continue;
      CodingJob& coding = slot(job);
      const PixelRect whole{0, 0, coding.rect.width, coding.rect.height};
      const IndexedFrame now = copied(coding.now, coding.rect);
      const IndexedFrame before = copied(coding.before, coding.rect);
      codeFrame(own, now, coding.key ? nullptr : &before, whole, coding.rect, scale, coding.image);
      coding.done.store(true, std::memory_order_release);
      round = 0;
      continue;
    }
    if (stopping.load(std::memory_order_acquire)) return;
    waitStep(round);
  }
}

bool GifAnimationWriter::writeImage(const Image& image, std::int64_t delay) {
  GifFileType* gif = encoder_->gif;
  // Disposal 1: the image stays in place for the next.
  std::uint8_t control[4] = {static_cast<std::uint8_t>(0x04 | (image.transparent >= 0)), 0, 0,
                             static_cast<std::uint8_t>(std::max(image.transparent, 0))};
  store16(control + 1, delay);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof control, control) != GIF_OK ||
      EGifPutImageDesc(gif, image.rect.x, image.rect.y, image.rect.width, image.rect.height, false,
                       nullptr) != GIF_OK)
    return failed();
  // The codes in sub-blocks of at most 255 bytes, each after its length.
  std::uint8_t block[256];
  for (std::size_t at = 0; at < image.bytes.size(); at += 255) {
    const std::size_t count = std::min<std::size_t>(255, image.bytes.size() - at);
    block[0] = static_cast<std::uint8_t>(count);
    std::memcpy(block + 1, image.bytes.data() + at, count);
    const int put = at == 0 ? EGifPutCode(gif, 8, block) : EGifPutCodeNext(gif, block);
    if (put != GIF_OK) return failed();
  }
  return EGifPutCodeNext(gif, nullptr) == GIF_OK || failed();
}

bool GifAnimationWriter::writeShown(const Image& image, std::int64_t ordinal,
                                    std::int64_t endOrdinal) {
  const FrameTiming& timing = canvas_.timing;
  std::int64_t delay =
      timing.at(endOrdinal, gifUnitsPerSecond) - timing.at(ordinal, gifUnitsPerSecond);
  const std::int64_t first = std::min(delay, gifMaxDelay);
  if (!writeImage(image, first)) return false;
  // A delay beyond 16 bits goes on in images of one transparent pixel.
  delay -= first;
  if (delay > 0) {
    Image nothing;
    nothing.transparent = 0;
    nothing.rect = {0, 0, 1, 1};
    const std::uint8_t pixel = 0;
    encoder_->lzw.start(nothing.bytes, 1);
    encoder_->lzw.add(&pixel, 1);
    encoder_->lzw.finish();
    for (; delay > 0; delay -= gifMaxDelay)
      if (!writeImage(nothing, std::min(delay, gifMaxDelay))) return false;
  }
  return true;
}

bool GifAnimationWriter::writeCoded(bool all, std::int64_t endOrdinal) {
  Encoder& encoder = *encoder_;
  const std::int64_t submitted = encoder.submitted.load(std::memory_order_relaxed);
  const auto slots = static_cast<std::int64_t>(encoder.slots.size());
  int round = 0;
  while (encoder.written < submitted) {
    CodingJob& job = encoder.slot(encoder.written);
    if (!job.done.load(std::memory_order_acquire)) {
      if (!all && submitted - encoder.written < slots) break;
      waitStep(round);
      continue;
    }
    round = 0;
    const std::int64_t end =
        encoder.written + 1 < submitted ? encoder.slot(encoder.written + 1).ordinal : endOrdinal;
    if (!writeShown(job.image, job.ordinal, end)) return false;
    ++encoder.written;
  }
  return true;
}

bool GifAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                  const PixelRect& changed, std::int64_t ordinal) {
  Encoder& encoder = *encoder_;
  if (encoder.jobs == 1) {
    if (pendingOrdinal_ >= 0 && !writeShown(pending_, pendingOrdinal_, ordinal)) return false;
    pendingOrdinal_ = -1;
    codeFrame(encoder.coder, frame, previous, changed, changed, canvas_.scale, pending_);
    pendingOrdinal_ = ordinal;
    return true;
  }
  // The frames done so far go out; with every slot taken, the oldest is waited for.
  if (!writeCoded(false, ordinal)) return false;
  const std::int64_t next = encoder.submitted.load(std::memory_order_relaxed);
  CodingJob& job = encoder.slot(next);
  copyRect(frame, changed, job.now);
  if (previous) copyRect(*previous, changed, job.before);
  job.rect = changed;
  job.key = previous == nullptr;
  job.ordinal = ordinal;
  job.done.store(false, std::memory_order_relaxed);
  encoder.submitted.store(next + 1, std::memory_order_release);
  return true;
}

bool GifAnimationWriter::finish(std::int64_t pictures) {
  if (encoder_->jobs == 1) {
    if (pendingOrdinal_ >= 0 && !writeShown(pending_, pendingOrdinal_, pictures)) return false;
    pendingOrdinal_ = -1;
  } else {
    const bool written = writeCoded(true, pictures);
    encoder_->stop();
    if (!written) return false;
  }
  int error = 0;
  const int closed = EGifCloseFile(encoder_->gif, &error);
  encoder_->gif = nullptr;
  if (closed != GIF_OK) {
    if (encoder_->sinkError)
      return fail(Message::errorWritingAnimation, std::strerror(encoder_->sinkError));
    return fail(Message::errorWritingAnimation, GifErrorString(error));
  }
  return true;
}

#else

bool gifAnimationsAvailable() { return false; }

struct GifAnimationWriter::Encoder {};

GifAnimationWriter::GifAnimationWriter(ByteSink out, int) : out_(std::move(out)) {}
GifAnimationWriter::~GifAnimationWriter() = default;
bool GifAnimationWriter::begin(const AnimationCanvas&) { return fail(Message::gifUnavailable); }
bool GifAnimationWriter::addFrame(const IndexedFrame&, const IndexedFrame*, const PixelRect&,
                                  std::int64_t) {
  return false;
}
bool GifAnimationWriter::finish(std::int64_t) { return false; }

#endif

}  // namespace varnock
