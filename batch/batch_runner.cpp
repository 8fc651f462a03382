#include "batch/batch_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "animation/worker_threads.h"
#include "resio/output_folder.h"

namespace varnock {

void convertFiles(const std::vector<BatchTask>& tasks, const ConversionSettings& settings, int jobs,
                  const BatchHooks& hooks) {
  // Every file's folders are opened below one descriptor of OUTDIR.
  ConversionSettings shared = settings;
  if (!shared.outputRoot.empty() && !shared.outputRootFolder)
    shared.outputRootFolder = std::make_shared<FolderRoot>(shared.outputRoot);
  std::atomic<std::size_t> next{0};
  std::atomic<int> working{0};
  std::mutex doneLock;
  std::condition_variable ended;
  std::vector<FinishedFile> done;

  const auto work = [&] {
    for (;;) {
      if (settings.stopRequested && settings.stopRequested()) break;
      const std::size_t task = next.fetch_add(1);
      if (task >= tasks.size()) break;
      const auto started = std::chrono::steady_clock::now();
      FinishedFile file;
      file.task = task;
      file.skipped = hooks.before && !hooks.before(tasks[task], file);
      if (!file.skipped) {
        file.outcome =
            convertFile(tasks[task].input, tasks[task].output, shared, tasks[task].earlierOutputs);
        if (hooks.after) hooks.after(tasks[task], file);
      }
      file.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const std::lock_guard<std::mutex> lock(doneLock);
      done.push_back(std::move(file));
    }
    const std::lock_guard<std::mutex> lock(doneLock);
    if (working.fetch_sub(1) == 1) ended.notify_one();
  };

  const int threads = static_cast<int>(
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), 1, tasks.size()));
  std::vector<std::thread> workers;
  {
    // The stop signals stay with the calling thread, which the front end asks.
    const AsynchronousSignalsBlocked blocked;
    working.store(threads);
    for (int i = 0; i < threads; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        working.fetch_sub(threads - i);  // the threads made share the work
        break;
      }
    }
  }
  // Without a thread of its own, the calling thread does the work.
  if (workers.empty() && !tasks.empty()) {
    working.store(1);
    work();
  }

  // Looks at the finished files every few milliseconds rather than being
  // woken for each: a small file takes less than waking a thread costs.
  // The last worker to end wakes it, so that the batch ends at once.
  auto lastTick = std::chrono::steady_clock::now();
  for (;;) {
    bool allDone = false;
    std::vector<FinishedFile> taken;
    {
      std::unique_lock<std::mutex> lock(doneLock);
      ended.wait_for(lock, std::chrono::milliseconds(5), [&] { return working.load() == 0; });
      allDone = working.load() == 0;
      taken.swap(done);
    }
    for (FinishedFile& file : taken) hooks.finished(std::move(file));
    const auto now = std::chrono::steady_clock::now();
    if (now - lastTick >= std::chrono::milliseconds(100)) {
      lastTick = now;
      if (hooks.tick) hooks.tick(std::min(next.load(), tasks.size()));
    }
    if (allDone) break;
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace varnock
