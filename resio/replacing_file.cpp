#include "resio/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "resio/output_folder.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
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

constexpr const char* partialInfix = ".partial-";
constexpr std::size_t partialSuffixChars = 6;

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

// Whether `name` is `base` + ".partial-" + six characters.
bool isPartialOf(const std::string& name, const std::string& base) {
  const std::size_t head = base.size() + std::strlen(partialInfix);
  return name.size() == head + partialSuffixChars && name.compare(0, base.size(), base) == 0 &&
         name.compare(base.size(), std::strlen(partialInfix), partialInfix) == 0;
}

// Six characters of [A-Za-z0-9], as mkstemp's, which has no form relative
// to a folder's descriptor.
std::string randomSuffix() {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      std::hash<std::thread::id>{}(std::this_thread::get_id())};
  std::string suffix(partialSuffixChars, 'X');
  for (char& c : suffix) c = letters[random() % (sizeof letters - 1)];
  return suffix;
}

#ifdef _WIN32
// Windows has no mkstemp: try names until one can be created exclusively.
int createExclusive(const void* owner, std::string& name, const std::string& base) {
  (void)owner;  // published once the stream is made
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = base + randomSuffix();
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
#else
// Creates `base` + six characters in `folder` exclusively, never through a
// link, and locks it. The lock is taken once the file exists, so a cleaner
// may remove it in between: a file found unlinked once locked is given up
// for another name.
int createExclusive(const void* owner, int folder, const std::string& base, std::string& name) {
  // A stop signal between creating the file and publishing its name would
  // leave the file behind, so the stop signals wait for the name.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = base + randomSuffix();
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const int fd =
        openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int error = errno;
    if (fd >= 0) publish(owner, name);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
      if (error == EEXIST) continue;
      errno = error;
      return -1;
    }
    struct stat info;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
    close(fd);
  }
  errno = EEXIST;
  return -1;
}
#endif

}  // namespace

const char* temporaryFileInProgress() { return temporaryActive ? temporaryName : nullptr; }

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::open(const std::string& target, std::string& error,
                         const OutputFolder* folder) {
  abandon();
#ifdef _WIN32
  if (folder && isReparsePoint(target)) {
    error = target + ": " + linkRefusedReason;
    return false;
  }
  std::error_code ignored;
  const auto status = std::filesystem::status(target, ignored);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = target + " exists and is not a regular file";
    return false;
  }
  const int fd = createExclusive(this, temporary_, target + partialInfix);
  if (fd < 0) {
    error = "cannot create " + temporary_ + ": " + describe(errno);
    return false;
  }
  stream_ = _fdopen(fd, "wb");
  if (!stream_) {
    error = "cannot create " + temporary_ + ": " + describe(errno);
    _close(fd);
    std::remove(temporary_.c_str());
    temporary_.clear();
    return false;
  }
#else
  if (folder) {
    targetName_ = folder->nameIn(target);
    if (targetName_.empty() || folder->descriptor() < 0) {
      error = "cannot create " + target + ": " + describe(EINVAL);
      return false;
    }
    folder_ = fcntl(folder->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
      error = "cannot create " + target + ": " + describe(errno);
      return false;
    }
  } else {
    folder_ = AT_FDCWD;
    targetName_ = target;
  }
  struct stat info;
  if (fstatat(folder_, targetName_.c_str(), &info, folder ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
      !S_ISREG(info.st_mode)) {
    error = S_ISLNK(info.st_mode) ? target + ": " + linkRefusedReason
                                  : target + " exists and is not a regular file";
    release();
    return false;
  }
  const int fd = createExclusive(this, folder_, targetName_ + partialInfix, temporaryName_);
  temporary_ = target + temporaryName_.substr(targetName_.size());
  if (fd < 0) {
    error = "cannot create " + temporary_ + ": " + describe(errno);
    temporary_.clear();
    release();
    return false;
  }
  // This descriptor keeps the lock from the stream's close to the rename.
  lock_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  stream_ = lock_ >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!stream_) {
    error = "cannot create " + temporary_ + ": " + describe(errno);
    close(fd);
    abandon();
    return false;
  }
#endif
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
#ifdef _WIN32
  std::error_code renameError;
  std::filesystem::rename(temporary_, target_, renameError);
  if (renameError) {
    error = "cannot rename " + temporary_ + " to " + target_ + ": " + renameError.message();
    abandon();
    return false;
  }
