// The list of paths `batch --files-from` reads: one a line, or each ended
// by a NUL (-0, as find -print0 writes them).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace varnock {

struct FileList {
  // As listed, empty entries too (the collection passes them over); a
  // final entry without its end counts.
  std::vector<std::string> paths;
  // Why the list could not be read to its end: a read error, or a NUL in
  // a list of lines (it was written for -0). `paths` then holds what came
  // before.
  std::optional<std::string> error;
};

// Reads `from` to its end. Lines end in '\n', and a "\r\n" end loses its
// '\r'; with `nulSeparated` entries end in NUL and may hold any other byte.
// No entry is too long, and the memory held is that of the list itself.
// On Windows the stream is switched to binary first, so that a Ctrl-Z or a
// "\r\n" in a NUL-separated list is read as it stands.
FileList readFileList(std::FILE* from, bool nulSeparated);

}  // namespace varnock
