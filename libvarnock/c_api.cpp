// The C interface over DeltaFile: no exception crosses it.
#include "varnock/varnock.h"

#include <cstring>
#include <new>

#include "ui/messages.h"
#include "varnock/delta_file.h"

struct varnock_file {
  std::unique_ptr<varnock::lib::DeltaFile> file;
};

namespace {

int statusOf(const varnock::lib::Error& error) { return error.message + 1; }

int fill(varnock_error* out, int status, const std::string& reason) {
  if (out) {
    out->status = status;
    std::snprintf(out->reason, sizeof out->reason, "%s", reason.c_str());
  }
  return status;
}

constexpr int messageCount = static_cast<int>(varnock::Message::readOnlyFileRefused) + 1;

varnock::lib::OpenOptions optionsFrom(const varnock_options* options) {
  varnock::lib::OpenOptions made;
  if (options && options->max_picture_bytes > 0) made.maxPictureBytes = options->max_picture_bytes;
  return made;
}

varnock_file* opened(std::unique_ptr<varnock::lib::DeltaFile> file,
                     const varnock::lib::Error& error, varnock_error* out) {
  if (!file) {
    fill(out, statusOf(error), error.reason);
    return nullptr;
  }
  auto* handle = new (std::nothrow) varnock_file;
  if (!handle) {
    fill(out, static_cast<int>(varnock::Message::outOfMemory) + 1, {});
    return nullptr;
  }
  handle->file = std::move(file);
  fill(out, VARNOCK_OK, {});
  return handle;
}

// Picture `number` where the file holds it: its status, `error` filled.
int viewed(varnock_file* file, int64_t number, varnock::lib::FrameView& view,
           varnock_error* error) {
  try {
    varnock::lib::Error why;
    if (!file->file->view(number, view, why)) return fill(error, statusOf(why), why.reason);
    return fill(error, VARNOCK_OK, {});
  } catch (...) {
    return fill(error, static_cast<int>(varnock::Message::outOfMemory) + 1, {});
  }
}

void copyInfo(const varnock::lib::Info& from, varnock_info* to) {
  to->width = from.width;
  to->height = from.height;
  to->stride = from.stride;
  to->element_bytes = from.elementBytes;
  to->frames = from.frames;
  to->stream_bytes = from.streamBytes;
  to->key_frame_complete = from.keyFrameComplete ? 1 : 0;
  to->key_frame_missing_bytes = from.keyFrameMissingBytes;
  to->complete = from.complete ? 1 : 0;
  to->break_offset = from.breakOffset;
  std::memcpy(to->palette, from.palette.data(), sizeof to->palette);
}

int inspected(bool done, const varnock::lib::Info& info, const varnock::lib::Error& why,
              varnock_info* out, varnock_error* error) {
  if (!done) return fill(error, statusOf(why), why.reason);
  if (out) copyInfo(info, out);
  return fill(error, VARNOCK_OK, {});
}

varnock_rect rectOf(const varnock::lib::FrameView& view) {
  return {view.changed.x, view.changed.y, view.changed.width, view.changed.height};
}

}  // namespace

extern "C" {

const char* varnock_status_name(int status) {
  if (status == VARNOCK_OK) return "";
  if (status < 1 || status > messageCount) return nullptr;
  return varnock::messageName(static_cast<varnock::Message>(status - 1));
}

const char* varnock_status_text(int status) {
  if (status == VARNOCK_OK) return "";
  if (status < 1 || status > messageCount) return nullptr;
  return varnock::messageText(static_cast<varnock::Message>(status - 1));
}

varnock_file* varnock_open_path(const char* path, const varnock_options* options,
                                varnock_error* error) {
  try {
    varnock::lib::Error why;
    auto file =
        varnock::lib::DeltaFile::open(std::string(path ? path : ""), why, optionsFrom(options));
    return opened(std::move(file), why, error);
  } catch (...) {
    fill(error, static_cast<int>(varnock::Message::outOfMemory) + 1, {});
    return nullptr;
  }
}

varnock_file* varnock_open_memory(const void* bytes, size_t size, const varnock_options* options,
                                  varnock_error* error) {
  try {
    varnock::lib::Error why;
    auto file = varnock::lib::DeltaFile::open(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), bytes ? size : 0),
        why, optionsFrom(options));
    return opened(std::move(file), why, error);
  } catch (...) {
    fill(error, static_cast<int>(varnock::Message::outOfMemory) + 1, {});
    return nullptr;
  }
}

void varnock_close(varnock_file* file) { delete file; }

int varnock_inspect_path(const char* path, const varnock_options* options, varnock_info* info,
                         varnock_error* error) {
  try {
    varnock::lib::Info found;
    varnock::lib::Error why;
    const bool done = varnock::lib::DeltaFile::inspect(std::string(path ? path : ""), found, why,
                                                       optionsFrom(options));
    return inspected(done, found, why, info, error);
  } catch (...) {
    return fill(error, static_cast<int>(varnock::Message::outOfMemory) + 1, {});
  }
}

int varnock_inspect_memory(const void* bytes, size_t size, const varnock_options* options,
                           varnock_info* info, varnock_error* error) {
  try {
    varnock::lib::Info found;
    varnock::lib::Error why;
    const bool done = varnock::lib::DeltaFile::inspect(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), bytes ? size : 0),
        found, why, optionsFrom(options));
    return inspected(done, found, why, info, error);
  } catch (...) {
    return fill(error, static_cast<int>(varnock::Message::outOfMemory) + 1, {});
  }
}

void varnock_file_info(const varnock_file* file, varnock_info* info) {
  copyInfo(file->file->info(), info);
}

int32_t varnock_width(const varnock_file* file) { return file->file->info().width; }
int32_t varnock_height(const varnock_file* file) { return file->file->info().height; }
int varnock_element_bytes(const varnock_file* file) { return file->file->info().elementBytes; }
int64_t varnock_pictures(const varnock_file* file) { return file->file->pictures(); }
int varnock_complete(const varnock_file* file) { return file->file->info().complete ? 1 : 0; }
const uint8_t* varnock_palette(const varnock_file* file) {
  return file->file->info().palette.data();
}

int varnock_view_frame(varnock_file* file, int64_t number, const uint8_t** top, ptrdiff_t* row_step,
                       varnock_rect* changed, varnock_error* error) {
  varnock::lib::FrameView view;
  const int status = viewed(file, number, view, error);
  if (status != VARNOCK_OK) return status;
  if (top) *top = view.top;
  if (row_step) *row_step = view.rowStep;
  if (changed) *changed = rectOf(view);
  return VARNOCK_OK;
}

int varnock_read_frame(varnock_file* file, int64_t number, uint8_t* indexes, size_t size,
                       varnock_rect* changed, varnock_error* error) {
  varnock::lib::FrameView view;
  const int status = viewed(file, number, view, error);
  if (status != VARNOCK_OK) return status;
  const auto width = static_cast<size_t>(view.width);
  const auto pictureBytes = width * static_cast<size_t>(view.height);
  if (!indexes || size < pictureBytes)
    return fill(error, static_cast<int>(varnock::Message::noSuchFrame) + 1,
                "the buffer holds " + std::to_string(size) + " bytes of the " +
                    std::to_string(pictureBytes) + " a picture takes");
  for (std::int32_t y = 0; y < view.height; ++y)
    std::memcpy(indexes + y * width, view.row(y), width);
  if (changed) *changed = rectOf(view);
  return VARNOCK_OK;
}

}  // extern "C"
