/*
 * Frames enter the sink, pass through the plan writer on a dry run, and reach the GIF or WebP
 * writer, whose coded bytes end in a callback that counts them and, except on a dry run, writes
 * them to the temporary file. The calls go open, frames, finish, commit: finish flushes while a
 * failure can still be shown on the run, and commit renames.
 */
#include "run/animation_output.h"

#include <algorithm>
#include <cerrno>

#include "animation/gif_animation.h"
#include "animation/webp_animation.h"
#include "animation/worker_threads.h"
#include "run/picture_pool.h"
#include "run/process_state.h"
#include "tevrin/my_fwrite.h"

namespace varnock {

AnimationOutput::AnimationOutput(const AnimationRequest& request, RunState& run)
    : request_(request), run_(run) {}

int defaultCoderJobs(AnimationFormat format) {
  return format == AnimationFormat::gif ? std::min(usableProcessors(), 8) : defaultPictureJobs();
}

// Members end in reverse order: sink, plan writer, writer, then the file, which removes its
// temporary file unless committed.
AnimationOutput::~AnimationOutput() = default;

bool AnimationOutput::open(const std::string& target, std::string& error,
                           const OutputFolder* folder) {
  if (!request_.dryRun && !file_.open(target, error, folder)) return false;
  const bool dryRun = request_.dryRun;
  const ByteSink out = [this](const std::uint8_t* bytes, std::size_t count) -> int {
    errno = 0;
    // EIO stands in when a failed write leaves errno at 0, since returning 0 would mean success.
    if (count != 0 && !request_.dryRun && My_fwrite(bytes, count, 1, file_.stream()) != 1)
      return errno ? errno : EIO;
    fileBytes_ += static_cast<std::int64_t>(count);
    return 0;
  };
  const int jobs = request_.coderJobs > 0 ? request_.coderJobs : defaultCoderJobs(request_.format);
  if (request_.format == AnimationFormat::gif)
    writer_ = std::make_unique<GifAnimationWriter>(out, jobs);
  else
    writer_ = std::make_unique<WebpAnimationWriter>(out, jobs);
  AnimationWriter* writer = writer_.get();
  if (dryRun) {
    auto planned = request_.planned ? request_.planned : [](const PlannedFrame&) {};
    plan_ = std::make_unique<AnimationPlanWriter>(*writer_, std::move(planned));
    writer = plan_.get();
  }
  sink_ = std::make_unique<AnimationSink>(*writer, request_.canvas, run_);
  return true;
}

bool AnimationOutput::finish() {
  if (!sink_->finish()) return false;
  if (request_.dryRun) return true;
  // The last bytes are still in the stream's buffer: a full disk shows now.
  errno = 0;
  // ferror also catches a write that failed earlier, even if this flush succeeds.
  if (std::fflush(file_.stream()) != 0 || std::ferror(file_.stream())) {
    showSystemError(run_, Message::errorWritingAnimation, errno);
    return false;
  }
  return true;
}

bool AnimationOutput::commit(std::string& error) { return request_.dryRun || file_.commit(error); }

}  // namespace varnock
