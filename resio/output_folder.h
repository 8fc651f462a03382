// A folder that outputs are made in, reached through a descriptor of its
// own: the folder the user named is opened once, as named (it may be a
// link), and every folder below it is made and opened one part at a time,
// never through a link. Files in it are then opened relative to that
// descriptor, so a link planted below the named folder, before or while
// files are written, never leads a write out of it. On Windows, which has
// no such descriptors, each part is checked for a reparse point (a link or
// a junction) before it is used; a link made between that check and the
// open is not caught there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnock {

// An error value beside errno's: the name is a symbolic link (or, on
// Windows, a reparse point), which is never written through.
inline constexpr int linkRefusedError = -1;
// And: the name is something other than a regular file (a FIFO, device,
// socket or folder).
inline constexpr int notRegularError = -2;
inline constexpr const char* linkRefusedReason =
    "a symbolic link, which batch does not write through";

// The words for `error`: errno's text, linkRefusedReason, or for 0 and
// notRegularError "not a regular file".
std::string outputFailureReason(int error);

struct FolderFailure {
  std::string path;  // the folder or link it is about
  int error = 0;     // errno, or linkRefusedError
};

// The folder the user named, opened once for every output below it (a
// batch's OUTDIR), on the first call that finds or makes it: its threads
// then share one descriptor instead of each opening the folder again, which
// cost a batch on 15 threads a fifth of its time in the kernel's count of
// the folder's users. Any thread may call it.
class FolderRoot {
 public:
  explicit FolderRoot(std::string path) : path_(std::move(path)) {}
  ~FolderRoot();
  FolderRoot(const FolderRoot&) = delete;
  FolderRoot& operator=(const FolderRoot&) = delete;

  const std::string& path() const { return path_; }
  // The descriptor, or -1 with errno's value in `error` (ENOENT when it is
  // missing and `make` is false). With `make`, a missing folder is made
  // with its parents.
  int descriptor(bool make, int& error);

 private:
  std::string path_;
  std::mutex opening_;
  std::atomic<int> descriptor_{-1};

 public:
  // Whether the last folder opened below it was there already: then the
  // next is most likely there too (a second run), and is first looked for
  // in one step rather than made one part at a time.
  std::atomic<bool> foldersThere{false};
};

class OutputFolder {
 public:
  // `root` is opened as named; `below` ('/'-separated, possibly empty)
  // names the folder under it. Nothing is opened or made yet. The root may
  // be shared (and must outlive this folder) or the folder's own.
  OutputFolder(std::string root, std::string below);
  OutputFolder(FolderRoot& root, std::string below);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Opens the folder, making it and every missing folder between it and
  // root (root itself too, with its parents, when missing). False when a
  // part is a link (named in `failure`) or cannot be opened or made (the
  // folder named). Safe to call from several threads; after the first
  // success it only returns true.
  bool open(FolderFailure& failure);
  // From now on an open() that finds the folder there already fails when
  // it holds a symbolic link, naming it: pictures written over in place
  // would otherwise meet it one at a time, after some were written.
  void refuseLinksInside() { refuseLinks_ = true; }
  bool isOpen() const { return open_.load(std::memory_order_acquire); }
  // Why the last open() failed, for a message that names the folder
  // rather than the file that was to go in it; null when none did.
  const FolderFailure* openFailure() const {
    return failed_.load(std::memory_order_acquire) ? &failure_ : nullptr;
  }
  // The folder's descriptor once open (POSIX); -1 on Windows.
  int descriptor() const { return descriptor_; }
  // The folder's path; every file in it is named `prefix()` + its name.
  const std::string& path() const { return path_; }
  const std::string& prefix() const { return prefix_; }
  // The name below the folder that `path` stands for, or empty when it is
  // not `prefix()` followed by one plain name (no separator, not "." or "..").
  std::string nameIn(const std::string& path) const;

  // The deepest folder that open() made, removed again when empty and it is
  // the one asked for (a file's own pictures folder); folders above it, and
  // an animation's folder, may hold other files' outputs.
  void removeMadeIfEmpty();

  // The size of the file `name` in the open folder, or -1.
  std::int64_t fileSize(const std::string& name) const;
  // Removes the regular file `name` in the open folder. 0, or errno,
  // linkRefusedError or notRegularError.
  int removeFile(const std::string& name) const;

 private:
  void split(const std::string& below);
  bool openInOneStep(int root);
  bool walk(FolderFailure& failure);
  // False with the link's path in `failure` when the open folder holds a link.
  bool holdsNoLink(FolderFailure& failure) const;

  std::unique_ptr<FolderRoot> ownRoot_;
  FolderRoot& root_;
  std::vector<std::string> parts_;
  std::string path_;
  std::string prefix_;
  std::mutex opening_;
  std::atomic<bool> open_{false};
  FolderFailure failure_;
  std::atomic<bool> failed_{false};
  int descriptor_ = -1;
  bool refuseLinks_ = false;
  // Made by open(): each as the parent's descriptor's and its own name.
  struct Made {
    int parent;
    std::string name;
  };
  std::vector<Made> made_;
  // The folders below the root opened so far, in order: a walk that found
  // one missing goes on from the last when the folder is made.
  std::vector<int> opened_;
};

#ifdef _WIN32
// Whether `path` is a reparse point (a link or a junction).
bool isReparsePoint(const std::string& path);
#endif

}  // namespace varnock
