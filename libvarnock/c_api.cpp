// The C interface over the format's streaming reader: no exception crosses
// it, and every argument is checked before it is used.
#include "varnock/varnock.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "format/byte_source.h"
#include "format/delta_reader.h"
#include "ui/messages.h"

using varnock::ReadProblem;
using varnock::ReadStatus;

// The handle a caller holds as an opaque pointer. It owns the reader, which was given the byte
// source, so deleting the handle releases both. inspectOnly remembers that the key frame's pixels
// were skipped at opening, and frame reads are refused on it.
struct varnock_file {
  std::unique_ptr<varnock::DeltaReader> reader;
  bool inspectOnly = false;
  // A copy made once, after opening succeeds. varnock_palette hands out a pointer into it, so that
  // pointer stays the same for the life of the handle, whatever frames are read.
  std::array<std::uint8_t, 768> palette{};
};

namespace {

// The structs of version 1: a caller's struct_size is at least these.
constexpr std::size_t optionsSize1 = sizeof(varnock_options);
// These follow the present sizeof. A field appended to one of the structs would raise its number
// and turn away callers built with the shorter struct, so the version 1 size has to be held as it
// is now when that happens.
constexpr std::size_t infoSize1 = sizeof(varnock_info);
constexpr std::size_t sourceSize1 = sizeof(varnock_source);

// fill casts a ReadStatus straight to the public number, so both enums must run in the same order.
// This compares the last value only: a status added to one enum alone shifts it and stops the
// build, while two swapped names would pass.
static_assert(static_cast<int>(ReadStatus::unsupported) == VARNOCK_UNSUPPORTED);
static_assert(VARNOCK_STATUS_LIMIT == VARNOCK_UNSUPPORTED + 1);

struct StatusWords {
  const char* name;
  const char* text;
};
// Indexed by the status number itself, so the rows must stand in the order of the VARNOCK_
// constants: row 6 is VARNOCK_CUT_SHORT and reads "cut_short". New statuses go at the end.
constexpr StatusWords statusWords[] = {
    {"ok", ""},
    {"invalid_argument", "An argument is missing or out of range"},
    {"cannot_open", "The file cannot be opened"},
    {"not_delta_file", "Not a delta file"},
    {"invalid_data", "The delta file holds data no reader can use"},
    {"read_error", "The file cannot be read"},
    {"cut_short", "The data ends inside what it declares"},
    {"too_large", "Beyond a limit"},
    {"out_of_memory", "Out of memory"},
    {"buffer_too_small", "The buffer is too small"},
    {"no_such_frame", "No such frame"},
    {"callback_failed", "The read callback failed"},
    {"unsupported", "The element width has no decoder"},
};
// Catches a status added without its words, which would let varnock_status_name index past the
// table. It checks the count, not the order.
static_assert(std::size(statusWords) == VARNOCK_STATUS_LIMIT);

// Cuts text to fit and always ends it with a 0: of a 300 character reason, 255 characters reach
// the 256 byte field. The text goes through "%s" because a reason may hold percent signs, which
// must not be taken as a format.
void copyText(char* into, std::size_t room, const std::string& text) {
  std::snprintf(into, room, "%s", text.c_str());
}

// The single place where a problem inside the library becomes the caller's varnock_error. It
// returns the status even when `out` is NULL, so a caller who wants no details still learns the
// outcome and functions can end with `return fill(...)`. A problem with no message leaves both
// message and text empty.
int fill(varnock_error* out, const ReadProblem& problem) {
  const int status = static_cast<int>(problem.status);
  if (out) {
    out->status = status;
    copyText(out->message, sizeof out->message,
             problem.message ? varnock::messageName(*problem.message) : "");
    copyText(out->text, sizeof out->text,
             problem.message ? varnock::messageText(*problem.message) : "");
    copyText(out->reason, sizeof out->reason, problem.reason);
  }
  return status;
}

// For failures that have no message of the programs behind them: only the status and the reason
// are set.
int fail(varnock_error* out, ReadStatus status, std::string reason = {}) {
  return fill(out, {status, std::nullopt, std::move(reason)});
}

// Success is written too, so a varnock_error reused from an earlier failure does not keep its old
// words. It relies on a default ReadProblem having status 0 and no message.
int ok(varnock_error* out) { return fill(out, {}); }

int outOfMemory(varnock_error* out) {
  return fill(out, {ReadStatus::outOfMemory, varnock::Message::outOfMemory, {}});
}

// The limits a caller asked for, or why they are refused.
bool limitsFrom(const varnock_options* options, varnock::ReaderLimits& limits,
                varnock_error* error) {
  // Starting from the defaults is what makes a NULL `options`, or a limit of 0, mean the default:
  // such a field is simply left alone below.
  limits = {};
  if (!options) return true;
  // Checked before another field is read, since a shorter struct may end before that field.
  if (options->struct_size < optionsSize1) {
    fail(error, ReadStatus::invalidArgument,
         "varnock_options.struct_size is " + std::to_string(options->struct_size) +
             "; set it to sizeof(varnock_options), or call varnock_options_init");
    return false;
  }
  // Takes one limit over. With max_chunks as the example: 0 keeps the default, 100 replaces it,
  // and -1 is refused with the field's name in the reason.
  const auto take = [&](std::int64_t value, std::int64_t& into, std::int64_t most,
                        const char* name) {
    if (value < 0 || value > most) {
      fail(error, ReadStatus::invalidArgument,
           std::string("varnock_options.") + name + " is " + std::to_string(value) +
               "; it is 0 for the default or from 1 to " + std::to_string(most));
      return false;
    }
    if (value != 0) into = value;
    return true;
  };
  const varnock::ReaderLimits defaults;
  limits.salvage = options->salvage != 0;
  // The && chain stops at the first bad field, so the error names that one and later fields are
  // not looked at. `limits` may then be partly filled, and callers must not use it after false.
  // For max_file_bytes and max_stream_bytes the default is also the ceiling, so they can only be
  // lowered; INT64_MAX leaves the others without one.
  return take(options->max_picture_bytes, limits.maxPictureBytes, INT64_MAX, "max_picture_bytes") &&
         take(options->max_amplification, limits.maxAmplification, INT64_MAX,
              "max_amplification") &&
         take(options->max_file_bytes, limits.maxFileBytes, defaults.maxFileBytes,
              "max_file_bytes") &&
         take(options->max_stream_bytes, limits.maxStreamBytes, defaults.maxStreamBytes,
              "max_stream_bytes") &&
         take(options->max_chunks, limits.maxChunks, INT64_MAX, "max_chunks") &&
         take(options->max_kept_bytes, limits.maxKeptBytes, INT64_MAX, "max_kept_bytes");
}

// Whether the caller asked for a handle that only tells what a file holds.
bool inspectingOnly(const varnock_options* options) {
  // Compares the size again before touching inspect_only, so it does not depend on limitsFrom
  // having accepted the options first.
  return options && options->struct_size >= optionsSize1 && options->inspect_only != 0;
}

// A caller's callbacks; whatever they throw stays here.
class CallbackSource final : public varnock::ByteSource {
 public:
  // Copies the struct, so the caller's varnock_source may go away after the call; what `user`
  // points at must live until close is called. From here on this object owes that call, and
  // callbackSource must not make it as well.
  explicit CallbackSource(const varnock_source& source) : source_(source) {}
  ~CallbackSource() override {
    if (source_.close) {
      // A destructor is noexcept by default, so an exception leaving it would end the process.
      // Nobody is left to report the failure to, and it is dropped.
      try {
        source_.close(source_.user);
      } catch (...) {
      }
    }
  }
  // A second copy would call the caller's close twice for the same `user`.
  CallbackSource(const CallbackSource&) = delete;
  CallbackSource& operator=(const CallbackSource&) = delete;

