#include "resio/output_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnock {

std::string outputFailureReason(int error) {
  if (error == linkRefusedError) return linkRefusedReason;
  return error > 0 ? std::strerror(error) : "not a regular file";
}

#ifdef _WIN32
bool isReparsePoint(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
#endif

OutputFolder::OutputFolder(std::string root, std::string below)
    : ownRoot_(std::make_unique<FolderRoot>(std::move(root))), root_(*ownRoot_) {
  split(below);
}

OutputFolder::OutputFolder(FolderRoot& root, std::string below) : root_(root) { split(below); }

void OutputFolder::split(const std::string& below) {
  std::filesystem::path path(root_.path());
  for (std::size_t start = 0; start < below.size();) {
    std::size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    std::string part = below.substr(start, end - start);
    if (!part.empty() && part != ".") {
      path /= part;
      parts_.push_back(std::move(part));
    }
    start = end + 1;
  }
  path_ = path.string();
  prefix_ = (path / "").string();
}

OutputFolder::~OutputFolder() {
#ifndef _WIN32
  for (const int folder : opened_) close(folder);
#endif
}

std::string OutputFolder::nameIn(const std::string& path) const {
  if (path.size() <= prefix_.size() || path.compare(0, prefix_.size(), prefix_) != 0) return {};
  std::string name = path.substr(prefix_.size());
  if (name == "." || name == ".." || name.find('/') != std::string::npos) return {};
#ifdef _WIN32
  if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) return {};
#endif
  return name;
}

bool OutputFolder::open(FolderFailure& failure) {
  if (isOpen()) return true;
  const std::lock_guard<std::mutex> lock(opening_);
  if (isOpen()) return true;
  if (walk(failure)) return true;
  failure_ = failure;
  failed_.store(true, std::memory_order_release);
  return false;
}

#ifdef _WIN32

namespace {

// errno's value for a failure of std::filesystem, where it maps to one.
int errnoOf(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  return condition.category() == std::generic_category() ? condition.value() : EIO;
}

}  // namespace

bool OutputFolder::walk(FolderFailure& failure) {
  std::error_code error;
  std::filesystem::create_directories(root_.path(), error);
  if (error) {
    failure = {path_, errnoOf(error)};
    return false;
  }
  bool existed = true;
  std::filesystem::path path(root_.path());
  for (const std::string& part : parts_) {
    path /= part;
    const std::string name = path.string();
    if (isReparsePoint(name)) {
      failure = {name, linkRefusedError};
      return false;
    }
    existed = std::filesystem::is_directory(path, error);
    if (!existed) {
      if (!std::filesystem::create_directory(path, error) || error) {
        failure = {path_, error ? errnoOf(error) : ENOTDIR};
        return false;
      }
      made_.push_back({-1, name});
    }
  }
  if (existed && refuseLinks_ && !holdsNoLink(failure)) return false;
  open_.store(true, std::memory_order_release);
  return true;
}

FolderRoot::~FolderRoot() = default;

// No descriptors here: OutputFolder goes by paths.
int FolderRoot::descriptor(bool, int& error) {
  error = ENOSYS;
  return -1;
}

bool OutputFolder::holdsNoLink(FolderFailure& failure) const {
  std::error_code error;
  for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end;
       it.increment(error))
    if (isReparsePoint(it->path().string())) {
      failure = {it->path().string(), linkRefusedError};
      return false;
    }
  return true;
}

void OutputFolder::removeMadeIfEmpty() {
  // The deepest alone: the folders above it may be other files' too.
  if (!made_.empty()) RemoveDirectoryA(made_.back().name.c_str());
  made_.clear();
}

