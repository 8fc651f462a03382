#include "pictures/picture_file.h"

#include <cerrno>
#include <cstring>
#include <limits>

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
PictureFile openPicture(const std::string& name, int& error) {
  error = 0;
#ifdef _WIN32
  std::FILE* stream = std::fopen(name.c_str(), "wb");
  if (!stream) error = errno;
  return {stream, 0};
#else
  // Non-blocking, so that a FIFO without a reader cannot hang the run
  // before fstat has told what it is.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  struct stat info;
  if (fd < 0) {
    // A FIFO without a reader fails with ENXIO: say what it is instead.
    error = errno;
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      error = 0;
    return {};
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return {};
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

std::string openFailureReason(int error) {
  return error ? std::strerror(error) : "not a regular file";
}

}  // namespace varnock
