// One run's frames made into one GIF or WebP file: the file written under a
// temporary name beside its target (resio/replacing_file.h), the writer and
// its frame sink, and the end steps: finishing the animation, the last
// bytes to the disk, the rename. `varnock-cli animate` and `batch` share it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "animation/animation_plan.h"
#include "animation/animation_writer.h"
#include "resio/replacing_file.h"
#include "run/animation_sink.h"
#include "run/run_state.h"

namespace varnock {

enum class AnimationFormat { gif, webp };

struct AnimationRequest {
  AnimationFormat format = AnimationFormat::gif;
  AnimationCanvas canvas;  // scale, loops, timing and limits
  int coderJobs = 0;       // GIF or WebP coding threads; 0: defaultCoderJobs(format)
  // Codes every frame all the same, to tell the file's size, but writes no
  // file; each planned frame goes to `planned` when given.
  bool dryRun = false;
  std::function<void(const PlannedFrame&)> planned;
};

// The coding threads an animation gets unless told, by measurement. GIF:
// the processors this process may use, at most 8: the run's thread only
// says where each frame's runs are, so it leaves its processor to the
// coders (on 2 processors 2 coders took 0.62 times the time of 1), and
// past 8 the gain is a few per cent. WebP: as convert's picture writers,
// for each WebP coder holds a few frames' worth of memory.
int defaultCoderJobs(AnimationFormat format);

class AnimationOutput {
 public:
  // Messages about the animation are shown on `run`.
  AnimationOutput(const AnimationRequest& request, RunState& run);
  ~AnimationOutput();
  AnimationOutput(const AnimationOutput&) = delete;
  AnimationOutput& operator=(const AnimationOutput&) = delete;

  // Creates the temporary file for `target` (nothing on a dry run), then the
  // writer and its sink. False with `error` set (a sentence for the user)
  // when the file cannot be made. With `folder`, the file is made and
  // renamed through its descriptor (ReplacingFile::open).
  bool open(const std::string& target, std::string& error, const OutputFolder* folder = nullptr);
  // Once open: what the run hands its frames to (RunOptions::frameSink).
  AnimationSink& sink() { return *sink_; }
  const AnimationSink& sink() const { return *sink_; }
  std::int64_t unitsPerSecond() const { return writer_->unitsPerSecond(); }
  const char* formatName() const { return writer_->formatName(); }

  // After a run that went well: ends the animation and gets its last bytes
  // to the file. False after a failure shown on the run.
  bool finish();
  // Renames the finished file over its target (nothing on a dry run).
  // False with `error` set; the temporary file is gone then.
  bool commit(std::string& error);
  // Bytes coded: the file's size once finished.
  std::int64_t fileBytes() const { return fileBytes_; }

 private:
  AnimationRequest request_;
  RunState& run_;
  ReplacingFile file_;
  std::int64_t fileBytes_ = 0;
  std::unique_ptr<AnimationWriter> writer_;
  std::unique_ptr<AnimationPlanWriter> plan_;
  std::unique_ptr<AnimationSink> sink_;
};

}  // namespace varnock
