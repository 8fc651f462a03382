// varnock._varnock: the compiled part of the Python module. It opens delta
// files through libvarnock, hands each picture over as a NumPy array that
// owns its bytes, and reports failures as the message of varnock's table
// (the package's Python code turns them into varnock.Error subclasses).
// Every call that reads or decodes runs without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    : Failure(
          lib::Error{static_cast<int>(message), messageName(message), messageText(message), reason},
          std::move(file)) {}

namespace {

// What varnock-cli info --json prints for the same file: the loader walked
// again without pixels, so that the one JSON writer answers.
std::string describeAsJson(std::FILE* file, std::int64_t maxPictureBytes,
                           const std::optional<std::string>& name) {
  if (!file) return {};
  DeltaFileInfo info;
  const bool loaded =
      inspectDeltaStream(file, info, maxPictureBytes, [](Message, const std::string&) {});
  std::fclose(file);
  return loaded ? infoJson(info, name) : std::string();
}

// One open delta file. The mutex keeps two Python threads from stepping
// the same reader at once; distinct files decode in parallel.
class OpenFile {
 public:
  OpenFile(std::unique_ptr<lib::DeltaFile> file, std::string infoJson)
      : file_(std::move(file)), infoJson_(std::move(infoJson)) {}

  const lib::Info& info() const { return file_->info(); }
  std::int64_t pictures() const { return file_->pictures(); }
  const std::string& infoJson() const { return infoJson_; }
  const std::vector<lib::Error>& warnings() const { return file_->warnings(); }

  // Picture `number` as (number, indexes, (x, y, width, height)).
  py::tuple read(std::int64_t number) {
    auto frame = std::make_unique<lib::Frame>();
    lib::Error error;
    bool read = false;
    {
      py::gil_scoped_release released;
      std::lock_guard lock(mutex_);
      read = file_->read(number, *frame, error);
    }
    if (!read) throw Failure(error);
    const auto height = static_cast<py::ssize_t>(info().height);
    const auto width = static_cast<py::ssize_t>(info().width);
    // The array takes the frame's bytes over: no copy, freed with the array.
    auto* bytes = new std::vector<std::uint8_t>(std::move(frame->indexes));
    py::capsule owner(bytes, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    py::array_t<std::uint8_t> indexes({height, width}, {width, py::ssize_t{1}}, bytes->data(),
                                      owner);
    const lib::Rect& r = frame->changed;
    return py::make_tuple(frame->number, indexes, py::make_tuple(r.x, r.y, r.width, r.height));
  }

 private:
  std::unique_ptr<lib::DeltaFile> file_;
  std::string infoJson_;
  std::mutex mutex_;
};

std::unique_ptr<OpenFile> opened(std::unique_ptr<lib::DeltaFile> file, const lib::Error& error,
                                 std::string json, const std::optional<std::string>& name) {
  if (!file) throw Failure(error, name);
  return std::make_unique<OpenFile>(std::move(file), std::move(json));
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
    file = lib::DeltaFile::open(path, error, options);
    if (file) json = describeAsJson(std::fopen(path.c_str(), "rb"), options.maxPictureBytes, path);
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
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(view.buf),
                                            static_cast<std::size_t>(view.len));
  lib::Error error;
  std::unique_ptr<lib::DeltaFile> file;
  std::string json;
  {
    py::gil_scoped_release released;
    file = lib::DeltaFile::open(bytes, error, options);
    if (file)
      json = describeAsJson(fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"),
                            options.maxPictureBytes, std::nullopt);
  }
  return opened(std::move(file), error, std::move(json), std::nullopt);
}

py::tuple errorTuple(const lib::Error& error) {
  return py::make_tuple(error.message, error.reason);
}

}  // namespace
}  // namespace varnock::python

PYBIND11_MODULE(_varnock, m) {
  using namespace varnock;
  using namespace varnock::python;
  m.doc() = "The compiled part of varnock: use the varnock package instead.";

  // Every message of the table, in its order: (name, text).
  py::list messages;
  for (int i = 0; i <= static_cast<int>(Message::readOnlyFileRefused); ++i) {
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
          failure.error.message, failure.error.reason,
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
