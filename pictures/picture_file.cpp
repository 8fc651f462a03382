#include "pictures/picture_file.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "resio/output_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnock {

// Why in place: on ext4 truncating an old picture on open frees its blocks
// (on a "discard" mount, discarding them there and then) and makes the close
// start writing the new picture back, which made a second run over the same
// names 3 to 4 times slower than the first. Removing the old name first
// frees the same blocks and was 2 to 4 times slower too. The file ends up as
// truncating would leave it, with its name, links and permissions kept.
PictureFile openPicture(const std::string& name, int& error, OutputFolder* folder) {
  error = 0;
  FolderFailure failure;
  const std::string inFolder = folder ? folder->nameIn(name) : std::string();
  if (folder && inFolder.empty()) {
    error = EINVAL;
    return {};
  }
  if (folder && !folder->open(failure)) {
    error = failure.error;
    return {};
  }
#ifdef _WIN32
  // No descriptors to open by: the nearest is to look before opening.
  if (folder && isReparsePoint(name)) {
    error = linkRefusedError;
    return {};
  }
  std::FILE* stream = std::fopen(name.c_str(), "wb");
  if (!stream) error = errno;
  return {stream, 0};
#else
  // Non-blocking, so that a FIFO without a reader cannot hang the run
  // before fstat has told what it is.
  constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  struct stat info;
  int fd = -1;
  if (folder) {
    const char* const below = inFolder.c_str();
    const int at = folder->descriptor();
    fd = openat(at, below, flags | O_NOFOLLOW, 0666);
    if (fd < 0) {
      error = errno;
      if (fstatat(at, below, &info, AT_SYMLINK_NOFOLLOW) == 0)
        error = S_ISLNK(info.st_mode)                              ? linkRefusedError
                : !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) ? 0
                                                                   : error;
      return {};
    }
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
      // Another name shares the file, maybe outside the folder: this name
      // gets a file of its own instead.
      close(fd);
      fd = -1;
      if (unlinkat(at, below, 0) == 0 || errno == ENOENT)
        fd = openat(at, below, flags | O_EXCL | O_NOFOLLOW, 0666);
      if (fd < 0 || fstat(fd, &info) != 0) {
        error = errno;
        if (fd >= 0) close(fd);
        return {};
      }
    }
  } else {
    fd = open(name.c_str(), flags, 0666);
    if (fd < 0) {
      // A FIFO without a reader fails with ENXIO: say what it is instead.
      error = errno;
      if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        error = 0;
      return {};
    }
    if (fstat(fd, &info) != 0) info.st_mode = 0;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return {};
  }
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) (void)fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  std::FILE* stream = fdopen(fd, "wb");  // "wb" on an open descriptor never truncates
  if (!stream) {
    error = errno;
    close(fd);
    return {};
  }
  return {stream, static_cast<long long>(info.st_size)};
#endif
}

bool closePicture(PictureFile& picture, int& error) {
  bool done = std::fflush(picture.stream) == 0;
  if (!done) error = errno;
#ifndef _WIN32
  if (picture.oldLength > 0) {
    const int fd = fileno(picture.stream);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || (end < picture.oldLength && ftruncate(fd, end) != 0)) {
      if (done) error = errno;
      done = false;
    }
  }
#endif
  if (std::fclose(picture.stream) != 0 && done) {
    error = errno;
    done = false;
  }
  picture.stream = nullptr;
  return done;
}

std::string openFailureReason(int error) { return outputFailureReason(error); }

}  // namespace varnock
