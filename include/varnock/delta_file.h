// libvarnock for C++: delta files (*.DLT) read without any process-wide
// state. A header-only layer over the C interface of varnock.h, so that the
// library exports C symbols alone and any C++ compiler and standard library
// (C++17 or later) can use it.
//
// Open a file from a path, a descriptor, memory or a read callback: the
// container's header and the key frame are read, nothing more. Ask what it
// holds; count its frames when you need the number; read its frames as
// 8-bit palette indexes, top row first, in any order. Failures are values,
// never a box, a line on stderr or an exception from the library (the
// layer's own allocations may throw std::bad_alloc, as any C++ code's do).
//
// Thread safety: distinct DeltaFile objects share nothing, so any number of
// files may be open and read at once, in any threads. One object is not to
// be used by two threads at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "varnock/varnock.h"

namespace varnock::lib {

// What went wrong: the status (VARNOCK_CUT_SHORT, ...), the programs'
// message behind it, and the cause, which may be empty.
struct Error {
  int status = VARNOCK_OK;
  std::string name;    // "deltaFileReadError", ...; the status's name where no message is behind it
  std::string text;    // "Deltafile read error", ...; the status's text likewise
  std::string reason;  // "the limit is 268435456", a system's reason, ...
  explicit operator bool() const { return status != VARNOCK_OK; }
  // "TEXT" or "TEXT: REASON", as varnock-cli prints it after the file's name.
  std::string describe() const { return reason.empty() ? text : text + ": " + reason; }

  static Error from(const varnock_error& error) {
    Error made;
    made.status = error.status;
    if (error.status == VARNOCK_OK) return made;
    const char* name = varnock_status_name(error.status);
    const char* text = varnock_status_text(error.status);
    made.name = error.message[0] ? error.message : (name ? name : "");
    made.text = error.text[0] ? error.text : (text ? text : "");
    made.reason = error.reason;
    return made;
  }
};

// As varnock_options: 0 for a limit is the library's default.
struct OpenOptions {
  std::int64_t maxPictureBytes = std::int64_t{256} << 20;
  bool salvage = false;  // data cut short ends the stream there
  std::int64_t maxAmplification = 0;
  std::int64_t maxFileBytes = 0;
  std::int64_t maxStreamBytes = 0;
  std::int64_t maxChunks = 0;
  std::int64_t maxKeptBytes = 0;

  varnock_options c() const {
    varnock_options options;
    varnock_options_init(&options);
    options.salvage = salvage ? 1 : 0;
    // 0 refuses every key frame cut short, as 1 does (0 is the C default).
    options.max_picture_bytes = maxPictureBytes > 0 ? maxPictureBytes : 1;
    options.max_amplification = maxAmplification;
    options.max_file_bytes = maxFileBytes;
    options.max_stream_bytes = maxStreamBytes;
    options.max_chunks = maxChunks;
    options.max_kept_bytes = maxKeptBytes;
    return options;
  }
};

struct Chunk {
  std::string id;           // four characters as they stand
  std::int64_t offset = 0;  // of its header in the file
  std::int64_t size = 0;    // as declared
};

// As varnock_info; the counted fields are -1 (false) until counted.
struct Info {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;  // bytes a stored row takes
  int elementBytes = 0;     // 1, 2 or 4
  // The key frame's 256 palette entries as RGB triples.
  std::array<std::uint8_t, 256 * 3> palette{};
  bool keyFrameComplete = false;
  std::int64_t keyFrameMissingBytes = 0;
  std::int64_t declaredBytes = 0;  // the container as its header declares it
  std::int64_t heldBytes = -1;     // of those, in the source; -1 while unknown
  bool counted = false;
  std::int64_t frames = -1;  // complete frames after the key frame
  std::int64_t streamBytes = -1;
  bool complete = false;          // whole key frame, whole container, stream ending after a frame
  std::int64_t breakOffset = -1;  // where in the stream an incomplete frame starts; -1 for none
  bool salvaged = false;
  std::int64_t chunkCount = 0;  // chunk headers walked
  std::vector<Chunk> chunks;    // the first 4096 of them
};

struct Rect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // from the top row
  friend bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
  friend bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }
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
// next read, view or count of the same file, or its end. The rows are those
// of the file, which stores them bottom-up, so rowStep is negative and the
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
// it gave, 0 at the end, or -1 for a failed read. An exception it throws
// fails the read ("callback_failed").
using ReadCallback = std::function<std::int64_t(void* buffer, std::size_t count)>;
// Moves to `offset` from the first byte: true when done.
using SeekCallback = std::function<bool(std::int64_t offset)>;

