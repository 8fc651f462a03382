#include "run/picture_pool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "format/delta_decoder.h"
#include "pictures/png_picture.h"
#include "run/run_state.h"
#include "animation/worker_threads.h"
#include "pictures/bmp_picture.h"
#include "run/run_decoders.h"
#include "run/frame_output.h"

namespace varnock {
namespace {

// A copy of `frame`'s whole block, so that every page of it is touched now
// and never again faulted in while pictures are written.
bool copyFrame(const FrameImage& frame, FrameImage& copy) {
  const std::size_t bytes = bitmapPixelOffset + frame.pixelAreaBytes();
  copy.bitmap.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!copy.bitmap) return false;
  std::memcpy(copy.bitmap.get(), frame.bitmap.get(), bitmapPixelOffset);
  std::memcpy(copy.bitmap.get() + bitmapPixelOffset, frame.pixels, frame.pixelAreaBytes());
  copy.fileHeader = frame.fileHeader;
  copy.pixels = copy.bitmap.get() + bitmapPixelOffset;
  copy.stride = frame.stride;
  return true;
}

void reportFailure(RunState& run, PicturePool& pool) {
  std::string name;
  if (const std::optional<PictureFailure> failure = pool.takeFailure(name)) {
    // The message is about that picture, as it is when the run's thread fails one.
    run.runSettings.outputName = name;
    run.picturesWrittenAfterFailure = pool.writtenAfterFailure();
    showPictureFailure(run, *failure);
  }
}

}  // namespace

