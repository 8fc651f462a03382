#include "animation/gif_animation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "animation/gif_lzw.h"
#include "animation/worker_threads.h"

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

// The most codes an image of `pixels` pixels can take: every code, of at
// most 12 bits, stands for at least one pixel, and a clear code comes
// every 3837 codes.
std::uint64_t worstCodedBytes(std::uint64_t pixels) { return pixels * 3 / 2 + pixels / 2048 + 64; }

// A frame handed to the coding threads: copies of its rectangle now and
// before, and its image once `done`.
struct CodingJob {
  std::vector<std::uint8_t> now;
  std::vector<std::uint8_t> before;
  PixelRect rect;  // where the copies were, in the picture
  bool key = false;
  std::int64_t ordinal = 0;
  GifAnimationWriter::Image image;
  bool outOfMemory = false;  // set before done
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
  std::size_t heldCodeBytes = gifHeldCodeBytes;
  // Two slots more than threads: each thread finds the next frame ready
  // while the oldest is written.
  std::vector<std::unique_ptr<CodingJob>> slots;
  // One for each thread, made before the threads, where a failure can be told.
  std::vector<std::unique_ptr<FrameCoder>> coders;
  std::vector<std::thread> threads;
  std::atomic<std::int64_t> submitted{0};  // jobs handed over
  std::atomic<std::int64_t> claimed{0};    // jobs taken by a thread
  std::int64_t written = 0;
  std::atomic<bool> stopping{false};
  long savedTimerSlack = -1;

