#include "animation/gif_animation.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "animation/frame_replay.h"
#include "animation/gif_lzw.h"
#include "animation/worker_threads.h"

#ifdef VARNOCK_HAVE_GIF
#include <gif_lib.h>
#endif

namespace varnock {

#ifdef VARNOCK_HAVE_GIF

bool gifAnimationsAvailable() { return true; }

namespace {

// What one coding thread keeps from frame to frame.
struct CodingThread {
  GifFrameCoder coder;
  FrameReplay replay;
};

// A frame handed to the coding threads: where its runs are (the key frame:
// none), and its image once `done`.
struct CodingJob {
  std::int32_t from = 0;
  std::int32_t to = 0;
  bool key = false;
  std::int64_t ordinal = 0;
  GifImage image;
  std::vector<std::uint8_t> kept;
  PixelRect rect;            // of its changes; empty when it changed nothing
  bool outOfMemory = false;  // set before done
  std::atomic<bool> done{false};
};

}  // namespace

// giflib's side: the file it writes, and what went wrong there; and the
// threads that code frames, each taking the next job in turn.
struct GifAnimationWriter::Encoder {
  GifFileType* gif = nullptr;
  ByteSink* out = nullptr;
  bool discard = false;  // after a failure: the trailer goes nowhere
  int sinkError = 0;
  GifLzwEncoder lzw;  // for the images coded again as they are written
  std::vector<std::uint8_t> line;
  std::unique_ptr<CodingThread> own = std::make_unique<CodingThread>();  // the caller's thread
  DeltaRuns runs;  // none: frames come as pixels
  int jobs = 1;
  std::int32_t scale = 1;
  std::size_t heldCodeBytes = gifHeldCodeBytes;
  // Two slots more than threads: each thread finds the next frame ready
  // while the oldest is written.
  std::vector<std::unique_ptr<CodingJob>> slots;
  // One for each thread, made before the threads.
  std::vector<std::unique_ptr<CodingThread>> coders;
  std::vector<std::thread> threads;
  std::atomic<std::int64_t> submitted{0};  // jobs handed over
  std::atomic<std::int64_t> claimed{0};    // jobs taken by a thread
  std::int64_t taken = 0;                  // jobs whose images were taken back
  std::atomic<bool> stopping{false};
  long savedTimerSlack = -1;

  CodingJob& slot(std::int64_t job) { return *slots[static_cast<std::size_t>(job) % slots.size()]; }
  void work(CodingThread& own);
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
  const std::uint64_t worst = gifWorstCodedBytes(picture * scale * scale);
  const std::uint64_t codes = std::min<std::uint64_t>(heldCodeBytes, worst);
  // An image waiting to be written: its codes, or its pixels when they spill.
  const std::uint64_t slot = codes + (worst > heldCodeBytes ? picture : 0);
  // A thread: its frame, the change mask, the trial image and a line.
  const std::uint64_t thread =
      picture + changeMaskBytes(width, height) + codes + static_cast<std::uint64_t>(width) * scale;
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

bool GifAnimationWriter::takesRuns() const { return encoder_->runs.data != nullptr; }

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
  Encoder& encoder = *encoder_;
  encoder.scale = canvas.scale;
  if (canvas.runs.data && canvas.runs.elementBytes > 0) encoder.runs = canvas.runs;
  // Threads only for frames they can rebuild themselves.
  encoder.jobs = encoder.runs.data
                     ? gifCodingThreads(encoder.jobs, canvas.width, canvas.height, canvas.scale,
                                        canvas.maxCoderBytes, heldCodeBytes_)
                     : 1;
  try {
    if (encoder.jobs == 1) {
      encoder.own->coder.changed.resize(canvas.width, canvas.height);
      return true;
    }
    for (int i = 0; i < encoder.jobs + 2; ++i)
      encoder.slots.push_back(std::make_unique<CodingJob>());
    for (int i = 0; i < encoder.jobs; ++i) {
      encoder.coders.push_back(std::make_unique<CodingThread>());
      encoder.coders.back()->coder.changed.resize(canvas.width, canvas.height);
    }
    encoder.threads.reserve(static_cast<std::size_t>(encoder.jobs));
  } catch (const std::bad_alloc&) {
    return failOutOfMemory();
  }
  return true;
}

void GifAnimationWriter::Encoder::work(CodingThread& own) {
  (void)setTimerSlack(waitTimerSlack);
  int round = 0;
  for (;;) {
    std::int64_t job = claimed.load(std::memory_order_acquire);
    if (job < submitted.load(std::memory_order_acquire)) {
      if (!claimed.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel)) continue;
      CodingJob& coding = slot(job);
      const IndexedFrame& frame = own.replay.frame();
      try {
        coding.rect = coding.key ? PixelRect{0, 0, frame.width, frame.height}
                                 : own.replay.advance(coding.from, coding.to, own.coder.changed);
        if (!coding.rect.empty())
          codeGifFrame(own.coder, frame, coding.key, coding.rect, scale, coding.image,
                       heldCodeBytes, coding.kept);
      } catch (const std::bad_alloc&) {
        coding.outOfMemory = true;  // which ends the animation
      }
      coding.done.store(true, std::memory_order_release);
      round = 0;
      continue;
    }
    if (stopping.load(std::memory_order_acquire)) return;
    waitStep(round);
  }
}

