// A result file (a delta file, an animation) written under a temporary name
// beside its target and renamed over it once complete, so that a failure or
// a stop leaves the target as it was. The temporary name
// (`<target>.partial-XXXXXX`) is unique and created exclusively, never
// through a link that someone left there, and on POSIX the file is locked
// (flock) from its creation to its rename: removeStalePartials tells by the
// lock a partial file someone still writes from one a killed run left.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace varnock {

class OutputFolder;  // resio/output_folder.h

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
  // With `folder` (open, and not to end before this file), the target must
  // be a plain name in it: the file is made and renamed relative to the
  // folder's descriptor, and a link at the target's name is refused.
  bool open(const std::string& target, std::string& error, const OutputFolder* folder = nullptr);
  std::FILE* stream() const { return stream_; }

  // Flushes and closes the file, then renames it over the target. False
  // with `error` set when any of it failed; the temporary file is gone then.
  bool commit(std::string& error);
  // Closes and removes the temporary file.
  void abandon();

 private:
  void release();

  std::string target_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  // POSIX: the folder the names are relative to (a descriptor of our own,
  // or AT_FDCWD), the target's and the temporary file's names there, and a
  // second descriptor of the file that holds its lock until the rename.
  int folder_ = -1;
  std::string targetName_;
  std::string temporaryName_;
  int lock_ = -1;
};

// Removes every `<target's name>.partial-??????` regular file beside
// `target` that no one holds locked (a run that was killed left it; one
// still being written is kept), and returns the paths removed; what could
// not be removed goes to `failures` with the system's reason. On Windows,
// where a file open for writing cannot be removed, that stands for the lock.
struct PathFailure {
  std::string path;
  std::string reason;
};
std::vector<std::string> removeStalePartials(const std::string& target,
                                             std::vector<PathFailure>& failures);
// The same in `folder` (open), for the plain name `name` in it.
std::vector<std::string> removeStalePartials(const OutputFolder& folder, const std::string& name,
                                             std::vector<PathFailure>& failures);

// The temporary file being written now, for a signal handler to remove
// before the program ends; null when there is none. Of several open at
// once, the first one opened.
const char* temporaryFileInProgress();

}  // namespace varnock
