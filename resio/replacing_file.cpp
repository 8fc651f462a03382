#include "resio/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace varnock {
namespace {

// Where a signal handler can read the name without allocating. Files may be
// replaced in several threads at once (a batch's animations): the first
// one open owns the name until it is done; the others are not published,
// as their front end ends them between frames on a stop signal.
char temporaryName[4096];
volatile bool temporaryActive = false;
std::atomic<const void*> publisher{nullptr};

std::string describe(int error) { return std::strerror(error); }

void publish(const void* owner, const std::string& name) {
  const void* none = nullptr;
  if (!publisher.compare_exchange_strong(none, owner) && none != owner) return;
  const std::size_t length = std::min(name.size(), sizeof temporaryName - 1);
  std::memcpy(temporaryName, name.data(), length);
  temporaryName[length] = '\0';
  temporaryActive = length == name.size();
}

void unpublish(const void* owner) {
  if (publisher.load() != owner) return;
  temporaryActive = false;
  publisher.store(nullptr);
}

#ifdef _WIN32
// Windows has no mkstemp: try names until one can be created exclusively.
int createExclusive(const void* owner, std::string& name, const std::string& base) {
  (void)owner;  // published once the stream is made
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = base + std::to_string(_getpid()) + "-" + std::to_string(counter++);
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
#else
int createExclusive(const void* owner, std::string& name, const std::string& base) {
  name = base + "XXXXXX";
  // A stop signal between creating the file and publishing its name would
  // leave the file behind, so the stop signals wait for the name.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  // mkstemp opens with O_CREAT | O_EXCL: a link at that name is never followed.
  const int fd = mkstemp(name.data());
  if (fd >= 0) publish(owner, name);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) return fd;
  // mkstemp makes the file private; the result gets a new file's usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
  return fd;
}
#endif

}  // namespace

const char* temporaryFileInProgress() { return temporaryActive ? temporaryName : nullptr; }

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::open(const std::string& target, std::string& error) {
  abandon();
  std::error_code ignored;
  const auto status = std::filesystem::status(target, ignored);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = target + " exists and is not a regular file";
    return false;
  }
  const int fd = createExclusive(this, temporary_, target + ".partial-");
  if (fd < 0) {
    error = "cannot create " + temporary_ + ": " + describe(errno);
    return false;
  }
#ifdef _WIN32
  stream_ = _fdopen(fd, "wb");
#else
  stream_ = fdopen(fd, "wb");
#endif
  if (!stream_) {
    error = "cannot create " + temporary_ + ": " + describe(errno);
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    std::remove(temporary_.c_str());
    unpublish(this);
    return false;
  }
  target_ = target;
  publish(this, temporary_);
  return true;
}

bool ReplacingFile::commit(std::string& error) {
  if (!stream_) {
    error = "nothing to write to " + target_;
    return false;
  }
  // A write that failed inside the buffer shows in the error flag or at the flush.
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int flushError = errno;
  const bool closed = std::fclose(stream_) == 0;
  const int closeError = errno;
  stream_ = nullptr;
  if (!flushed || !closed) {
    error = "cannot write " + temporary_ + ": " + describe(!flushed ? flushError : closeError);
    abandon();
    return false;
  }
  std::error_code renameError;
  std::filesystem::rename(temporary_, target_, renameError);
  if (renameError) {
    error = "cannot rename " + temporary_ + " to " + target_ + ": " + renameError.message();
    abandon();
    return false;
  }
  unpublish(this);
  temporary_.clear();
  return true;
}

void ReplacingFile::abandon() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    unpublish(this);
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace varnock
