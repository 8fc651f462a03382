// varnock._varnock: the compiled part of the Python module. It opens delta
// files through libvarnock, hands each picture over as a NumPy array that
// owns its bytes, and reports failures as the message of varnock's table
// (the package's Python code turns them into varnock.Error subclasses).
// Every call that reads or decodes runs without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/delta_header.h"
#include "format/delta_info.h"
#include "format/info_json.h"
#include "python/src/module_parts.h"
#include "ui/messages.h"
#include "varnock/delta_file.h"

namespace py = pybind11;

namespace varnock::python {

Failure::Failure(const lib::Error& error, std::optional<std::string> file)
    : std::runtime_error(error.describe()), error(error), file(std::move(file)) {}

Failure::Failure(Message message, const std::string& reason, std::optional<std::string> file)
    : Failure(lib::Error{-1, messageName(message), messageText(message), reason}, std::move(file)) {
}

int messageNumberOf(const lib::Error& error) {
  for (int i = 0; i <= static_cast<int>(lastMessage); ++i)
    if (error.name == messageName(static_cast<Message>(i))) return i;
  return -1;
}

namespace {

// What varnock-cli info --json prints for the same file, from what the
// library found when loading it: the one JSON writer answers. The header's
// element width is the library's element bytes read back, unless it has no
// decoder: then the file is walked again without pixels for it.
std::string describeAsJson(const lib::Info& loaded, const std::function<std::FILE*()>& reopen,
                           std::int64_t maxPictureBytes, const std::optional<std::string>& name) {
  DeltaFileInfo info;
  if (loaded.elementBytes == 0) {
    std::FILE* file = reopen();
    if (!file) return {};
    const bool walked =
        inspectDeltaStream(file, info, maxPictureBytes, [](Message, const std::string&) {});
    std::fclose(file);
    return walked ? infoJson(info, name) : std::string();
  }
  info.width = loaded.width;
  info.height = loaded.height;
  info.stride = loaded.stride;
  info.bitCount = 8;  // the only depth that loads
  info.elementBytes = loaded.elementBytes;
  for (std::int32_t width = 0; width <= 2; ++width)
    if (elementBytesFor(width) == loaded.elementBytes) info.elementWidth = width;
  info.frames = loaded.frames;
  info.streamBytes = loaded.streamBytes;
  info.keyFrameComplete = loaded.keyFrameComplete;
  info.keyFrameMissingBytes = loaded.keyFrameMissingBytes;
  info.complete = loaded.complete;
  info.breakOffset = loaded.breakOffset;
  info.chunks.reserve(loaded.chunks.size());
  for (const lib::Chunk& chunk : loaded.chunks) {
    ChunkRecord record{{}, chunk.offset, static_cast<std::int32_t>(chunk.size)};
    std::memcpy(record.id.data(), chunk.id.data(), std::min<std::size_t>(4, chunk.id.size()));
    info.chunks.push_back(record);
  }
  return infoJson(info, name);
}

// Pictures whose arrays are gone, kept for the next reads of the same file.
class PicturePool {
 public:
  std::vector<std::uint8_t> take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<std::uint8_t> bytes = std::move(spare_.back());
    spare_.pop_back();
    return bytes;
  }
  void give(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (spare_.size() < 2) spare_.push_back(std::move(bytes));
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> spare_;
};

// A picture as an array holds it.
struct HeldPicture {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<PicturePool> pool;
  std::int64_t number = 0;
  lib::Rect changed;
};

// One open delta file. The mutex keeps two Python threads from stepping
// the same reader at once; distinct files decode in parallel.
class OpenFile {
 public:
  OpenFile(std::unique_ptr<lib::DeltaFile> file, std::string infoJson,
           std::vector<std::uint8_t> bytes = {})
      : bytes_(std::move(bytes)), file_(std::move(file)), infoJson_(std::move(infoJson)) {}

  const lib::Info& info() const { return file_->info(); }
  // Counted when the file was opened.
  std::int64_t pictures() const { return file_->info().frames + 1; }
  const std::string& infoJson() const { return infoJson_; }
  const std::vector<lib::Error>& warnings() const { return file_->warnings(); }

  // Picture `number` as (number, indexes, (x, y, width, height)).
  py::tuple read(std::int64_t number) {
    auto held = std::make_unique<HeldPicture>();
    held->pool = pool_;
    lib::Error error;
    bool read = false;
    {
      py::gil_scoped_release released;
      lib::Frame frame;
      // A picture given back by an array that is gone: no allocation and
      // no zero-filling for the library to do.
      frame.indexes = pool_->take();
      std::lock_guard lock(mutex_);
      read = file_->read(number, frame, error);
      held->bytes = std::move(frame.indexes);
      held->number = frame.number;
      held->changed = frame.changed;
    }
    if (!read) throw Failure(error);
    const auto height = static_cast<py::ssize_t>(info().height);
    const auto width = static_cast<py::ssize_t>(info().width);
    std::uint8_t* data = held->bytes.data();
    const std::int64_t got = held->number;
    const lib::Rect r = held->changed;
    // The array owns the picture, which goes back to the pool when it dies.
    py::capsule owner(held.release(), [](void* p) {
      std::unique_ptr<HeldPicture> picture(static_cast<HeldPicture*>(p));
      picture->pool->give(std::move(picture->bytes));
    });
    py::array_t<std::uint8_t> indexes({height, width}, {width, py::ssize_t{1}}, data, owner);
    return py::make_tuple(got, indexes, py::make_tuple(r.x, r.y, r.width, r.height));
  }