  // A negative return and an exception end the same way: -1, with the inherited failure and
  // failureReason telling the two apart. Zero is passed on as it is, since it means the end of the
  // source and not a failure.
  std::int64_t read(void* buffer, std::size_t count) override {
    try {
      const std::int64_t got = source_.read(source_.user, buffer, count);
      if (got >= 0) return got;
      failureReason = "the read callback returned " + std::to_string(got);
    } catch (...) {
      failureReason = "the read callback threw an exception";
    }
    failure = varnock::SourceFailure::callbackFailed;
    return -1;
  }
  // Tells from the pointer alone, without calling the callback: a seek that is present may still
  // fail when it is used.
  bool canSeek() const override { return source_.seek != nullptr; }
  bool seek(std::int64_t offset) override {
    try {
      return source_.seek && source_.seek(source_.user, offset) == 0;
    } catch (...) {
      return false;
    }
  }
  std::int64_t size() override {
    try {
      // Every negative answer becomes -1, the one value for an unknown length: -5 gives -1, 0
      // stays 0. A missing callback or an exception gives the same.
      return source_.size ? std::max<std::int64_t>(-1, source_.size(source_.user)) : -1;
    } catch (...) {
      return -1;
    }
  }

 private:
  varnock_source source_;
};

std::unique_ptr<varnock::ByteSource> pathSource(const char* path, varnock_error* error) {
  std::string reason;
  auto source = varnock::openPathSource(path, reason);
  // `reason` is the text openPathSource left, and it is copied into the error. The NULL source
  // returned after it tells opened and inspect that the error is already filled.
  if (!source) fill(error, {ReadStatus::cannotOpen, varnock::Message::cannotOpenDeltaFile, reason});
  return source;
}

// The source of a varnock_source, whose close is called on every path.
std::unique_ptr<varnock::ByteSource> callbackSource(const varnock_source* source,
                                                    varnock_error* error) {
  if (!source) {
    fail(error, ReadStatus::invalidArgument, "no source");
    return nullptr;
  }
  if (source->struct_size < sourceSize1 || !source->read) {
    // close is looked at only when struct_size says the field is there. A struct that is too short
    // is refused without calling anything from it, while one of full size that lacks read is still
    // closed.
    const bool closes = source->struct_size >= sourceSize1 && source->close;
    fail(error, ReadStatus::invalidArgument,
         source->struct_size < sourceSize1
             ? "varnock_source.struct_size is " + std::to_string(source->struct_size) +
                   "; set it to sizeof(varnock_source)"
             : std::string("varnock_source.read is NULL"));
    if (closes) source->close(source->user);
    return nullptr;
  }
  // The nothrow form gives NULL instead of throwing, so the branch below can still call close: no
  // CallbackSource exists at that point whose destructor would do it.
  std::unique_ptr<varnock::ByteSource> made(new (std::nothrow) CallbackSource(*source));
  if (!made) {
    if (source->close) source->close(source->user);
    outOfMemory(error);
  }
  return made;
}

// `inspectOnly`: the key frame's rows are stepped over, no picture is read.
varnock_file* opened(std::unique_ptr<varnock::ByteSource> source,
                     const varnock::ReaderLimits& limits, bool inspectOnly, varnock_error* error) {
  // The function that made the source has already filled `error`, so it is left as it stands.
  if (!source) return nullptr;
  // Until release() below, the handle belongs to this unique_ptr. A failed open or an exception on
  // the way therefore destroys the reader and its source, which is how a caller's close gets
  // called when opening fails.
  auto handle = std::make_unique<varnock_file>();
  handle->inspectOnly = inspectOnly;
  handle->reader = std::make_unique<varnock::DeltaReader>(
      std::move(source), limits,
      inspectOnly ? varnock::KeyFramePixels::skip : varnock::KeyFramePixels::read);
  ReadProblem problem;
  if (!handle->reader->open(problem)) {
    fill(error, problem);
    return nullptr;
  }
  // Must follow open, which is what reads the key frame the palette comes from.
  handle->palette = varnock::rgbPalette(handle->reader->keyFrame());
  ok(error);
  // Ownership passes to the C caller here, who gives it back through varnock_close; inspect wraps
  // it in a unique_ptr again.
  return handle.release();
}

// Fills every field but struct_size, which giveInfo looks after. It expects an opened reader and
// starts no reading itself, so it reports only what is known so far.
void describe(const varnock_file& file, varnock_info& info) {
  const varnock::DeltaReader& reader = *file.reader;
  const varnock::FrameImage& key = reader.keyFrame();
  const varnock::StreamFacts& facts = reader.facts();
  info.width = key.width();
  info.height = key.height();
  info.stride = key.stride;
  info.element_bytes = reader.elementBytes();
  info.key_frame_complete = key.complete ? 1 : 0;
  info.key_frame_missing_bytes = key.missingPixelBytes;
  info.declared_bytes = facts.declaredBytes;
  info.held_bytes = facts.heldBytes;
  info.counted = facts.counted ? 1 : 0;
  // The facts may hold partial figures before the walk is done, so they are masked with -1 until
  // `counted` is set. salvaged and chunks are given as they stand at any time.
  info.frames = facts.counted ? facts.frames : -1;
  info.stream_bytes = facts.counted ? facts.streamBytes : -1;
  info.complete = facts.counted ? (facts.complete ? 1 : 0) : -1;
  info.break_offset = facts.counted ? facts.breakOffset : -1;
  info.salvaged = facts.salvaged ? 1 : 0;
  info.chunks = facts.chunks;
  std::memcpy(info.palette, file.palette.data(), sizeof info.palette);
}

// Into the caller's struct as far as its struct_size reaches.
int giveInfo(const varnock_file& file, varnock_info* info, varnock_error* error) {
  // Built whole on the side and then copied in part. The caller's own struct_size is put into the
  // copy first, or the memcpy would replace it with 0. The shorter of the two sizes is copied, so
  // a caller with a longer struct keeps its extra fields untouched.
  varnock_info all{};
  describe(file, all);
  const std::size_t size = info->struct_size;
  all.struct_size = size;
  std::memcpy(info, &all, std::min(size, sizeof all));
  return ok(error);
}

// Must pass before giveInfo, which reads struct_size without checking the pointer. A larger
// struct_size is accepted.
bool infoUsable(const varnock_info* info, varnock_error* error) {
  if (!info) {
    fail(error, ReadStatus::invalidArgument, "no varnock_info");
    return false;
  }
  if (info->struct_size < infoSize1) {
    fail(error, ReadStatus::invalidArgument,
         "varnock_info.struct_size is " + std::to_string(info->struct_size) +
             "; set it to sizeof(varnock_info)");
    return false;
  }
  return true;
}

int inspect(std::unique_ptr<varnock::ByteSource> source, const varnock::ReaderLimits& limits,
            varnock_info* info, varnock_error* error) {
  if (!source) return error ? error->status : VARNOCK_INVALID_ARGUMENT;
  // opened reports only through a varnock_error, and the caller's may be NULL. This local one
  // keeps the status at hand for the return; opened fills it whenever it returns.
  varnock_error why;
  // Always opened with true, whatever inspect_only says in the options. The unique_ptr closes the
  // file on each way out, so no handle outlives the call.
  const std::unique_ptr<varnock_file> file(opened(std::move(source), limits, true, &why));
  if (!file) {
    if (error) *error = why;
    return why.status;
  }
  ReadProblem problem;
  // A failed count returns before giveInfo, so `info` is left as the caller had it.
  if (!file->reader->count(problem)) return fill(error, problem);
  return giveInfo(*file, info, error);
}

// The one frame read of the C interface: picture `number` where the reader holds it.
int viewed(varnock_file* file, std::int64_t number, varnock::ReaderPicture& picture,
           varnock_error* error) {
  varnock::DeltaReader& reader = *file->reader;
  // Comes before the negative number is worked out, so a handle without pixels is refused without
  // first walking the container.
  if (file->inspectOnly)
    return fail(error, ReadStatus::invalidArgument, "the file was opened for inspecting only");
  if (number < 0) {
    ReadProblem problem;
    if (!reader.count(problem)) return fill(error, problem);
    // The key frame is picture 0, hence the + 1. With 5 frames after it, -1 becomes 5, the last
    // picture, and -6 becomes 0. -7 becomes -1 and is left for the reader to judge.
    number += reader.facts().frames + 1;
  }
  ReadProblem problem;
  if (!reader.picture(number, picture, problem)) return fill(error, problem);
  return ok(error);
}

// Turns a box of stored rows, both ends included, into a rectangle counted from the top. With
// height 10 and stored rows 2 to 4, y is 10 - 1 - 4 = 5 and the height 4 - 2 + 1 = 3, so rows 5 to
// 7 from the top. An empty box is handled first, as its ends describe no rows.
varnock_rect rectOf(const varnock::RunsBox& box, std::int32_t height) {
  if (box.empty()) return {0, 0, 0, 0};
  // Stored rows run bottom-up.
  return {static_cast<std::int32_t>(box.left), static_cast<std::int32_t>(height - 1 - box.lastRow),
          static_cast<std::int32_t>(box.right - box.left + 1),
          static_cast<std::int32_t>(box.lastRow - box.firstRow + 1)};
}

// Runs `body`, whose failures are statuses; anything thrown becomes one too.
template <typename Body>
int guarded(varnock_error* error, Body&& body) {
  // An exception must not travel into a C caller, so functions that reach the reader or a callback
  // run their work in here. bad_alloc is caught first to keep its own status.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return outOfMemory(error);
  } catch (...) {
    // The callbacks used by CallbackSource are caught there already. A close that callbackSource
    // calls directly has no such guard, and what it throws arrives here.
    return fail(error, ReadStatus::callbackFailed, "an exception was thrown inside the library");
  }
}

