// What the threads that work beside a run share: waiting for the other side
// without being woken for each item (short sleeps with a small timer slack:
// waking a sleeping thread costs more than a small job on a virtual
// machine), and keeping stop signals on the run's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace varnock {

// The most that the frames a run's worker threads keep may take together
// (convert's picture writers, animate's GIF coders), unless one alone is more.
inline constexpr std::size_t workerFramesLimit = std::size_t{1} << 30;

// The processors this process may run on (its affinity where the system
// tells it), at least 1.
inline int usableProcessors() {
  int processors = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) processors = CPU_COUNT(&usable);
#endif
  return std::max(processors, 1);
}

// How long a timer sleep may overrun, in nanoseconds, while threads work
// together. The default of 50 us is as long as writing a small picture.
inline constexpr long waitTimerSlack = 1000;

inline long setTimerSlack(long nanoseconds) {
#ifdef __linux__
  const long old = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (nanoseconds > 0) (void)prctl(PR_SET_TIMERSLACK, nanoseconds, 0, 0, 0);
  return old;
#else
  (void)nanoseconds;
  return -1;
#endif
}

// One step of waiting for the other side: a few looks in a row, then giving
// the processor away, then sleeps that grow to a fifth of a millisecond.
inline void waitStep(int& round) {
  ++round;
  if (round < 16) return;
  if (round < 32) {
    std::this_thread::yield();
    return;
  }
  const int micros = std::min(5 << std::min(round - 32, 6), 200);
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

// Stop signals and the like go to the run's thread, where the program has
// always taken them; the writers keep only the signals their own faults raise.
class AsynchronousSignalsBlocked {
 public:
  AsynchronousSignalsBlocked() {
#ifndef _WIN32
    sigset_t blocked;
    sigfillset(&blocked);
    for (int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGXFSZ, SIGPIPE})
      sigdelset(&blocked, own);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
#endif
  }
  ~AsynchronousSignalsBlocked() {
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
#endif
  }

 private:
#ifndef _WIN32
  sigset_t saved_;
#endif
};

}  // namespace varnock