 private:
  std::vector<std::uint8_t> bytes_;  // what a file opened from bytes reads, its own copy
  std::unique_ptr<lib::DeltaFile> file_;
  std::string infoJson_;
  std::mutex mutex_;
  std::shared_ptr<PicturePool> pool_ = std::make_shared<PicturePool>();
};

std::unique_ptr<OpenFile> opened(std::unique_ptr<lib::DeltaFile> file, const lib::Error& error,
                                 std::string json, const std::optional<std::string>& name,
                                 std::vector<std::uint8_t> bytes = {}) {
  if (!file) throw Failure(error, name);
  return std::make_unique<OpenFile>(std::move(file), std::move(json), std::move(bytes));
}

// Opened and counted, as the module's users have always had it: a file
// that does not count gives that failure.
std::unique_ptr<lib::DeltaFile> openedAndCounted(std::unique_ptr<lib::DeltaFile> file,
                                                 lib::Error& error) {
  std::int64_t pictures = 0;
  if (file && !file->countPictures(pictures, error)) file.reset();
  return file;
}

lib::OpenOptions optionsFor(std::int64_t maxPictureMiB) {
  if (maxPictureMiB < 0 || maxPictureMiB > (std::int64_t{1} << 40))
    throw py::value_error("max_picture_mib must be between 0 and 2**40");
  return {.maxPictureBytes = maxPictureMiB << 20};
}

std::unique_ptr<OpenFile> openPath(const std::string& path, std::int64_t maxPictureMiB) {
  const lib::OpenOptions options = optionsFor(maxPictureMiB);
  lib::Error error;
  std::unique_ptr<lib::DeltaFile> file;
  std::string json;
  {
    py::gil_scoped_release released;
    file = openedAndCounted(lib::DeltaFile::open(path, error, options), error);
    if (file)
      json = describeAsJson(
          file->info(), [&] { return std::fopen(path.c_str(), "rb"); }, options.maxPictureBytes,
          path);
  }
  return opened(std::move(file), error, std::move(json), path);
}

std::unique_ptr<OpenFile> openBytes(const py::buffer& source, std::int64_t maxPictureMiB) {
  const lib::OpenOptions options = optionsFor(maxPictureMiB);
  // A C-contiguous view of bytes; the buffer stays alive and unchanged
  // while it is read, since the caller's object is held.
  Py_buffer view;
  if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0)
    throw py::error_already_set();
  std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
  // The library reads the bytes where they are, for as long as the file is
  // open: its own copy, which nothing in Python can change meanwhile.
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(view.buf),
                                  static_cast<const std::uint8_t*>(view.buf) + view.len);
  lib::Error error;
  std::unique_ptr<lib::DeltaFile> file;
  std::string json;
  {
    py::gil_scoped_release released;
    file =
        openedAndCounted(lib::DeltaFile::open(bytes.data(), bytes.size(), error, options), error);
    if (file)
      json = describeAsJson(
          file->info(),
          [&] { return fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"); },
          options.maxPictureBytes, std::nullopt);
  }
  return opened(std::move(file), error, std::move(json), std::nullopt, std::move(bytes));
}

py::tuple errorTuple(const lib::Error& error) {
  return py::make_tuple(messageNumberOf(error), error.reason);
}

}  // namespace
}  // namespace varnock::python

PYBIND11_MODULE(_varnock, m) {
  using namespace varnock;
  using namespace varnock::python;
  m.doc() = "The compiled part of varnock: use the varnock package instead.";

  // Every message of the table, in its order: (name, text).
  py::list messages;
  for (int i = 0; i <= static_cast<int>(lastMessage); ++i) {
    const auto message = static_cast<Message>(i);
    messages.append(py::make_tuple(messageName(message), messageText(message)));
  }
  m.attr("messages") = messages;

  // A Failure becomes the package's Error subclass for its message.
  // Kept for the process's life: the translator may run until its end.
  static auto* makeError =
      new py::object(py::module_::import("varnock._errors").attr("_from_library"));
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const Failure& failure) {
      py::object error = (*makeError)(
          messageNumberOf(failure.error), failure.error.reason,
          failure.file ? py::cast(*failure.file) : py::none(), failure.error.text,
          failure.picturesWritten >= 0 ? py::cast(failure.picturesWritten) : py::none());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    }
  });

  py::class_<OpenFile>(m, "OpenFile")
      .def_property_readonly("width", [](const OpenFile& f) { return f.info().width; })
      .def_property_readonly("height", [](const OpenFile& f) { return f.info().height; })
      .def_property_readonly("element_bytes",
                             [](const OpenFile& f) { return f.info().elementBytes; })
      .def_property_readonly("complete", [](const OpenFile& f) { return f.info().complete; })
      .def_property_readonly("pictures", &OpenFile::pictures)
      .def_property_readonly("info_json", &OpenFile::infoJson)
      .def_property_readonly("palette",
                             [](const OpenFile& f) {
                               py::array_t<std::uint8_t> palette({256, 3});
                               std::memcpy(palette.mutable_data(), f.info().palette.data(),
                                           f.info().palette.size());
                               return palette;
                             })
      .def_property_readonly("warnings",
                             [](const OpenFile& f) {
                               py::list said;
                               for (const lib::Error& e : f.warnings()) said.append(errorTuple(e));
                               return said;
                             })
      .def("read", &OpenFile::read, py::arg("number"));

  m.def("open_path", &openPath, py::arg("path"), py::arg("max_picture_mib"));
  m.def("open_bytes", &openBytes, py::arg("source"), py::arg("max_picture_mib"));
  defineWriters(m);
  defineConversions(m);
}
