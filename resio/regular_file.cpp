/*
 * The path is opened first and the open file itself is then asked for its type, so the answer
 * holds for what will be read even if the path is replaced in between.
 */
#include "resio/regular_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace varnock {

std::FILE* openRegularFile(const std::string& path) {
#ifndef _WIN32
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return nullptr;
  struct stat info {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    errno = S_ISDIR(info.st_mode) ? EISDIR : 0;
  else
    file = fdopen(descriptor, "rb");
  if (!file) {
    // close may overwrite errno, which by now holds the value chosen above or fdopen's own.
    const int error = errno;
    close(descriptor);
    errno = error;
  }
  return file;
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
  struct _stat64 info {};
  if (file && (_fstat64(_fileno(file), &info) != 0 || !(info.st_mode & _S_IFREG))) {
    std::fclose(file);
    errno = (info.st_mode & _S_IFDIR) ? EISDIR : 0;
    return nullptr;
  }
  return file;
#endif
}

}  // namespace varnock