// guarded deals in statuses and an open gives a pointer, so the pointer is carried out by
// reference. If `open` throws, the assignment never happens and NULL is returned, with the error
// filled by guarded.
template <typename Open>
varnock_file* guardedOpen(varnock_error* error, Open&& open) {
  varnock_file* file = nullptr;
  (void)guarded(error, [&] {
    file = open();
    return file ? VARNOCK_OK : (error ? error->status : VARNOCK_INVALID_ARGUMENT);
  });
  return file;
}

}  // namespace

extern "C" {

uint32_t varnock_version(void) { return VARNOCK_VERSION; }

// The range test keeps the table index valid: 12 gives "unsupported", while 13 and -1 give NULL.
const char* varnock_status_name(int status) {
  return status >= 0 && status < VARNOCK_STATUS_LIMIT ? statusWords[status].name : nullptr;
}

const char* varnock_status_text(int status) {
  return status >= 0 && status < VARNOCK_STATUS_LIMIT ? statusWords[status].text : nullptr;
}

// Writes every field, so the struct may be uninitialised before the call. The limits it writes
// pass limitsFrom unchanged, since a value equal to the ceiling is allowed.
int varnock_options_init(varnock_options* options) {
  if (!options) return VARNOCK_INVALID_ARGUMENT;
  const varnock::ReaderLimits defaults;
  *options = {};
  options->struct_size = sizeof *options;
  options->salvage = 0;
  options->max_picture_bytes = defaults.maxPictureBytes;
  options->max_amplification = 0;
  options->max_file_bytes = defaults.maxFileBytes;
  options->max_stream_bytes = defaults.maxStreamBytes;
  options->max_chunks = defaults.maxChunks;
  options->max_kept_bytes = defaults.maxKeptBytes;
  options->inspect_only = 0;
  return VARNOCK_OK;
}

varnock_file* varnock_open_path(const char* path, const varnock_options* options,
                                varnock_error* error) {
  return guardedOpen(error, [&]() -> varnock_file* {
    varnock::ReaderLimits limits;
    if (!path) {
      fail(error, ReadStatus::invalidArgument, "no path");
      return nullptr;
    }
    if (!limitsFrom(options, limits, error)) return nullptr;
    return opened(pathSource(path, error), limits, inspectingOnly(options), error);
  });
}

varnock_file* varnock_open_memory(const void* bytes, size_t size, const varnock_options* options,
                                  varnock_error* error) {
  return guardedOpen(error, [&]() -> varnock_file* {
    varnock::ReaderLimits limits;
    // NULL with a size of 0 is let through as an empty source, and the reader then decides what to
    // say of it.
    if (!bytes && size != 0) {
      fail(error, ReadStatus::invalidArgument, "no bytes, but a size of " + std::to_string(size));
      return nullptr;
    }
    if (!limitsFrom(options, limits, error)) return nullptr;
    return opened(
        std::make_unique<varnock::MemorySource>(static_cast<const std::uint8_t*>(bytes), size),
        limits, inspectingOnly(options), error);
  });
}

varnock_file* varnock_open_descriptor(int descriptor, const varnock_options* options,
                                      varnock_error* error) {
  return guardedOpen(error, [&]() -> varnock_file* {
    varnock::ReaderLimits limits;
    if (descriptor < 0) {
      fail(error, ReadStatus::invalidArgument, "the descriptor is " + std::to_string(descriptor));
      return nullptr;
    }
    if (!limitsFrom(options, limits, error)) return nullptr;
    return opened(std::make_unique<varnock::DescriptorSource>(descriptor, false), limits,
                  inspectingOnly(options), error);
  });
}

varnock_file* varnock_open_source(const varnock_source* source, const varnock_options* options,
                                  varnock_error* error) {
  return guardedOpen(error, [&]() -> varnock_file* {
    varnock::ReaderLimits limits;
    if (!limitsFrom(options, limits, error)) {
      // callbackSource is not reached on this path, so the promised close has to be called here.
      // As there, struct_size is tested before the field is read.
      if (source && source->struct_size >= sourceSize1 && source->close)
        source->close(source->user);
      return nullptr;
    }
    return opened(callbackSource(source, error), limits, inspectingOnly(options), error);
  });
}

// Destroys the reader and its source with the handle, which runs a caller's close callback.
// Pointers from varnock_palette and varnock_view_frame end here.
void varnock_close(varnock_file* file) { delete file; }

int varnock_inspect_path(const char* path, const varnock_options* options, varnock_info* info,
                         varnock_error* error) {
  return guarded(error, [&]() -> int {
    varnock::ReaderLimits limits;
    if (!infoUsable(info, error)) return VARNOCK_INVALID_ARGUMENT;
    if (!path) return fail(error, ReadStatus::invalidArgument, "no path");
    if (!limitsFrom(options, limits, error)) return VARNOCK_INVALID_ARGUMENT;
    return inspect(pathSource(path, error), limits, info, error);
  });
}

int varnock_inspect_memory(const void* bytes, size_t size, const varnock_options* options,
                           varnock_info* info, varnock_error* error) {
  return guarded(error, [&]() -> int {
    varnock::ReaderLimits limits;
    if (!infoUsable(info, error)) return VARNOCK_INVALID_ARGUMENT;
    if (!bytes && size != 0)
      return fail(error, ReadStatus::invalidArgument,
                  "no bytes, but a size of " + std::to_string(size));
    if (!limitsFrom(options, limits, error)) return VARNOCK_INVALID_ARGUMENT;
    return inspect(
        std::make_unique<varnock::MemorySource>(static_cast<const std::uint8_t*>(bytes), size),
        limits, info, error);
  });
}

int varnock_inspect_source(const varnock_source* source, const varnock_options* options,
                           varnock_info* info, varnock_error* error) {
  return guarded(error, [&]() -> int {
    varnock::ReaderLimits limits;
    // `info` is checked first and the options only if it passes, so the error names the first
    // fault. Either refusal still owes the source its close.
    const bool usable = infoUsable(info, error) && limitsFrom(options, limits, error);
    if (!usable) {
      if (source && source->struct_size >= sourceSize1 && source->close)
        source->close(source->user);
      return VARNOCK_INVALID_ARGUMENT;
    }
    return inspect(callbackSource(source, error), limits, info, error);
  });
}

int varnock_file_info(const varnock_file* file, varnock_info* info) {
  if (!file || !infoUsable(info, nullptr)) return VARNOCK_INVALID_ARGUMENT;
  return giveInfo(*file, info, nullptr);
}

int varnock_count_pictures(varnock_file* file, int64_t* pictures, varnock_error* error) {
  if (!file) return fail(error, ReadStatus::invalidArgument, "no file");
  return guarded(error, [&]() -> int {
    ReadProblem problem;
    const bool counted = file->reader->count(problem);
    // Written whether or not the count succeeded, so the pictures before a cut are still told. The
    // + 1 is the key frame; max keeps a negative frame count from lowering the result below 1.
    if (pictures) *pictures = std::max<std::int64_t>(file->reader->facts().frames, 0) + 1;
    return counted ? ok(error) : fill(error, problem);
  });
}

int32_t varnock_width(const varnock_file* file) {
  return file ? file->reader->keyFrame().width() : 0;
}
int32_t varnock_height(const varnock_file* file) {
  return file ? file->reader->keyFrame().height() : 0;
}
int varnock_element_bytes(const varnock_file* file) {
  return file ? file->reader->elementBytes() : 0;
}
int64_t varnock_pictures(varnock_file* file) {
  int64_t pictures = 0;
  // The partial count that a failure leaves in `pictures` is dropped here. A caller who wants it
  // has to use varnock_count_pictures.
  return varnock_count_pictures(file, &pictures, nullptr) == VARNOCK_OK ? pictures : -1;
}
const uint8_t* varnock_palette(const varnock_file* file) {
  return file ? file->palette.data() : nullptr;
}

int64_t varnock_warning_count(const varnock_file* file) {
  return file ? static_cast<int64_t>(file->reader->warnings().size()) : 0;
}

int varnock_warning(const varnock_file* file, int64_t index, varnock_error* warning) {
  if (!file) return fail(warning, ReadStatus::invalidArgument, "no file");
  const auto& said = file->reader->warnings();
  if (index < 0 || index >= static_cast<int64_t>(said.size()))
    return fail(warning, ReadStatus::invalidArgument,
                "warning " + std::to_string(index) + " of " + std::to_string(said.size()));
  // fill returns the warning's own status, which is ignored: the return value tells whether the
  // lookup worked, and the status of the warning is in the struct.
  fill(warning, said[static_cast<std::size_t>(index)]);
  return VARNOCK_OK;
}

int64_t varnock_chunk_count(const varnock_file* file) {
  return file ? static_cast<int64_t>(file->reader->chunks().size()) : 0;
}

int varnock_chunk_at(const varnock_file* file, int64_t index, varnock_chunk* chunk) {
  if (!file || !chunk) return VARNOCK_INVALID_ARGUMENT;
  const auto& chunks = file->reader->chunks();
  if (index < 0 || index >= static_cast<int64_t>(chunks.size())) return VARNOCK_INVALID_ARGUMENT;
  const varnock::ChunkRecord& record = chunks[static_cast<std::size_t>(index)];
  // The four characters are copied as raw bytes and the closing 0 is added after them, so the id
  // can be used as a C string.
  std::memcpy(chunk->id, record.id.data(), 4);
  chunk->id[4] = '\0';
  chunk->offset = record.offset;
  chunk->size = record.size;
  return VARNOCK_OK;
}

int varnock_view_frame(varnock_file* file, int64_t number, const uint8_t** top, ptrdiff_t* row_step,
                       varnock_rect* changed, varnock_error* error) {
  if (!file) return fail(error, ReadStatus::invalidArgument, "no file");
  return guarded(error, [&]() -> int {
    varnock::ReaderPicture picture;
    const int status = viewed(file, number, picture, error);
    if (status != VARNOCK_OK) return status;
    const varnock::FrameImage& key = file->reader->keyFrame();
    const std::int32_t height = key.height();
    // Stored rows run bottom-up, so the top row is the last one. With height 3 and stride 8, *top
    // is pixels + 16 and *row_step is -8, which puts row 2 at pixels + 0. Height 0 has no last
    // row, and height - 1 would turn into a huge offset.
    if (top)
      *top = height == 0 ? picture.pixels
                         : picture.pixels + static_cast<std::size_t>(height - 1) *
                                                static_cast<std::size_t>(key.stride);
    if (row_step) *row_step = -static_cast<ptrdiff_t>(key.stride);
    if (changed) *changed = rectOf(picture.box, height);
    return VARNOCK_OK;
  });
}

int varnock_read_frame(varnock_file* file, int64_t number, uint8_t* indexes, size_t size,
                       varnock_rect* changed, varnock_error* error) {
  if (!file) return fail(error, ReadStatus::invalidArgument, "no file");
  const varnock::FrameImage& key = file->reader->keyFrame();
  const auto width = static_cast<size_t>(key.width());
  const auto pictureBytes = width * static_cast<size_t>(key.height());
  // Checked before decoding, so a short buffer costs no work. The size needed is without row
  // padding: a picture 5 wide and 3 high takes 15 bytes even where each stored row takes 8.
  if (size < pictureBytes)
    return fail(error, ReadStatus::bufferTooSmall,
                "the buffer holds " + std::to_string(size) + " bytes of the " +
                    std::to_string(pictureBytes) + " a picture takes");
  if (!indexes && pictureBytes != 0) return fail(error, ReadStatus::invalidArgument, "no buffer");
  const uint8_t* top = nullptr;
  ptrdiff_t step = 0;
  const int status = varnock_view_frame(file, number, &top, &step, changed, error);
  if (status != VARNOCK_OK) return status;
  // Packs the rows: each is copied without its padding, the target moving on by width and the
  // source by the negative step. With width 5 and stride 8, row 1 goes from top - 8 to indexes +
  // 5.
  for (std::int32_t y = 0; y < key.height(); ++y)
    std::memcpy(indexes + static_cast<size_t>(y) * width, top + y * step, width);
  return VARNOCK_OK;
}

}  // extern "C"