std::int64_t OutputFolder::fileSize(const std::string& name) const {
  std::error_code error;
  const auto size = std::filesystem::file_size(prefix_ + name, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

int OutputFolder::removeFile(const std::string& name) const {
  const std::string path = prefix_ + name;
  if (isReparsePoint(path)) return linkRefusedError;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return ENOENT;
  if (!std::filesystem::is_regular_file(path, error)) return notRegularError;
  // An open file (a partial another run writes) cannot be removed here.
  return std::remove(path.c_str()) == 0 ? 0 : (errno ? errno : EACCES);
}

#else

namespace {

// Opens folder `name` in `parent`, never through a link: linkRefusedError
// in `error` when it is one, ENOENT when missing.
int openFolderIn(int parent, const std::string& name, int& error) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  error = errno;
  struct stat info;
  if ((error == ELOOP || error == ENOTDIR) &&
      fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    error = linkRefusedError;
  return -1;
}

}  // namespace

FolderRoot::~FolderRoot() {
  if (descriptor_ >= 0) close(descriptor_);
}

int FolderRoot::descriptor(bool make, int& error) {
  int fd = descriptor_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  const std::lock_guard<std::mutex> lock(opening_);
  fd = descriptor_.load(std::memory_order_relaxed);
  if (fd >= 0) return fd;
  fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && make) {
    std::error_code made;
    std::filesystem::create_directories(path_, made);
    fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    error = errno;
    return -1;
  }
  descriptor_.store(fd, std::memory_order_release);
  return fd;
}

// The whole folder opened at once, no link followed and nothing outside
// the root reached on the way; false when any part is missing or a link,
// or the system cannot, for the walk to make or name it.
bool OutputFolder::openInOneStep(int root) {
#if defined(__linux__) && defined(SYS_openat2)
  if (parts_.size() < 2) return false;
  std::string below = parts_[0];
  for (std::size_t n = 1; n < parts_.size(); ++n) below += "/" + parts_[n];
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, root, below.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  opened_.push_back(static_cast<int>(fd));
  return true;
#else
  (void)root;
  return false;
#endif
}

bool OutputFolder::walk(FolderFailure& failure) {
  int error = 0;
  int fd = opened_.empty() ? root_.descriptor(true, error) : opened_.back();
  if (fd < 0) {
    failure = {path_, error};
    return false;
  }
  if (opened_.empty() && root_.foldersThere.load(std::memory_order_relaxed) && openInOneStep(fd)) {
    descriptor_ = opened_.back();
    if (!refuseLinks_ || holdsNoLink(failure)) {
      open_.store(true, std::memory_order_release);
      return true;
    }
    // Only the last folder is open: another walk starts from the root.
    close(opened_.back());
    opened_.clear();
    descriptor_ = -1;
    return false;
  }
  bool existed = true;
  std::filesystem::path path(root_.path());
  for (std::size_t n = 0; n < parts_.size(); ++n) {
    path /= parts_[n];
    if (n < opened_.size()) continue;
    const std::string& part = parts_[n];
    // The folders above are there but for the first file in them; the
    // file's own folder is new but on a second run. Each is opened or made
    // first accordingly: a lookup of a missing name would wait for the
    // parent's lock that the other threads' mkdirat hold there.
    const bool last = n + 1 == parts_.size();
    int next = last ? -1 : openFolderIn(fd, part, error);
    if (next < 0 && (last || error == ENOENT)) {
      existed = mkdirat(fd, part.c_str(), 0777) != 0;
      if (!existed) {
        made_.push_back({fd, part});
      } else if (errno != EEXIST) {
        failure = {path_, errno};
        return false;
      }
      next = openFolderIn(fd, part, error);
    }
    if (next < 0) {
      failure = {error == linkRefusedError ? path.string() : path_, error};
      return false;
    }
    opened_.push_back(next);
    fd = next;
  }
  descriptor_ = fd;
  if (!parts_.empty()) root_.foldersThere.store(existed, std::memory_order_relaxed);
  if (existed && refuseLinks_ && !holdsNoLink(failure)) return false;
  open_.store(true, std::memory_order_release);
  return true;
}

bool OutputFolder::holdsNoLink(FolderFailure& failure) const {
  // A link is any entry that is one, asked of the entry's own type where
  // the listing does not say it.
  const auto isLinkHere = [this](const char* name, unsigned char type) {
    if (type != DT_UNKNOWN) return type == DT_LNK;
    struct stat info;
    return fstatat(descriptor_, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
  };
#if defined(__linux__) && defined(SYS_getdents64)
  // Listed straight from the descriptor: a DIR of its own would take a
  // second descriptor, and the process's table of them is one lock that
  // every thread of a batch opens and closes its files under.
  struct Entry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(8) char listing[8192];
  if (lseek(descriptor_, 0, SEEK_SET) != 0) return true;
  for (;;) {
    const long got = syscall(SYS_getdents64, descriptor_, listing, sizeof listing);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const Entry*>(listing + at);
      at += entry->length;
      if (isLinkHere(entry->name, entry->type)) {
        failure = {prefix_ + entry->name, linkRefusedError};
        return false;
      }
    }
  }
  return true;
#else
  const int fd = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  DIR* folder = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!folder) {
    if (fd >= 0) close(fd);
    return true;
  }
  rewinddir(folder);
  bool none = true;
  while (const dirent* entry = readdir(folder)) {
    if (isLinkHere(entry->d_name, entry->d_type)) {
      failure = {prefix_ + entry->d_name, linkRefusedError};
      none = false;
      break;
    }
  }
  closedir(folder);
  return none;
#endif
}

void OutputFolder::removeMadeIfEmpty() {
  // The deepest alone: the folders above it may be other files' too, which
  // another thread may be making something in at this moment.
  if (!made_.empty()) (void)unlinkat(made_.back().parent, made_.back().name.c_str(), AT_REMOVEDIR);
  made_.clear();
}

std::int64_t OutputFolder::fileSize(const std::string& name) const {
  struct stat info;
  if (descriptor_ < 0 || fstatat(descriptor_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return -1;
  return static_cast<std::int64_t>(info.st_size);
}

int OutputFolder::removeFile(const std::string& name) const {
  if (descriptor_ < 0) return ENOENT;
  struct stat info;
  if (fstatat(descriptor_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(info.st_mode)) return linkRefusedError;
  if (!S_ISREG(info.st_mode)) return notRegularError;
  return unlinkat(descriptor_, name.c_str(), 0) == 0 ? 0 : errno;
}

#endif

}  // namespace varnock