bool GifAnimationWriter::writeImage(const GifImage& image, std::int64_t delay, bool withKept) {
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
  if (!image.spilled || !withKept) {
    if (!put(image.bytes.data(), image.bytes.size())) return failed();
  } else {
    // Coded again from its kept pixels, straight into the file a few sub-blocks at a time.
    constexpr std::size_t streamHold = 255 * 256;
    GifImage streamed;
    if (!recodeGifImage(encoder_->lzw, encoder_->line, keptFrame(pendingKept_, pendingRect_),
                        pendingRect_, encoder_->scale, image.transparent, streamed,
                        {image.size, streamHold, put}) ||
        !put(streamed.bytes.data(), streamed.bytes.size()))
      return failed();
  }
  return EGifPutCodeNext(gif, nullptr) == GIF_OK || failed();
}

bool GifAnimationWriter::writePending(std::int64_t endOrdinal) {
  const FrameTiming& timing = canvas_.timing;
  std::int64_t delay =
      timing.at(endOrdinal, gifUnitsPerSecond) - timing.at(pendingOrdinal_, gifUnitsPerSecond);
  const std::int64_t first = std::min(delay, gifMaxDelay);
  if (!writeImage(pending_, first, true)) return false;
  // A delay beyond 16 bits goes on in images of one transparent pixel.
  delay -= first;
  if (delay > 0) {
    GifImage nothing;
    nothing.transparent = 0;
    nothing.rect = {0, 0, 1, 1};
    const std::uint8_t pixel = 0;
    encoder_->lzw.start(nothing.bytes, 1);
    encoder_->lzw.add(&pixel, 1);
    encoder_->lzw.finish();
    for (; delay > 0; delay -= gifMaxDelay)
      if (!writeImage(nothing, std::min(delay, gifMaxDelay), false)) return false;
  }
  return true;
}

bool GifAnimationWriter::commit(std::int64_t ordinal) {
  if (pendingOrdinal_ >= 0 && !writePending(ordinal)) return false;
  std::swap(pending_, fresh_);
  std::swap(pendingKept_, freshKept_);
  pendingRect_ = freshRect_;
  pendingOrdinal_ = ordinal;
  return true;
}

bool GifAnimationWriter::takeCoded(bool all) {
  Encoder& encoder = *encoder_;
  const std::int64_t submitted = encoder.submitted.load(std::memory_order_relaxed);
  const auto slots = static_cast<std::int64_t>(encoder.slots.size());
  int round = 0;
  while (encoder.taken < submitted) {
    CodingJob& job = encoder.slot(encoder.taken);
    if (!job.done.load(std::memory_order_acquire)) {
      if (!all && submitted - encoder.taken < slots) break;
      waitStep(round);
      continue;
    }
    round = 0;
    if (job.outOfMemory) return failOutOfMemory();
    ++encoder.taken;
    if (job.rect.empty()) {
      ++unchanged_;
      continue;
    }
    std::swap(fresh_, job.image);
    std::swap(freshKept_, job.kept);
    freshRect_ = job.rect;
    if (!commit(job.ordinal)) return false;
  }
  return true;
}