class DeltaFile {
 public:
  static std::unique_ptr<DeltaFile> open(const std::string& path, Error& error,
                                         const OpenOptions& options = {}) {
    const varnock_options o = options.c();
    varnock_error e;
    return made(varnock_open_path(path.c_str(), &o, &e), e, error);
  }
  // Read where they are: `bytes` must stay unchanged while the file is open.
  static std::unique_ptr<DeltaFile> open(const std::uint8_t* bytes, std::size_t size, Error& error,
                                         const OpenOptions& options = {}) {
    const varnock_options o = options.c();
    varnock_error e;
    return made(varnock_open_memory(bytes, size, &o, &e), e, error);
  }
#if __cplusplus >= 202002L
  static std::unique_ptr<DeltaFile> open(std::span<const std::uint8_t> bytes, Error& error,
                                         const OpenOptions& options = {}) {
    return open(bytes.data(), bytes.size(), error, options);
  }
#endif
  // The descriptor is read from where it stands and not closed.
  static std::unique_ptr<DeltaFile> openDescriptor(int descriptor, Error& error,
                                                   const OpenOptions& options = {}) {
    const varnock_options o = options.c();
    varnock_error e;
    return made(varnock_open_descriptor(descriptor, &o, &e), e, error);
  }
  // Read as it is needed. Without `seek`, the delta data read is held so
  // that any frame can be read again.
  static std::unique_ptr<DeltaFile> open(ReadCallback read, Error& error,
                                         const OpenOptions& options = {}, SeekCallback seek = {}) {
    auto callbacks = std::make_unique<Callbacks>(Callbacks{std::move(read), std::move(seek)});
    const varnock_source source = callbacks->source();
    const varnock_options o = options.c();
    varnock_error e;
    auto file = made(varnock_open_source(&source, &o, &e), e, error);
    if (file) file->callbacks_ = std::move(callbacks);
    return file;
  }

  // What a file holds, as info() tells it once counted, without the
  // picture: the key frame's rows are stepped over and no pixel area is
  // allocated. False, with `error` set, when the file does not load.
  static bool inspect(const std::string& path, Info& info, Error& error,
                      const OpenOptions& options = {}) {
    const varnock_options o = inspecting(options);
    varnock_error e;
    return inspected(made(varnock_open_path(path.c_str(), &o, &e), e, error), info, error);
  }
  static bool inspect(const std::uint8_t* bytes, std::size_t size, Info& info, Error& error,
                      const OpenOptions& options = {}) {
    const varnock_options o = inspecting(options);
    varnock_error e;
    return inspected(made(varnock_open_memory(bytes, size, &o, &e), e, error), info, error);
  }
#if __cplusplus >= 202002L
  static bool inspect(std::span<const std::uint8_t> bytes, Info& info, Error& error,
                      const OpenOptions& options = {}) {
    return inspect(bytes.data(), bytes.size(), info, error, options);
  }
#endif
  static bool inspect(ReadCallback read, Info& info, Error& error, const OpenOptions& options = {},
                      SeekCallback seek = {}) {
    Callbacks callbacks{std::move(read), std::move(seek)};
    const varnock_source source = callbacks.source();
    const varnock_options o = inspecting(options);
    varnock_error e;
    return inspected(made(varnock_open_source(&source, &o, &e), e, error), info, error);
  }

  ~DeltaFile() { varnock_close(file_); }
  DeltaFile(const DeltaFile&) = delete;
  DeltaFile& operator=(const DeltaFile&) = delete;

  // What is known so far: the counted fields once the frames were counted.
  const Info& info() const {
    if (stale_) refresh();
    return info_;
  }
  // The key frame and every complete frame after it: counts them first
  // (0 when counting fails; countPictures tells why).
  std::int64_t pictures() {
    std::int64_t pictures = 0;
    Error error;
    return countPictures(pictures, error) ? pictures : 0;
  }
  // Walks the rest of the file. Without salvage, data cut short is an error,
  // with the pictures before the cut counted all the same.
  bool countPictures(std::int64_t& pictures, Error& error) {
    varnock_error e;
    stale_ = true;
    const int status = varnock_count_pictures(file_, &pictures, &e);
    error = Error::from(e);
    return status == VARNOCK_OK;
  }
  // What reading said without failing (a key frame cut short, zero-filled; a cut salvaged).
  const std::vector<Error>& warnings() const {
    if (stale_) refresh();
    return warnings_;
  }