  CodingJob& slot(std::int64_t job) { return *slots[static_cast<std::size_t>(job) % slots.size()]; }
  void work(FrameCoder& own);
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

int gifCodingThreads(int requested, std::int64_t width, std::int64_t height, std::int32_t scale,
                     std::int64_t limit, std::size_t heldCodeBytes) {
  const auto picture = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t codes =
      std::min<std::uint64_t>(heldCodeBytes, worstCodedBytes(picture * scale * scale));
  const std::uint64_t slot = 2 * picture + codes;  // the rectangle now and before, its image
  const std::uint64_t thread = codes + static_cast<std::uint64_t>(width) * scale;  // trial, line
  for (int jobs = requested; jobs > 1; --jobs)
    if ((jobs + 2) * slot + jobs * thread <= static_cast<std::uint64_t>(limit)) return jobs;
  return 1;
}

GifAnimationWriter::GifAnimationWriter(ByteSink out, int jobs, std::size_t heldCodeBytes)
    : out_(std::move(out)), encoder_(std::make_unique<Encoder>()), heldCodeBytes_(heldCodeBytes) {
  encoder_->out = &out_;
  encoder_->jobs = std::max(jobs, 1);
  encoder_->heldCodeBytes = heldCodeBytes;
}

int GifAnimationWriter::codingThreads() const {
  return encoder_->threads.empty() ? 1 : static_cast<int>(encoder_->threads.size());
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
  if (encoder_->sinkError) return failWriting(encoder_->sinkError, canvas_);
  return fail(Message::errorWritingAnimation,
              GifErrorString(encoder_->gif ? encoder_->gif->Error : 0));
}

bool GifAnimationWriter::begin(const AnimationCanvas& canvas) {
  canvas_ = canvas;
  out_ = limitFileSize(std::move(out_), canvas.maxFileBytes);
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
  Encoder& encoder = *encoder_;
  encoder.jobs = gifCodingThreads(encoder.jobs, canvas.width, canvas.height, canvas.scale,
                                  canvas.maxCoderBytes, heldCodeBytes_);
  if (encoder.jobs > 1) {
    try {
      for (int i = 0; i < encoder.jobs + 2; ++i)
        encoder.slots.push_back(std::make_unique<CodingJob>());
      for (int i = 0; i < encoder.jobs; ++i)
        encoder.coders.push_back(std::make_unique<FrameCoder>());
      encoder.threads.reserve(static_cast<std::size_t>(encoder.jobs));
    } catch (const std::bad_alloc&) {
      return failOutOfMemory();
    }
    encoder.savedTimerSlack = setTimerSlack(waitTimerSlack);
    // Threads start with the mask of the thread that makes them.
    AsynchronousSignalsBlocked blocked;
    try {
      for (int i = 0; i < encoder.jobs; ++i) {
        FrameCoder& own = *encoder.coders[static_cast<std::size_t>(i)];
        encoder.threads.emplace_back([&encoder, &own] { encoder.work(own); });
      }
    } catch (const std::system_error&) {
      // As many as there could be; with none, the caller's thread codes.
    }
    if (encoder.threads.empty()) encoder.jobs = 1;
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

// Where an image's codes go: kept up to `hold` bytes, the rest handed to
// `drain` or only counted; the image is given up past `limit`.
struct CodeTarget {
  std::size_t limit = static_cast<std::size_t>(-1);
  std::size_t hold = static_cast<std::size_t>(-1);
  GifLzwEncoder::Drain drain;
};

// Encodes `rect` of `frame` into `image`, placed at `at` (before scaling),
// with `transparent` as its transparent index (-1 for none) and, when there
// is a `previous`, the pixels equal to it made that index. False when the
// image grew beyond the target's limit or its drain said no.
bool encodeImage(FrameCoder& coder, const IndexedFrame& frame, const IndexedFrame* previous,
                 const PixelRect& rect, PixelRect at, std::int32_t scale, int transparent,
                 GifAnimationWriter::Image& image, const CodeTarget& target) {
  image.transparent = transparent;
  image.rect = {at.x * scale, at.y * scale, rect.width * scale, rect.height * scale};
  const bool mask = previous && transparent >= 0;
  coder.line.resize(static_cast<std::size_t>(image.rect.width));
  GifLzwEncoder& lzw = coder.lzw;
  lzw.start(image.bytes, std::int64_t{image.rect.width} * image.rect.height, target.limit,
            target.hold, target.drain);
  const auto done = [&](bool coded) {
    image.size = lzw.size();
    image.spilled = lzw.spilled();
    return coded;
  };
  for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* now = frame.row(y) + rect.x;
    if (!mask && scale == 1) {
      if (!lzw.add(now, static_cast<std::size_t>(rect.width))) return done(false);
      continue;
    }
    std::uint8_t* line = coder.line.data();
    if (mask) {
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
      if (!lzw.add(line, static_cast<std::size_t>(image.rect.width))) return done(false);
  }
  return done(lzw.finish());
}

// The image of `rect` of `frame`, from this frame alone: its unchanged
// pixels made transparent with the lowest index its changes leave free,
// or the plain rectangle when that is smaller. At most `hold` bytes of
// its codes are kept.
void codeFrame(FrameCoder& coder, const IndexedFrame& frame, const IndexedFrame* previous,
               const PixelRect& rect, PixelRect at, std::int32_t scale,
               GifAnimationWriter::Image& image, std::size_t hold) {
  const CodeTarget keep{static_cast<std::size_t>(-1), hold, {}};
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
    encodeImage(coder, frame, nullptr, rect, at, scale, -1, image, keep);
    return;
  }
  encodeImage(coder, frame, previous, rect, at, scale, transparent, image, keep);
  // Transparency nearly always wins, so the plain rectangle is tried second,
  // and only when much of the rectangle changed, and stops as soon as it is
  // no smaller.
  const double unchangedShare = static_cast<double>(unchanged) / (double(rect.width) * rect.height);
  if (unchangedShare >= plainTrialShare) return;
  if (encodeImage(coder, frame, nullptr, rect, at, scale, -1, coder.trial,
                  {image.size - 1, hold, {}}))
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

void GifAnimationWriter::Encoder::work(FrameCoder& own) {
  (void)setTimerSlack(waitTimerSlack);
  int round = 0;
  for (;;) {
    std::int64_t job = claimed.load(std::memory_order_acquire);
    if (job < submitted.load(std::memory_order_acquire)) {
      if (!claimed.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel)) continue;
      CodingJob& coding = slot(job);
      const PixelRect whole{0, 0, coding.rect.width, coding.rect.height};
      const IndexedFrame now = copied(coding.now, coding.rect);
      const IndexedFrame before = copied(coding.before, coding.rect);
      try {
        codeFrame(own, now, coding.key ? nullptr : &before, whole, coding.rect, scale, coding.image,
                  heldCodeBytes);
      } catch (const std::bad_alloc&) {
        coding.outOfMemory = true;
      }
      coding.done.store(true, std::memory_order_release);
      round = 0;
      continue;
    }
    if (stopping.load(std::memory_order_acquire)) return;
    waitStep(round);
  }
}

bool GifAnimationWriter::writeImage(const Image& image, std::int64_t delay,
                                    const ImageSource* source) {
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
  bool first = true;
  const auto put = [&](const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t block[256];
    for (std::size_t at = 0; at < size; at += 255) {
      const std::size_t count = std::min<std::size_t>(255, size - at);
      block[0] = static_cast<std::uint8_t>(count);
      std::memcpy(block + 1, bytes + at, count);
      if ((first ? EGifPutCode(gif, 8, block) : EGifPutCodeNext(gif, block)) != GIF_OK)
        return false;
      first = false;
    }
    return true;
  };
  if (!image.spilled) {
    if (!put(image.bytes.data(), image.bytes.size())) return failed();
  } else {
    // Coded again, as it was chosen, straight into the file a few sub-blocks at a time.
    constexpr std::size_t streamHold = 255 * 256;
    Image streamed;
    if (!encodeImage(encoder_->coder, source->frame, source->previous, source->rect, source->at,
                     encoder_->scale, image.transparent, streamed, {image.size, streamHold, put}) ||
        !put(streamed.bytes.data(), streamed.bytes.size()))
      return failed();
  }
  return EGifPutCodeNext(gif, nullptr) == GIF_OK || failed();
}

bool GifAnimationWriter::writeShown(const Image& image, std::int64_t ordinal,
                                    std::int64_t endOrdinal, const ImageSource* source) {
  const FrameTiming& timing = canvas_.timing;
  std::int64_t delay =
      timing.at(endOrdinal, gifUnitsPerSecond) - timing.at(ordinal, gifUnitsPerSecond);
  const std::int64_t first = std::min(delay, gifMaxDelay);
  if (!writeImage(image, first, source)) return false;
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
      if (!writeImage(nothing, std::min(delay, gifMaxDelay), nullptr)) return false;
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
    if (job.outOfMemory) return failOutOfMemory();
    const std::int64_t end =
        encoder.written + 1 < submitted ? encoder.slot(encoder.written + 1).ordinal : endOrdinal;
    const IndexedFrame now = copied(job.now, job.rect);
    const IndexedFrame before = copied(job.before, job.rect);
    const ImageSource source{
        now, job.key ? nullptr : &before, {0, 0, job.rect.width, job.rect.height}, job.rect};
    if (!writeShown(job.image, job.ordinal, end, &source)) return false;
    ++encoder.written;
  }
  return true;
}

GifAnimationWriter::ImageSource GifAnimationWriter::heldSource() const {
  return {copied(held_, heldRect_), nullptr, {0, 0, heldRect_.width, heldRect_.height}, heldRect_};
}

bool GifAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                  const PixelRect& changed, std::int64_t ordinal) {
  try {
    return addCodedFrame(frame, previous, changed, ordinal);
  } catch (const std::bad_alloc&) {
    return failOutOfMemory();
  }
}