bool GifAnimationWriter::addFrame(const IndexedFrame& frame, const IndexedFrame* previous,
                                  const PixelRect& changed, std::int64_t ordinal) {
  try {
    return addFrameOrFail(frame, previous, changed, ordinal);
  } catch (const std::bad_alloc&) {
    return failOutOfMemory();
  }
}

bool GifAnimationWriter::addRuns(std::int32_t from, std::int32_t to, std::int64_t ordinal) {
  try {
    return addRunsOrFail(from, to, ordinal);
  } catch (const std::bad_alloc&) {
    return failOutOfMemory();
  }
}

bool GifAnimationWriter::addFrameOrFail(const IndexedFrame& frame, const IndexedFrame* previous,
                                        const PixelRect& changed, std::int64_t ordinal) {
  Encoder& encoder = *encoder_;
  const bool key = previous == nullptr;
  if (key && encoder.runs.data) {
    // The threads' frames, or the caller's, start as the key frame.
    if (encoder.jobs == 1) {
      encoder.own->replay.start(frame, encoder.runs);
    } else {
      for (const auto& coder : encoder.coders) coder->replay.start(frame, encoder.runs);
      encoder.savedTimerSlack = setTimerSlack(waitTimerSlack);
      // Threads start with the mask of the thread that makes them.
      AsynchronousSignalsBlocked blocked;
      try {
        for (const auto& coder : encoder.coders)
          encoder.threads.emplace_back([&encoder, &own = *coder] { encoder.work(own); });
      } catch (const std::system_error&) {
        // As many as there could be: every frame is still coded.
      }
      if (encoder.threads.empty()) {
        // None at all: the caller's thread codes, its frame started as the threads' were.
        encoder.own = std::move(encoder.coders.front());
        encoder.jobs = 1;
      } else {
        return submit(true, 0, 0, ordinal);
      }
    }
  }
  if (!key && encoder.jobs > 1)  // the threads have their own frames: the rest must be runs
    return fail(Message::errorEncodingAnimation, "a frame came as pixels after runs");
  if (!key) encoder.own->coder.changed.markDifferences(frame, *previous, changed);
  codeGifFrame(encoder.own->coder, frame, key, changed, encoder.scale, fresh_, heldCodeBytes_,
               freshKept_);
  freshRect_ = changed;
  return commit(ordinal);
}

bool GifAnimationWriter::addRunsOrFail(std::int32_t from, std::int32_t to, std::int64_t ordinal) {
  Encoder& encoder = *encoder_;
  if (!encoder.runs.data) return false;
  if (encoder.jobs > 1) return submit(false, from, to, ordinal);
  CodingThread& own = *encoder.own;
  const PixelRect rect = own.replay.advance(from, to, own.coder.changed);
  if (rect.empty()) {
    ++unchanged_;
    return true;
  }
  codeGifFrame(own.coder, own.replay.frame(), false, rect, encoder.scale, fresh_, heldCodeBytes_,
               freshKept_);
  freshRect_ = rect;
  return commit(ordinal);
}

bool GifAnimationWriter::submit(bool key, std::int32_t from, std::int32_t to,
                                std::int64_t ordinal) {
  Encoder& encoder = *encoder_;
  // The frames done so far go out; with every slot taken, the oldest is waited for.
  if (!takeCoded(false)) return false;
  const std::int64_t next = encoder.submitted.load(std::memory_order_relaxed);
  CodingJob& job = encoder.slot(next);
  job.key = key;
  job.from = from;
  job.to = to;
  job.ordinal = ordinal;
  job.outOfMemory = false;
  job.done.store(false, std::memory_order_relaxed);
  encoder.submitted.store(next + 1, std::memory_order_release);
  return true;
}

bool GifAnimationWriter::finish(std::int64_t pictures) {
  try {
    if (encoder_->jobs > 1) {
      const bool taken = takeCoded(true);
      encoder_->stop();
      if (!taken) return false;
    }
    if (pendingOrdinal_ >= 0 && !writePending(pictures)) return false;
    pendingOrdinal_ = -1;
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
bool GifAnimationWriter::takesRuns() const { return false; }
bool GifAnimationWriter::addRuns(std::int32_t, std::int32_t, std::int64_t) { return false; }

#endif

}  // namespace varnock
