// libvarnock: delta files (*.DLT) read without any process-wide state.
//
// Open a file from a path, from memory or from a read callback; ask what it
// holds (as `varnock-cli info` tells it, without the picture being decoded
// first); read its frames as 8-bit palette indexes, top row first, in any
// order. Failures are values naming the message of varnock's table, never
// a box or a line on stderr, and never an exception.
//
// Thread safety: distinct DeltaFile objects share nothing, so any number of
// files may be open and read at once, in any threads. One object is not to
// be used by two threads at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varnock/export.h"

namespace varnock::lib {

// What went wrong: the message's name and text in varnock's table (as the
// programs show it) and the cause, which may be empty.
struct Error {
  int message = -1;    // the table's number of the message; -1 for none
  std::string name;    // "invalidDeltaFile", "pictureTooLarge", ...; empty for none
  std::string text;    // "Invalid deltafile", ...
  std::string reason;  // "the limit is 268435456", a system's reason, ...
  explicit operator bool() const { return message >= 0; }
  // "TEXT" or "TEXT: REASON", as varnock-cli prints it after the file's name.
  VARNOCK_API std::string describe() const;
};

struct OpenOptions {
  // A key frame that declares more pixel bytes than this, and whose rows
  // the file does not all hold, is refused ("pictureTooLarge").
  std::int64_t maxPictureBytes = std::int64_t{256} << 20;
};

struct Chunk {
  std::string id;           // four characters as they stand
  std::int64_t offset = 0;  // of its header in the file
  std::int32_t size = 0;    // as declared
};

struct Info {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;  // bytes a stored row takes
  int elementBytes = 0;     // 1, 2 or 4
  // The key frame's 256 palette entries as RGB triples.
  std::array<std::uint8_t, 256 * 3> palette{};
  std::int64_t frames = 0;  // complete frames after the key frame
  std::int32_t streamBytes = 0;
  bool keyFrameComplete = false;
  std::int64_t keyFrameMissingBytes = 0;
  bool complete = false;          // the key frame is whole and the stream ends after a frame
  std::int32_t breakOffset = -1;  // where in the stream an incomplete frame starts; -1 for none
  std::vector<Chunk> chunks;
};

struct Rect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // from the top row
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Frame {
  std::int64_t number = 0;            // 0: the key frame
  std::vector<std::uint8_t> indexes;  // width x height, top row first, no row padding
  // Holds every pixel that differs from the picture before (the whole
  // picture for the key frame): the box of what the frame's runs wrote, so
  // a pixel rewritten with its own value may be inside; empty when none wrote.
  Rect changed;
};

// A picture where the reader holds it, copied nowhere: valid until the
// next read or view of the same file, or its end. The rows are those of
// the file, which stores them bottom-up, so rowStep is negative and the
// rows may end in padding; row(y) is row y counted from the top.
struct FrameView {
  std::int64_t number = 0;
  const std::uint8_t* top = nullptr;  // the top row's first index
  std::ptrdiff_t rowStep = 0;         // from a row's start to the next one down
  std::int32_t width = 0, height = 0;
  Rect changed;  // as Frame::changed
  const std::uint8_t* row(std::int32_t y) const { return top + y * rowStep; }
};

// Gives up to `count` bytes of the file in order into `buffer`: how many
// it gave, 0 at the end, or -1 for a failed read.
using ReadCallback = std::function<std::int64_t(void* buffer, std::size_t count)>;

class DeltaFile {
 public:
  VARNOCK_API static std::unique_ptr<DeltaFile> open(const std::string& path, Error& error,
                                                     const OpenOptions& options = {});
  VARNOCK_API static std::unique_ptr<DeltaFile> open(std::span<const std::uint8_t> bytes,
                                                     Error& error, const OpenOptions& options = {});
  // The callback is read to its end first; the file is then held in memory.
  VARNOCK_API static std::unique_ptr<DeltaFile> open(const ReadCallback& read, Error& error,
                                                     const OpenOptions& options = {});
  // What a file holds, as info() tells it, without the picture: the key
  // frame's rows are stepped over and no pixel area is allocated (the
  // stream is still read, to count its frames). False, with `error` set,
  // when the file does not load; a key frame cut short is told by
  // keyFrameComplete and keyFrameMissingBytes.
  VARNOCK_API static bool inspect(const std::string& path, Info& info, Error& error,
                                  const OpenOptions& options = {});
  VARNOCK_API static bool inspect(std::span<const std::uint8_t> bytes, Info& info, Error& error,
                                  const OpenOptions& options = {});
  VARNOCK_API static bool inspect(const ReadCallback& read, Info& info, Error& error,
                                  const OpenOptions& options = {});
  VARNOCK_API ~DeltaFile();
  DeltaFile(const DeltaFile&) = delete;
  DeltaFile& operator=(const DeltaFile&) = delete;

  VARNOCK_API const Info& info() const;
  // The key frame and every complete frame after it.
  std::int64_t pictures() const { return info().frames + 1; }
  // What loading said without failing (a key frame cut short, zero-filled).
  VARNOCK_API const std::vector<Error>& warnings() const;

  // Frame `number` (0 up to pictures() - 1; negative counts from the end).
  // Stepping forward decodes only the frames between; stepping back starts
  // from the nearest kept frame. False, with `error` set, for a number out
  // of range (the message "noSuchFrame") or an allocation that failed.
  VARNOCK_API bool read(std::int64_t number, Frame& frame, Error& error);
  // The same without the copy: what a caller that reads each picture once,
  // or keeps only what changed, needs.
  VARNOCK_API bool view(std::int64_t number, FrameView& frame, Error& error);

  struct State;

 private:
  explicit DeltaFile(std::unique_ptr<State> state);
  static std::unique_ptr<DeltaFile> made(std::unique_ptr<State> state, Error& error);
  std::unique_ptr<State> state_;
};

}  // namespace varnock::lib
