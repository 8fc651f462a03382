/*
 * Splits a stream of path names into entries, reading it block by block. A name that straddles
 * blocks is gathered in `entry` until its end byte turns up, and a failure returns at once with
 * the names finished so far.
 */
#include "batch/file_list.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "ui/messages.h"

namespace varnock {

FileList readFileList(std::FILE* from, bool nulSeparated) {
#ifdef _WIN32
  _setmode(_fileno(from), _O_BINARY);
#endif
  FileList list;
  const char end = nulSeparated ? '\0' : '\n';
  std::string entry;
  char buffer[65536];
  for (;;) {
    // Cleared so that a stale value cannot pass for the cause of a read error; EIO stands in when
    // fread leaves it 0.
    errno = 0;
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, from);
    if (read == 0) {
      if (std::ferror(from)) {
        list.error = systemReason(errno ? errno : EIO);
        return list;
      }
      break;
    }
    const char* at = buffer;
    const char* const stop = buffer + read;
    while (at < stop) {
      const void* found = std::memchr(at, end, static_cast<std::size_t>(stop - at));
      const char* piece = found ? static_cast<const char*>(found) : stop;
      if (!nulSeparated && std::memchr(at, '\0', static_cast<std::size_t>(piece - at))) {
        list.error = "it holds a NUL byte, so its names end in NUL: read it with -0";
        return list;
      }
      entry.append(at, piece);
      if (!found) break;
      // Looked for in the joined entry, as the '\r' may have ended the block before.
      if (!nulSeparated && !entry.empty() && entry.back() == '\r') entry.pop_back();
      list.paths.push_back(std::move(entry));
      entry.clear();
      at = piece + 1;
    }
  }
  if (!entry.empty()) {
    if (!nulSeparated && entry.back() == '\r') entry.pop_back();
    list.paths.push_back(std::move(entry));
  }
  return list;
}

}  // namespace varnock
