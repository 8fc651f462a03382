// A file or folder that could not be read, and the system's reason. The
// batch pieces return these instead of printing: several threads call
// them at once and only the command decides the words around a failure.
// And the one way they open a file to read, closed on every path out.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace varnock {

struct PathError {
  std::string path;
  std::string reason;  // the system's description of the error, as messages show it
};

// The reason for an error code from std::filesystem: the errno text where
// the code is an errno value (POSIX, generic codes), else the code's own.
std::string errorReason(const std::error_code& error);

// Whether `path` itself is a symbolic link. On Windows any reparse point
// counts (a link or a junction), which std::filesystem there takes for the
// folder or file it leads to.
bool isLink(const std::filesystem::path& path);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// `path` opened for binary reads when it is a regular file
// (resio/regular_file.h); null, with `error` set to the path and errno's
// reason, when it cannot be, or "not a regular file" for a FIFO, device or
// socket, which is never waited on.
InputFile openInput(const std::string& path, std::optional<PathError>& error);

}  // namespace varnock
