/*
 * Puts system errors into words, tells a link from what it leads to, and opens input files with a
 * reason for each refusal.
 */
#include "batch/path_error.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

#include "resio/regular_file.h"
#include "ui/messages.h"

namespace varnock {

std::string errorReason(const std::error_code& error) {
  if (!error) return {};
#ifndef _WIN32
  // Only on POSIX are the system category's values errno values; elsewhere they fall through to
  // the code's own text.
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
  InputFile file(openRegularFile(path));
  // A failed open that leaves errno at 0 is taken as a refusal of the file's kind.
  if (!file) error = PathError{path, errno ? systemReason(errno) : "not a regular file"};
  return file;
}

}  // namespace varnock