bool GifAnimationWriter::addCodedFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                       const PixelRect& changed, std::int64_t ordinal) {
  Encoder& encoder = *encoder_;
  if (encoder.jobs == 1) {
    if (pendingOrdinal_ >= 0) {
      const ImageSource source = heldSource();
      if (!writeShown(pending_, pendingOrdinal_, ordinal, &source)) return false;
    }
    pendingOrdinal_ = -1;
    codeFrame(encoder.coder, frame, previous, changed, changed, canvas_.scale, pending_,
              heldCodeBytes_);
    if (pending_.spilled) {
      // The frame changes before the image is written: its pixels as coded are kept.
      held_.resize(static_cast<std::size_t>(changed.width) * changed.height);
      heldRect_ = changed;
      const bool mask = previous && pending_.transparent >= 0;
      for (std::int32_t y = 0; y < changed.height; ++y) {
        std::uint8_t* to = held_.data() + static_cast<std::size_t>(changed.height - 1 - y) *
                                              static_cast<std::size_t>(changed.width);
        const std::uint8_t* now = frame.row(changed.y + y) + changed.x;
        if (mask)
          maskUnchanged(to, now, previous->row(changed.y + y) + changed.x, changed.width,
                        static_cast<std::uint8_t>(pending_.transparent));
        else
          std::memcpy(to, now, static_cast<std::size_t>(changed.width));
      }
    } else {
      held_ = {};
    }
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
  job.outOfMemory = false;
  job.done.store(false, std::memory_order_relaxed);
  encoder.submitted.store(next + 1, std::memory_order_release);
  return true;
}

bool GifAnimationWriter::finish(std::int64_t pictures) {
  try {
    if (encoder_->jobs == 1) {
      const ImageSource source = heldSource();
      if (pendingOrdinal_ >= 0 && !writeShown(pending_, pendingOrdinal_, pictures, &source))
        return false;
      pendingOrdinal_ = -1;
    } else {
      const bool written = writeCoded(true, pictures);
      encoder_->stop();
      if (!written) return false;
    }
  } catch (const std::bad_alloc&) {
    encoder_->stop();
    return failOutOfMemory();
  }
  int error = 0;
  const int closed = EGifCloseFile(encoder_->gif, &error);
  encoder_->gif = nullptr;
  // giflib does not look at how the trailer's write went: the sink tells.
  if (encoder_->sinkError) return failWriting(encoder_->sinkError, canvas_);
  if (closed != GIF_OK) return fail(Message::errorWritingAnimation, GifErrorString(error));
  return true;
}

#else

bool gifAnimationsAvailable() { return false; }

struct GifAnimationWriter::Encoder {};

int gifCodingThreads(int, std::int64_t, std::int64_t, std::int32_t, std::int64_t, std::size_t) {
  return 1;
}

GifAnimationWriter::GifAnimationWriter(ByteSink out, int, std::size_t heldCodeBytes)
    : out_(std::move(out)), heldCodeBytes_(heldCodeBytes) {}
GifAnimationWriter::~GifAnimationWriter() = default;
int GifAnimationWriter::codingThreads() const { return 1; }
bool GifAnimationWriter::begin(const AnimationCanvas&) { return fail(Message::gifUnavailable); }
bool GifAnimationWriter::addFrame(const IndexedFrame&, const IndexedFrame*, const PixelRect&,
                                  std::int64_t) {
  return false;
}
bool GifAnimationWriter::finish(std::int64_t) { return false; }

#endif

}  // namespace varnock
