// The files of a batch converted on several threads at once, each on a run
// state of its own (batch/file_conversion.h), one file's failure never
// stopping the others; what each gave comes back on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "animation/worker_threads.h"  // usableProcessors(): a batch's default jobs
#include "batch/file_conversion.h"

namespace varnock {

struct BatchTask {
  std::string input;
  std::string output;  // the pictures' folder, or the animation file
  // The earlier report record's outputs for this input (a resume's), which
  // convertFile removes when this run no longer makes them.
  std::vector<std::string> earlierOutputs = {};
};

struct FinishedFile {
  std::size_t task = 0;  // its index in the tasks
  FileOutcome outcome;
  double seconds = 0;
  // What `before` found out about the input, for the report.
  std::uint64_t size = 0;
  std::string sha256;
  std::string digestError;  // why there is no sha256, when the input was not hashed
  bool skipped = false;     // `before` said it need not be converted
  // Each output's size and, when asked, SHA-256, found by `after`.
  std::vector<std::uint64_t> outputSizes;
  std::vector<std::string> outputSha256;
};

struct BatchHooks {
  // On the worker's thread, before the file is converted: false skips it.
  std::function<bool(const BatchTask& task, FinishedFile& file)> before;
  // On the worker's thread, after the file is converted (not when skipped):
  // what else the report wants of its outputs while they are fresh.
  std::function<void(const BatchTask& task, FinishedFile& file)> after;
  // On the calling thread, for each file as it finishes.
  std::function<void(FinishedFile&& file)> finished;
  // On the calling thread, about every 100 ms: how many files were started.
  std::function<void(std::size_t started)> tick;
};

// Converts every task on `jobs` threads (at least 1), taking them in order;
// once settings.stopRequested() says so, no new file is started and those
// under way end between frames (their outcomes say `stopped`). The calling
// thread only waits, and calls `finished` and `tick`.
void convertFiles(const std::vector<BatchTask>& tasks, const ConversionSettings& settings, int jobs,
                  const BatchHooks& hooks);

}  // namespace varnock
