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

constexpr int stopSignals[] = {
    SIGINT, SIGTERM,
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
  // From now on the default action: a second signal ends the program.
  for (int s : stopSignals) setHandler(s, SIG_DFL);
  receivedSignal = signal;
  if (const char* path = temporaryFileInProgress()) {
#ifdef _WIN32
    std::remove(path);
#else
    unlink(path);
#endif
    std::raise(signal);
  }
}

}  // namespace

void installStopSignals() {
  receivedSignal = 0;
  for (int s : stopSignals) setHandler(s, onStopSignal);
#ifdef SIGPIPE
  setHandler(SIGPIPE, SIG_IGN);
#endif
}

int stopSignal() { return receivedSignal; }

int exitStatusForSignal(int signal) { return 128 + signal; }

}  // namespace varnock::cli
