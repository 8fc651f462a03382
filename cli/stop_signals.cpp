#include "cli/stop_signals.h"

#include <csignal>
#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "delta/replacing_file.h"

namespace varnock::cli {
namespace {

volatile std::sig_atomic_t receivedSignal = 0;
volatile std::sig_atomic_t stopBetweenFrames = 0;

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
  const char* path = temporaryFileInProgress();
  const bool first = receivedSignal == 0;
  if (first) receivedSignal = signal;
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
  stopBetweenFrames = 0;
  for (int s : stopSignals) setHandler(s, onStopSignal);
#ifdef SIGPIPE
  setHandler(SIGPIPE, SIG_IGN);
#endif
}

void stopBetweenFramesWhileReplacing(bool enable) { stopBetweenFrames = enable ? 1 : 0; }

int stopSignal() { return receivedSignal; }

int exitStatusForSignal(int signal) { return 128 + signal; }

}  // namespace varnock::cli
