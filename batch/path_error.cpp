#include "batch/path_error.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ui/messages.h"

namespace varnock {

std::string errorReason(const std::error_code& error) {
  if (!error) return {};
#ifndef _WIN32
  if (error.category() == std::system_category()) return systemReason(error.value());
#endif
  if (error.category() == std::generic_category()) return systemReason(error.value());
  return error.message();
}

bool isLink(const std::filesystem::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
#endif
  std::error_code ignored;
  return std::filesystem::symlink_status(path, ignored).type() ==
         std::filesystem::file_type::symlink;
}

InputFile openInput(const std::string& path, std::optional<PathError>& error) {
#ifdef _WIN32
  InputFile file(std::fopen(path.c_str(), "rb"));
  if (!file) error = PathError{path, systemReason(errno)};
  return file;
#else
  // Without waiting, and told by what was opened: a FIFO or a device put
  // where a file was found would block the open, or never end its reads.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    error = PathError{path, systemReason(errno)};
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // A folder is let through: its read fails with the system's own words.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    close(fd);
    error = PathError{path, "not a regular file"};
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  InputFile file(fdopen(fd, "rb"));
  if (!file) {
    error = PathError{path, systemReason(errno)};
    close(fd);
  }
  return file;
#endif
}

}  // namespace varnock
