/*
 * Starts a program with fork and execve, its standard streams, limits and signals set up as
 * ChildOptions asks, and collects how it ended and what it printed. The constructor does the
 * starting; a test may then feed input or wait for text on stderr or for a signal to be handled,
 * and last calls wait, which gathers stderr, the exit status and the standard output file. One
 * deadline, fixed at construction, bounds these waits. pid_, err_ and in_ hold -1 when there is
 * nothing to act on, and the methods test for that first.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

std::filesystem::path freshStdoutPath() {
  static int counter = 0;
  return std::filesystem::temp_directory_path() /
         ("varnock-child-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".out");
}

// A pseudo-terminal as a pipe: ends[0] the side the test reads, ends[1]
// the terminal the child writes to, both closed on exec. The terminal is
// opened here, before the child starts, so that the test's first read
// cannot find it closed.
bool openTerminal(int ends[2]) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name =
      ends[0] >= 0 && grantpt(ends[0]) == 0 && unlockpt(ends[0]) == 0 ? ptsname(ends[0]) : nullptr;
  ends[1] = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios mode{};
  if (ends[1] >= 0 && tcgetattr(ends[1], &mode) == 0) {
    // Without raw mode the terminal would turn each "\n" the child writes into "\r\n".
    cfmakeraw(&mode);
    if (tcsetattr(ends[1], TCSANOW, &mode) == 0) return true;
  }
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return false;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const ChildOptions& options)
    : stdoutPath_(options.stdoutPath),
      deadline_(std::chrono::steady_clock::now() + options.timeout) {
  if (stdoutPath_.empty()) {
    ownStdout_ = freshStdoutPath();
    stdoutPath_ = ownStdout_.string();
  }
  std::vector<std::string> strings = args;
  // The argument and environment arrays are built before the fork, so that the child need not
  // allocate memory between fork and execve, when another thread of the test may have held the
  // allocator's lock.
  std::vector<char*> argv = pointersTo(strings);
  std::vector<std::string> environment = childEnvironment();
  std::vector<char*> envp = pointersTo(environment);
  const std::string work = options.workDir.string();

  int errPipe[2];
  int inPipe[2] = {-1, -1};
  const bool inputPipe = options.stdinFromTest || options.stdinBytes;
  if ((options.errorTerminal ? !openTerminal(errPipe) : pipe2(errPipe, O_CLOEXEC) != 0) ||
      (inputPipe && pipe2(inPipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  if (options.errorPipeBytes != 0) (void)fcntl(errPipe[0], F_SETPIPE_SZ, options.errorPipeBytes);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int in = inputPipe                    ? inPipe[0]
                   : !options.stdinPath.empty() ? open(options.stdinPath.c_str(), O_RDONLY)
                                                : open("/dev/null", O_RDONLY);
    // Both files are opened before chdir, so relative paths in the options start at the test's
    // folder, not at workDir.
    const int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(errPipe[1], 2) < 0 ||
        chdir(work.c_str()) != 0)
      _exit(126);
    // A signal mask survives execve, so signals blocked in the test would stay blocked in the
    // program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every signal as a user's shell leaves it: a program that must not die
    // of SIGXFSZ at a file-size limit has to say so itself.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
    const rlimit fileLimit{options.fileBytes, options.fileBytes};
    (void)setrlimit(RLIMIT_FSIZE, &fileLimit);
    if (options.memoryBytes != 0) {
      const rlimit memoryLimit{options.memoryBytes, options.memoryBytes};
      (void)setrlimit(RLIMIT_AS, &memoryLimit);
    }
    // The order matters: after setuid the process may no longer change its groups.
    if (options.user && (setgroups(0, nullptr) != 0 || setgid(options.user->second) != 0 ||
                         setuid(options.user->first) != 0))
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the test held this end open too, reading stderr would never meet its end.
  close(errPipe[1]);
  if (inputPipe) close(inPipe[0]);
  if (pid_ < 0) {
    close(errPipe[0]);
    if (inputPipe) close(inPipe[1]);
    ADD_FAILURE() << "fork failed";
    return;
  }
  err_ = errPipe[0];
  if (options.stdinFromTest) {
    signal(SIGPIPE, SIG_IGN);  // a child that stopped reading makes writeInput fail, no more
    in_ = inPipe[1];
  }
  if (options.stdinBytes) {
    // Fed from a thread of its own, so that a large input cannot block the
    // test while the child waits for stderr to be read.
    std::thread([fd = inPipe[1], bytes = *options.stdinBytes] {
      // This holds for the whole process, not just this thread: if the child exits with input
      // unread, write fails and the loop ends instead of SIGPIPE killing the test.
      signal(SIGPIPE, SIG_IGN);
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(fd);
    }).detach();
  }
}

Child::~Child() {
  // After wait has reaped the child pid_ is -1, so a process that was since given the same number
  // is not killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (err_ >= 0) close(err_);
  closeInput();
  if (!ownStdout_.empty()) std::filesystem::remove(ownStdout_);
}

bool Child::writeInput(std::string_view bytes) {
  while (!bytes.empty() && in_ >= 0) {
    const ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return bytes.empty();
}

void Child::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Child::waitUntilCatching(int signal) { return waitForSignalIn("SigCgt", signal); }

bool Child::waitUntilIgnoring(int signal) { return waitForSignalIn("SigIgn", signal); }

bool Child::waitForSignalIn(const char* field, int signal) {
  const std::string status = "/proc/" + std::to_string(pid_) + "/status";
  const std::string format = std::string(field) + ": %llx";
  while (pid_ > 0 && running() && std::chrono::steady_clock::now() < deadline_) {
    std::FILE* file = std::fopen(status.c_str(), "r");
    unsigned long long set = 0;
    char line[256];
    while (file && std::fgets(line, sizeof line, file))
      if (std::sscanf(line, format.c_str(), &set) == 1) break;
    if (file) std::fclose(file);
    // Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000. A status file that could not be
    // read leaves the mask 0 and is tried again.
    if (set & (1ull << (signal - 1))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool Child::readErrorUntil(const std::function<bool(const std::string&)>& done) {
  while (err_ >= 0) {
    // Tested before reading, since an earlier call may already have read the text wanted.
    if (done(errText_)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{err_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(err_, buffer, sizeof buffer);
    // 0 is the end of a pipe; a terminal whose other side was closed gives an error instead, and
    // both count as the end.
    if (n <= 0) {
      close(err_);
      err_ = -1;
      break;
    }
    errText_.append(buffer, static_cast<std::size_t>(n));
  }
  return done(errText_);
}

void Child::sendSignal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

bool Child::running() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended child to be reaped, so wait can still get its status; si_pid stays 0
  // while the child runs.
  return pid_ > 0 &&
         waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void Child::closeError() {
  if (err_ >= 0) close(err_);
  err_ = -1;
}

CommandResult Child::wait() {
  CommandResult result;
  if (pid_ <= 0) return result;
  // Stderr is drained first, because a child blocked on a full pipe would never exit.
  readErrorUntil([](const std::string&) { return false; });
  int status = 0;
  for (;;) {
    // A child can close stderr and run on, so its end is polled for separately, up to the same
    // deadline.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.err = errText_;
  // A device given as standard output (/dev/full) is not read back.
  if (std::filesystem::is_regular_file(stdoutPath_)) {
    const Bytes out = readFile(stdoutPath_);
    result.out.assign(out.begin(), out.end());
  }
  return result;
}

CommandResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  Child child(argv, options);
  return child.wait();
}

}  // namespace varnock::testing