PicturePool::PicturePool(const FrameImage& frame, const std::uint8_t* data, int elementBytes,
                         int writers, PictureFormat format, OutputFolder* folder)
    : data_(data), elementBytes_(elementBytes), format_(format), folder_(folder) {
  const int tickets = std::max(8, 4 * writers);
  for (int i = 0; i < tickets; ++i) {
    tickets_.push_back(std::make_unique<Ticket>());
    tickets_.back()->turn.store(i);
  }
  frames_.resize(static_cast<std::size_t>(writers));
  for (FrameImage& copy : frames_)
    if (!copyFrame(frame, copy)) return;  // no threads: the run writes on its own
  savedTimerSlack_ = setTimerSlack(waitTimerSlack);
  // Threads start with the mask of the thread that makes them.
  AsynchronousSignalsBlocked blocked;
  for (FrameImage& copy : frames_) {
    // Fewer writers than asked for still write every picture.
    try {
      threads_.emplace_back([this, &copy] { writeAll(copy); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

PicturePool::~PicturePool() {
  abandoned_.store(true, std::memory_order_release);
  finish();
}

bool PicturePool::ticketFree(std::int64_t number) const {
  const auto size = static_cast<std::int64_t>(tickets_.size());
  return tickets_[static_cast<std::size_t>(number % size)]->turn.load(std::memory_order_acquire) ==
         number;
}

bool PicturePool::handOver(const std::string& name, std::int32_t frameEnd) {
  const std::int64_t number = handedOver_;
  if (!ticketFree(number)) {
    // Every ticket is taken: wait until half of them are free, so that this
    // thread sleeps once per many pictures rather than once per picture.
    const std::int64_t halfway = number + static_cast<std::int64_t>(tickets_.size()) / 2 - 1;
    for (int round = 0; !ticketFree(halfway) || !ticketFree(number);) {
      if (failed()) return false;
      waitStep(round);
    }
  }
  if (failed()) return false;
  Ticket& ticket =
      *tickets_[static_cast<std::size_t>(number % static_cast<std::int64_t>(tickets_.size()))];
  ticket.name = name;
  ticket.frameEnd = frameEnd;
  ticket.turn.store(number + 1, std::memory_order_release);
  ++handedOver_;
  return true;
}

void PicturePool::finish() {
  if (closedAt_.load(std::memory_order_relaxed) < 0)
    closedAt_.store(handedOver_, std::memory_order_release);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  if (savedTimerSlack_ > 0) setTimerSlack(savedTimerSlack_);
  savedTimerSlack_ = -1;
}

void PicturePool::writeAll(FrameImage& frame) {
  (void)setTimerSlack(waitTimerSlack);
  std::unique_ptr<char[]> streamBuffer(new (std::nothrow) char[pictureStreamBufferBytes]);
  const auto size = static_cast<std::int64_t>(tickets_.size());
  const auto areaElements = static_cast<std::int64_t>(frame.pixelAreaBytes()) / elementBytes_;
  std::int32_t frameEnd = 0;  // where this writer's frame stands in the data
  std::string name;
  for (;;) {
    // Claimed in number order, so pictures are started in number order.
    const std::int64_t number = nextToTake_.fetch_add(1, std::memory_order_relaxed);
    Ticket& ticket = *tickets_[static_cast<std::size_t>(number % size)];
    for (int round = 0; ticket.turn.load(std::memory_order_acquire) != number + 1;) {
      const std::int64_t closedAt = closedAt_.load(std::memory_order_acquire);
      if ((closedAt >= 0 && number >= closedAt) || abandoned_.load(std::memory_order_acquire))
        return;
      waitStep(round);
    }
    // Swapped, not copied: a writer thread must never meet a failed allocation.
    name.swap(ticket.name);
    const std::int32_t end = ticket.frameEnd;
    ticket.turn.store(number + size, std::memory_order_release);
    // After a failure nothing later is started, and this writer's next
    // pictures are all later; earlier ones, held by other writers, still are.
    if (abandoned_.load(std::memory_order_acquire) ||
        failedNumber_.load(std::memory_order_acquire) < number)
      return;
    applyDecodedFrames(data_, frameEnd, end, elementBytes_, frame.pixels, areaElements);
    frameEnd = end;
    std::optional<PictureFailure> failure;
    if (format_ == PictureFormat::png)
      failure = writePngPicture(frame, name, folder_);
    else if (!streamBuffer)
      failure = PictureFailure{Message::cannotAllocateBitmap};
    else
      failure = writeBmpPicture(frame, name, streamBuffer.get(), folder_);
    if (failure)
      recordFailure(number, *failure, name);
    else
      written_.fetch_add(1, std::memory_order_release);
  }
}

void PicturePool::recordFailure(std::int64_t number, const PictureFailure& failure,
                                std::string& name) {
  std::lock_guard<std::mutex> lock(failureLock_);
  if (number >= failedNumber_.load(std::memory_order_relaxed)) return;
  failure_ = failure;
  failureName_.swap(name);
  failedNumber_.store(number, std::memory_order_release);
}

int PicturePool::takeNewlyWritten() {
  const int now = written();
  const int newly = now - counted_;
  counted_ = now;
  return newly;
}

std::optional<PictureFailure> PicturePool::takeFailure(std::string& name) {
  std::lock_guard<std::mutex> lock(failureLock_);
  if (!failure_ || failureTaken_) return std::nullopt;
  failureTaken_ = true;
  name = failureName_;
  return failure_;
}

void startPictureWriters(RunState& run) {
  const int elementBytes = elementBytesFor(run.deltaHeader.elementWidth());
  // The writers' frames start as the key frame, before the stream's first run.
  if (run.runOptions.pictureJobs <= 1 || run.picturePool || !run.currentFrame ||
      elementBytes == 0 || run.deltaStream.position != 0)
    return;
  // Each writer holds a frame: huge pictures get fewer writers.
  const std::size_t frameBytes = bitmapPixelOffset + run.currentFrame->pixelAreaBytes();
  const auto affordable =
      static_cast<int>(std::max<std::size_t>(1, workerFramesLimit / frameBytes));
  // Without the memory for the pool the run writes every picture itself.
  std::unique_ptr<PicturePool> pool;
  try {
    pool =
        std::make_unique<PicturePool>(*run.currentFrame, run.deltaStream.data.get(), elementBytes,
                                      std::min(run.runOptions.pictureJobs, affordable),
                                      run.runOptions.pictureFormat, run.runOptions.pictureFolder);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (pool->writers() != 0) run.picturePool = std::move(pool);
}

int handOverFrame(RunState& run) {
  PicturePool& pool = *run.picturePool;
  const bool handed = pool.handOver(run.runSettings.outputName, run.deltaStream.position);
  run.picturesWritten += pool.takeNewlyWritten();
  if (handed) return 1;
  // The first failure in number order is known once those in flight are done.
  pool.finish();
  run.picturesWritten += pool.takeNewlyWritten();
  reportFailure(run, pool);
  return 0;
}

bool finishPictureWriters(RunState& run) {
  if (!run.picturePool) return true;
  PicturePool& pool = *run.picturePool;
  pool.finish();
  run.picturesWritten += pool.takeNewlyWritten();
  reportFailure(run, pool);
  const bool whole = !pool.failed();
  run.picturePool.reset();
  return whole;
}

int defaultPictureJobs() {
  const int processors = usableProcessors();
  // One processor stays for the run's thread: on 2 processors 2 writers
  // made first runs faster but second runs, where writing over the old
  // pictures is cheap, slower than one thread. Beyond 4 writers the folder's
  // lock on creating files takes the gain.
  return std::clamp(processors - 1, 1, 4);
}

}  // namespace varnock
