// A file opened to be read only when it is a regular one, told by what was
// opened: a FIFO, device or socket put where a file was expected is never
// waited on (POSIX opens it without waiting) nor read for ever.
#pragma once

#include <cstdio>
#include <string>

namespace varnock {

// `path`'s stream for binary reads, or null with errno set: EISDIR for a
// folder, 0 for anything else that is no regular file.
std::FILE* openRegularFile(const std::string& path);

}  // namespace varnock
