#include "cli/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "format/delta_loader.h"
#include "resio/replacing_file.h"

namespace varnock::cli {
namespace {

// Lock-free atomics, which a signal handler may write: batch's worker
// threads read the signal too, and a volatile sig_atomic_t is safe only
// for the thread the handler interrupts.
std::atomic<int> receivedSignal{0};
std::atomic<bool> stopBetweenFrames{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
#ifndef _WIN32
// Written once by the first signal, so that a read of a pipe that waits for
// data wakes up without a race against a signal that came just before it waited.
int stopPipe[2] = {-1, -1};
#endif

constexpr int stopSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

void setHandler(int signal, void (*handler)(int)) {
#ifdef _WIN32
  std::signal(signal, handler);
#else
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a write in progress goes on, it does not fail with EINTR
  sigaction(signal, &action, nullptr);
#endif
}

extern "C" void onStopSignal(int signal) {
  const int savedErrno = errno;  // the code that was interrupted may be about to read it
  const char* path = temporaryFileInProgress();
  int none = 0;
  const bool first = receivedSignal.compare_exchange_strong(none, signal);
#ifndef _WIN32
  if (first && stopPipe[1] >= 0) (void)!write(stopPipe[1], "", 1);
#endif
  errno = savedErrno;
  // The first one asks the run to stop; this handler stays for a second.
  if (first && (!path || stopBetweenFrames)) return;
  for (int s : stopSignals) setHandler(s, SIG_DFL);
  if (path) {
#ifdef _WIN32
    std::remove(path);
#else
    unlink(path);
#endif
  }
  // Delivered when this handler returns, with the default action: the end.
  std::raise(signal);
}

}  // namespace

void installStopSignals() {
  receivedSignal = 0;
  stopBetweenFrames = false;
#ifndef _WIN32
  if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0)
    setReadStopDescriptor(stopPipe[0]);
  char drained[16];
  while (stopPipe[0] >= 0 && read(stopPipe[0], drained, sizeof drained) > 0) {
  }
#endif
  for (int s : stopSignals) setHandler(s, onStopSignal);
#ifdef SIGPIPE
  setHandler(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  // A write beyond a file-size limit (ulimit -f) then fails with EFBIG and
  // is reported, and its temporary file removed, like any other failed write.
  setHandler(SIGXFSZ, SIG_IGN);
#endif
}

void stopBetweenFramesWhileReplacing(bool enable) { stopBetweenFrames = enable; }

int stopSignal() { return receivedSignal; }

int exitStatusForSignal(int signal) { return 128 + signal; }

}  // namespace varnock::cli