  // Frame `number` (0 up to pictures() - 1; negative counts from the end).
  // Stepping forward decodes only the frames between; any other step starts
  // from the nearest kept frame. False, with `error` set, for a number out
  // of range ("no_such_frame"), data cut short, or an allocation that failed.
  bool read(std::int64_t number, Frame& frame, Error& error) {
    FrameView view;
    if (!this->view(number, view, error)) return false;
    const auto width = static_cast<std::size_t>(view.width);
    frame.indexes.resize(width * static_cast<std::size_t>(view.height));
    for (std::int32_t y = 0; y < view.height; ++y)
      std::memcpy(frame.indexes.data() + static_cast<std::size_t>(y) * width, view.row(y), width);
    frame.number = view.number;
    frame.changed = view.changed;
    return true;
  }
  // The same without the copy: what a caller that reads each picture once,
  // or keeps only what changed, needs.
  bool view(std::int64_t number, FrameView& frame, Error& error) {
    varnock_error e;
    varnock_rect changed{};
    stale_ = true;
    const int status = varnock_view_frame(file_, number, &frame.top, &frame.rowStep, &changed, &e);
    error = Error::from(e);
    if (status != VARNOCK_OK) return false;
    frame.number = number >= 0 ? number : number + info().frames + 1;
    frame.width = varnock_width(file_);
    frame.height = varnock_height(file_);
    frame.changed = {changed.x, changed.y, changed.width, changed.height};
    return true;
  }

  // The C handle, for what only the C interface has.
  varnock_file* handle() const { return file_; }

 private:
  struct Callbacks {
    ReadCallback read;
    SeekCallback seek;
    varnock_source source() {
      varnock_source s{};
      s.struct_size = sizeof s;
      s.user = this;
      s.read = [](void* user, void* buffer, std::size_t count) -> std::int64_t {
        try {
          return static_cast<Callbacks*>(user)->read(buffer, count);
        } catch (...) {
          return -1;
        }
      };
      if (seek)
        s.seek = [](void* user, std::int64_t offset) -> int {
          try {
            return static_cast<Callbacks*>(user)->seek(offset) ? 0 : -1;
          } catch (...) {
            return -1;
          }
        };
      return s;
    }
  };

  explicit DeltaFile(varnock_file* file) : file_(file) {}

  static std::unique_ptr<DeltaFile> made(varnock_file* file, const varnock_error& e, Error& error) {
    error = Error::from(e);
    if (!file) return nullptr;
    return std::unique_ptr<DeltaFile>(new DeltaFile(file));
  }

  static varnock_options inspecting(const OpenOptions& options) {
    varnock_options o = options.c();
    o.inspect_only = 1;
    return o;
  }

  // Counted, and all of it copied before the file goes.
  static bool inspected(std::unique_ptr<DeltaFile> file, Info& info, Error& error) {
    info = {};
    std::int64_t pictures = 0;
    if (!file || !file->countPictures(pictures, error)) return false;
    info = file->info();
    return true;
  }

  static void copy(const varnock_info& from, Info& to) {
    to.width = from.width;
    to.height = from.height;
    to.stride = from.stride;
    to.elementBytes = from.element_bytes;
    std::memcpy(to.palette.data(), from.palette, to.palette.size());
    to.keyFrameComplete = from.key_frame_complete == 1;
    to.keyFrameMissingBytes = from.key_frame_missing_bytes;
    to.declaredBytes = from.declared_bytes;
    to.heldBytes = from.held_bytes;
    to.counted = from.counted == 1;
    to.frames = from.frames;
    to.streamBytes = from.stream_bytes;
    to.complete = from.complete == 1;
    to.breakOffset = from.break_offset;
    to.salvaged = from.salvaged == 1;
    to.chunkCount = from.chunks;
  }

  void refresh() const {
    varnock_info i{};
    i.struct_size = sizeof i;
    varnock_file_info(file_, &i);
    copy(i, info_);
    // Both lists only grow: what is copied already stays.
    for (auto n = static_cast<std::int64_t>(info_.chunks.size()); n < varnock_chunk_count(file_);
         ++n) {
      varnock_chunk c;
      varnock_chunk_at(file_, n, &c);
      info_.chunks.push_back({c.id, c.offset, c.size});
    }
    for (auto n = static_cast<std::int64_t>(warnings_.size()); n < varnock_warning_count(file_);
         ++n) {
      varnock_error e;
      varnock_warning(file_, n, &e);
      warnings_.push_back(Error::from(e));
    }
    stale_ = false;
  }

  varnock_file* file_;
  std::unique_ptr<Callbacks> callbacks_;
  mutable Info info_;
  mutable std::vector<Error> warnings_;
  mutable bool stale_ = true;
};

}  // namespace varnock::lib
