// One way for the command-line tests to run varnock-cli (or any program) as
// a child process: in a folder of its own, with standard input from a file,
// from bytes through a pipe or from /dev/null, standard output to a file,
// standard error into a pipe the test reads, a cap on file sizes and on the
// address space, and a deadline that kills a run that hangs. Signals are at
// their defaults, as a shell leaves them. POSIX only, like those tests.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/cli_process.h"

namespace varnock::testing {

struct ChildOptions {
  std::filesystem::path workDir = ".";
  // Standard output goes to this file; empty: to a file of the child's own,
  // read back into CommandResult::out.
  std::string stdoutPath;
  // Standard input: a pipe the test writes to itself (Child::writeInput),
  // else these bytes through a pipe, else stdinPath, else /dev/null.
  bool stdinFromTest = false;
  std::optional<std::string> stdinBytes;
  std::string stdinPath;
  // Whatever a damaged header claims, no file grows beyond this: the write
  // fails instead of filling the disk. SIGXFSZ stays at its default, as a
  // shell leaves it, so a program that does not ignore it dies of it.
  rlim_t fileBytes = rlim_t{64} << 20;
  rlim_t memoryBytes = 0;  // 0: no limit on the address space
  // When not 0, the stderr pipe holds only this much: while the test does
  // not read, the child can print only a few lines before it waits, so a
  // long run cannot race to its end behind the test's back.
  int errorPipeBytes = 0;
  // Standard error is a terminal (a pseudo-terminal in raw mode, so that
  // what the child writes arrives unchanged) instead of a pipe, for what a
  // program shows only on a terminal.
  bool errorTerminal = false;
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  // When set (and the test runs as root), the child runs as this user and
  // group, so that permissions bind it: a read-only folder is read-only.
  std::optional<std::pair<uid_t, gid_t>> user;
};

class Child {
 public:
  Child(const std::vector<std::string>& args, const ChildOptions& options = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills a child still running

  // Reads standard error until `done` holds for what was read so far, the
  // child closes it, or the deadline passes. True when `done` held.
  bool readErrorUntil(const std::function<bool(const std::string&)>& done);
  void sendSignal(int signal);
  // Waits until the child has a handler of its own for `signal`, so that a
  // signal sent from then on meets the program rather than its start-up.
  // False when the deadline passed or the child ended first.
  bool waitUntilCatching(int signal);
  // The same for a signal that the child ignores.
  bool waitUntilIgnoring(int signal);
  bool running() const;
  // With stdinFromTest: writes all of `bytes` to the child's standard input,
  // false once the child no longer reads it. closeInput ends that input.
  bool writeInput(std::string_view bytes);
  void closeInput();
  // Stops reading standard error: the child's next write to it meets a closed pipe.
  void closeError();
  // Waits for the end (reading the rest of stderr), killing the child at the deadline.
  CommandResult wait();

 private:
  // Waits until `signal` is in the set of /proc/PID/status named `field`.
  bool waitForSignalIn(const char* field, int signal);

  pid_t pid_ = -1;
  int err_ = -1;
  int in_ = -1;
  std::string errText_;
  std::string stdoutPath_;
  std::filesystem::path ownStdout_;
  std::chrono::steady_clock::time_point deadline_;
};

// Runs to the end.
CommandResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace varnock::testing
