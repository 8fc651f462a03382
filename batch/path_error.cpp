#include "batch/path_error.h"

#include <cerrno>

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

InputFile openInput(const std::string& path, std::optional<PathError>& error) {
  InputFile file(std::fopen(path.c_str(), "rb"));
  if (!file) error = PathError{path, systemReason(errno)};
  return file;
}

}  // namespace varnock
