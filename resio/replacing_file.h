// A result file (a delta file, an animation) written under a temporary name
// beside its target and renamed over it once complete, so that a failure or
// a stop leaves the target as it was. The temporary name is unique and
// created exclusively, never through a link that someone left there.
#pragma once

#include <cstdio>
#include <string>

namespace varnock {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~ReplacingFile();

  // Creates the temporary file in the target's folder. False with `error`
  // set when the target exists and is no regular file (a device, FIFO,
  // folder or socket would be replaced by a file), or the file cannot be made.
  bool open(const std::string& target, std::string& error);
  std::FILE* stream() const { return stream_; }

  // Flushes and closes the file, then renames it over the target. False
  // with `error` set when any of it failed; the temporary file is gone then.
  bool commit(std::string& error);
  // Closes and removes the temporary file.
  void abandon();

 private:
  std::string target_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

// The temporary file being written now, for a signal handler to remove
// before the program ends; null when there is none. Of several open at
// once, the first one opened.
const char* temporaryFileInProgress();

}  // namespace varnock