#else
  // Renamed while still locked, so no cleaner takes it for a killed run's.
  if (renameat(folder_, temporaryName_.c_str(), folder_, targetName_.c_str()) != 0) {
    error = "cannot rename " + temporary_ + " to " + target_ + ": " + describe(errno);
    abandon();
    return false;
  }
#endif
  unpublish(this);
  temporary_.clear();
  release();
  return true;
}

void ReplacingFile::abandon() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    unpublish(this);
#ifdef _WIN32
    std::remove(temporary_.c_str());
#else
    (void)unlinkat(folder_, temporaryName_.c_str(), 0);
#endif
    temporary_.clear();
  }
  release();
}

void ReplacingFile::release() {
#ifndef _WIN32
  if (lock_ >= 0) close(lock_);
  if (folder_ >= 0) close(folder_);
#endif
  lock_ = -1;
  folder_ = -1;
  temporaryName_.clear();
}

#ifdef _WIN32

namespace {

std::vector<std::string> removePartialsIn(const std::filesystem::path& folder,
                                          const std::string& prefix, const std::string& name,
                                          std::vector<PathFailure>& failures) {
  std::vector<std::string> removed;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    const std::string path = prefix + entry;
    if (!isPartialOf(entry, name) || isReparsePoint(path)) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    // A partial file that another run still writes is open, and Windows
    // removes no open file: that is the lock here.
    if (std::remove(path.c_str()) == 0)
      removed.push_back(path);
    else if (errno != EACCES)
      failures.push_back({path, describe(errno)});
  }
  return removed;
}

}  // namespace

std::vector<std::string> removeStalePartials(const std::string& target,
                                             std::vector<PathFailure>& failures) {
  const std::filesystem::path path(target);
  const std::string name = path.filename().string();
  return removePartialsIn(path.parent_path(), target.substr(0, target.size() - name.size()), name,
                          failures);
}

std::vector<std::string> removeStalePartials(const OutputFolder& folder, const std::string& name,
                                             std::vector<PathFailure>& failures) {
  return removePartialsIn(folder.path(), folder.prefix(), name, failures);
}

#else

namespace {

// Removes a partial file in `at` that no one holds locked; locking it
// first, and checking that the name is still that file, so that a file
// just created or renamed meanwhile is never taken.
int removeIfUnlocked(int at, const char* entry) {
  const int fd = openat(at, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT || errno == ELOOP ? 0 : errno;
  int result = 0;
  struct stat opened, named;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(at, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino && unlinkat(at, entry, 0) != 0 && errno != ENOENT)
    result = errno;
  close(fd);
  return result;
}

std::vector<std::string> removePartialsIn(int at, const std::string& prefix,
                                          const std::string& name,
                                          std::vector<PathFailure>& failures) {
  std::vector<std::string> removed;
  const int listed = fcntl(at, F_DUPFD_CLOEXEC, 0);
  DIR* folder = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!folder) {
    if (listed >= 0) close(listed);
    return removed;
  }
  rewinddir(folder);
  while (const dirent* entry = readdir(folder)) {
    if (!isPartialOf(entry->d_name, name)) continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    struct stat before;
    if (fstatat(at, entry->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
      continue;
    const int error = removeIfUnlocked(at, entry->d_name);
    struct stat after;
    if (error != 0)
      failures.push_back({prefix + entry->d_name, describe(error)});
    else if (fstatat(at, entry->d_name, &after, AT_SYMLINK_NOFOLLOW) != 0)
      removed.push_back(prefix + entry->d_name);
  }
  closedir(folder);
  return removed;
}

}  // namespace

std::vector<std::string> removeStalePartials(const std::string& target,
                                             std::vector<PathFailure>& failures) {
  const std::filesystem::path path(target);
  const std::string name = path.filename().string();
  const std::string prefix = target.substr(0, target.size() - name.size());
  const int at = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) {
    if (errno != ENOENT) failures.push_back({prefix.empty() ? "." : prefix, describe(errno)});
    return {};
  }
  std::vector<std::string> removed = removePartialsIn(at, prefix, name, failures);
  close(at);
  return removed;
}

std::vector<std::string> removeStalePartials(const OutputFolder& folder, const std::string& name,
                                             std::vector<PathFailure>& failures) {
  if (folder.descriptor() < 0) return {};
  return removePartialsIn(folder.descriptor(), folder.prefix(), name, failures);
}

#endif

}  // namespace varnock
