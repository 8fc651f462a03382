// Pictures written by a pool of threads while the run decodes the next
// frame. Decoding is sequential (each frame builds on the last) but cheap;
// a conversion's cost is creating files and copying bytes into the page
// cache, and that work spreads over cores.
//
// Each writer keeps a frame of its own and brings it up to the picture it
// takes by applying, from the delta data in memory, the runs the run's
// thread has already decoded since that writer's last picture. So the run's
// thread copies no frame: after each end marker it only hands over a ticket
// (the picture's name and where its frame ends in the stream), and memory
// holds the run's frame and one per writer, jobs + 1 frames. Writers take
// the tickets in number order, so pictures are started in number order, and
// write them with the same picture writer the run's thread uses.
//
// Messages never come from a writer: failures and the count of pictures
// written come back to the run's thread, which shows the first failed
// picture in number order. After a failure no later picture is started;
// those being written, and every earlier one, are finished.
//
// Neither side is woken for each picture: a ticket is handed over with an
// atomic store, and a side that must wait looks again after a short sleep
// with a small timer slack (waking a sleeping thread costs more than
// writing a small picture on a virtual machine). The run's thread, when the
// tickets are all taken up, waits until half of them are free again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format/frame_image.h"
#include "pictures/bmp_picture.h"
#include "run/run_state.h"

namespace varnock {

enum class PictureFormat;

class PicturePool {
 public:
  // `writers` threads for pictures of `frame`'s size and headers, whose
  // pixels are those of `frame` with the runs of `data` applied; in
  // `folder` when given (RunOptions::pictureFolder).
  PicturePool(const FrameImage& frame, const std::uint8_t* data, int elementBytes, int writers,
              PictureFormat format, OutputFolder* folder = nullptr);
  // Abandons what was not started, waits for the rest and ends the threads.
  ~PicturePool();
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;

  // The picture `name` is the frame that ends at `frameEnd` in the data.
  // Waits while every ticket is taken. False, with nothing handed over,
  // once a picture has failed.
  bool handOver(const std::string& name, std::int32_t frameEnd);
  // No more pictures: waits until every picture handed over is written (or,
  // after a failure, every one before it and those being written) and ends
  // the threads.
  void finish();
  bool failed() const { return failedNumber_.load(std::memory_order_acquire) != noFailure; }
  // After finish: the pictures written whole that were handed over after the
  // first failed one. Every one before it is whole, for pictures are claimed
  // in number order and finish waits for those claimed.
  int writtenAfterFailure() const {
    return failed() ? written() - static_cast<int>(failedNumber_.load(std::memory_order_acquire))
                    : 0;
  }
  // Pictures written whole so far.
  int written() const { return written_.load(std::memory_order_acquire); }
  // Writer threads running; 0 when none could be started.
  std::size_t writers() const { return threads_.size(); }

  // For the run's thread: the pictures written since it last asked, and,
  // once after finish, the first failed picture in number order and its name.
  int takeNewlyWritten();
  std::optional<PictureFailure> takeFailure(std::string& name);

 private:
  struct Ticket {
    std::string name;
    std::int32_t frameEnd = 0;
    // Picture n may be put into ticket n % size once `turn` is n and taken
    // once it is n + 1; the writer that took it stores n + size.
    std::atomic<std::int64_t> turn{0};
  };
  static constexpr std::int64_t noFailure = INT64_MAX;

  void writeAll(FrameImage& frame);
  // Takes `name` over when the failure is kept.
  void recordFailure(std::int64_t number, const PictureFailure& failure, std::string& name);
  bool ticketFree(std::int64_t number) const;

  const std::uint8_t* data_;
  int elementBytes_;
  PictureFormat format_;
  OutputFolder* folder_;
  std::vector<std::unique_ptr<Ticket>> tickets_;
  std::vector<FrameImage> frames_;  // one per writer
  std::vector<std::thread> threads_;
  std::int64_t handedOver_ = 0;              // the run's thread only
  std::atomic<std::int64_t> nextToTake_{0};  // the next picture a writer claims
  std::atomic<std::int64_t> closedAt_{-1};   // pictures handed over in all, once finished
  std::atomic<bool> abandoned_{false};
  std::atomic<std::int64_t> failedNumber_{noFailure};
  std::atomic<int> written_{0};
  mutable std::mutex failureLock_;  // taken only when a picture fails
  std::optional<PictureFailure> failure_;
  std::string failureName_;
  bool failureTaken_ = false;  // the run's thread only
  int counted_ = 0;            // the run's thread only
  long savedTimerSlack_ = -1;
};

// Starts run.runOptions.pictureJobs picture writers for the rest of the run when
// more than one is asked for and the run is writing pictures; the run calls
// it once the key frame is written, so a picture that cannot be written at
// all is still reported before anything else is started.
void startPictureWriters(RunState& run);

// writeFrame's part while the writers are busy: hands the frame just decoded
// over under run.runSettings.outputName and brings run.picturesWritten
// up to date. 1, or 0 after reporting the first failed picture, whose name
// then is in outputName.
int handOverFrame(RunState& run);

// The run's end: waits for the pictures still with the writers, counts them
// and ends the pool. False when a picture failed (then reported, once).
// True when there is no pool.
bool finishPictureWriters(RunState& run);

// The number of writers convert uses unless told, by measurement: one less
// than the processors this process may use, at least 1 (which writes on the
// run's thread) and at most 4.
int defaultPictureJobs();

}  // namespace varnock
