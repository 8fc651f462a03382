// varnock._varnock: the compiled part of the Python module. It opens delta
// files through libvarnock, hands each picture over as a NumPy array that
// owns its bytes, and reports failures as the message of varnock's table
// (the package's Python code turns them into varnock.Error subclasses).
// A call lets go of the GIL where its work is worth more than handing the
// GIL over: opening, the bulk reads, and frames above a size.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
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

// Pictures whose arrays are gone, kept for the next reads of any file.
class PicturePool {
 public:
  // A picture of `size` bytes given back, or none.
  std::vector<std::uint8_t> take(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (spare_.empty() || spare_.back().size() != size) return {};
    std::vector<std::uint8_t> bytes = std::move(spare_.back());
    spare_.pop_back();
    return bytes;
  }
  // Pictures of one size, the last given: two, or as many as the runs of
  // pictures read at once take, up to 16 MiB. A picture of another size
  // frees the rest (a small picture read into a large one's buffer would
  // keep all of it).
  void give(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!spare_.empty() && spare_.back().size() != bytes.size()) spare_.clear();
    if (spare_.size() < 2 || (spare_.size() < 128 && (spare_.size() + 1) * bytes.size() <= kept))
      spare_.push_back(std::move(bytes));
  }
  static constexpr std::size_t kept = std::size_t{16} << 20;

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> spare_;
};

// One pool for every file, so that a file opened after another reads into
// its pictures: with runs, each file's first run had allocated, faulted in
// and zero-filled all its pictures anew. Never destroyed: arrays may give
// their pictures back until the process ends.
std::shared_ptr<PicturePool> sharedPool() {
  static auto* pool = new std::shared_ptr<PicturePool>(std::make_shared<PicturePool>());
  return *pool;
}

// A picture as an array holds it.
struct HeldPicture {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<PicturePool> pool;
  std::int64_t number = 0;
  lib::Rect changed;
};

// A frame, or a run of frames read at once, of at least this many pixels
// is read without the GIL. Below it handing the GIL over costs the other
// threads more than the read itself: 8 threads reading 16 files frame by
// frame, letting go for every frame, were 12 times slower than one at
// 16x16 and 2 times at 640x480, and level with it when keeping the GIL;
// from 1280x720 letting go paid. Iterating reads runs of up to 4 Mi
// pixels, so 640x480 lets go every 13 frames (2.2 to 2.7 times one
// thread), while runs of 64 tiny frames, let go, were 0.7 times one.
std::atomic<std::int64_t> gilThreshold{std::int64_t{1} << 19};

// Each picture's indexes through the palette: 3 bytes per pixel.
void lookUp(const std::uint8_t* indexes, std::size_t count, const std::uint8_t* palette,
            std::uint8_t* rgb) {
  for (std::size_t i = 0; i < count; ++i, rgb += 3) {
    const std::uint8_t* entry = palette + 3 * static_cast<std::size_t>(indexes[i]);
    rgb[0] = entry[0];
    rgb[1] = entry[1];
    rgb[2] = entry[2];
  }
}

// One open delta file. The mutex keeps two Python threads from stepping
// the same reader at once; distinct files decode in parallel. It is only
// ever waited for without the GIL, since its holder may be waiting for
// the GIL.
class OpenFile {
 public:
  OpenFile(std::unique_ptr<lib::DeltaFile> file, std::string infoJson,
           std::optional<std::string> name, std::vector<std::uint8_t> bytes = {})
      : bytes_(std::move(bytes)),
        file_(std::move(file)),
        infoJson_(std::move(infoJson)),
        name_(std::move(name)) {}

  const lib::Info& info() const { return file_->info(); }
  // Counted when the file was opened.
  std::int64_t pictures() const { return file_->info().frames + 1; }
  const std::string& infoJson() const { return infoJson_; }
  const std::vector<lib::Error>& warnings() const { return file_->warnings(); }

  // Picture `number` as (number, indexes, (x, y, width, height)).
  py::tuple read(const py::handle& given) {
    const std::int64_t number = pictureNumber(given);
    auto held = std::make_unique<HeldPicture>();
    lib::Error error;
    bool read = false;
    {
      std::unique_lock lock = locked();
      auto work = [&] { read = readInto(number, *held, error); };
      if (worthReleasing(number, 1))
        withoutGil(work);
      else
        work();
    }
    if (!read) throw Failure(error, name_);
    return handedOver(std::move(held));
  }

  // Pictures start, start + 1, ... (up to `count`), each as read() gives
  // it, in one call: what iterating reads, so that pictures too small to
  // let go of the GIL for one at a time are decoded without it in runs.
  // It stops before a picture that fails (read() of it says why).
  py::list readRun(const py::handle& startGiven, const py::handle& countGiven) {
    const std::int64_t start = pictureNumber(startGiven);
    const std::int64_t count = intArgument(countGiven, "count");
    if (count < 1 || count > 64) throw py::value_error("count must be from 1 to 64");
    const std::int64_t first = start >= 0 ? start : start + pictures();
    const std::int64_t wanted = std::min(count, pictures() - first);
    std::vector<std::unique_ptr<HeldPicture>> run;
    run.reserve(static_cast<std::size_t>(wanted));
    {
      std::unique_lock lock = locked();
      auto work = [&] {
        lib::Error error;
        for (std::int64_t n = 0; n < wanted; ++n) {
          auto held = std::make_unique<HeldPicture>();
          if (!readInto(first + n, *held, error)) break;
          run.push_back(std::move(held));
        }
      };
      if (worthReleasing(first, wanted))
        withoutGil(work);
      else
        work();
    }
    py::list out;
    for (auto& held : run) out.append(handedOver(std::move(held)));
    return out;
  }

  // Pictures start, start + step, ... (`count` of them) into one new array,
  // (count, height, width) of indexes or (count, height, width, 3) of RGB,
  // all decoded in one call without the GIL.
  py::array readMany(const py::handle& startGiven, const py::handle& stepGiven,
                     const py::handle& countGiven, const py::handle& rgbGiven) {
    const std::int64_t start = intArgument(startGiven, "start");
    const std::int64_t step = intArgument(stepGiven, "step");
    const std::int64_t count = intArgument(countGiven, "count");
    const bool rgb = boolArgument(rgbGiven, "rgb");
    if (count < 0) throw py::value_error("count must not be negative");
    if (step == 0 && count > 1) throw py::value_error("step must not be zero");
    // Every number asked for is checked before anything is allocated.
    std::int64_t first = 0;
    if (count > 0) {
      if (count > pictures() || (count > 1 && (step > pictures() || step < -pictures())))
        throw py::value_error("count and step ask for more pictures than the file holds");
      first = checkedNumber(start);
      if (first < 0) first += pictures();
      const std::int64_t last = first + step * (count - 1);
      if (last < 0) checkedNumber(last - pictures());  // below the first picture
      checkedNumber(last);
    }
    const auto height = static_cast<py::ssize_t>(info().height);
    const auto width = static_cast<py::ssize_t>(info().width);
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count), height, width};
    if (rgb) shape.push_back(3);
    py::array_t<std::uint8_t> out(shape);
    std::uint8_t* data = out.mutable_data();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (rgb ? 3 : 1);
    const std::size_t pictureBytes = rowBytes * static_cast<std::size_t>(height);
    const std::uint8_t* palette = info().palette.data();
    lib::Error error;
    bool read = true;
    {
      std::unique_lock lock = locked();
      withoutGil([&] {
        lib::FrameView view;
        for (std::int64_t n = 0; n < count && read; ++n) {
          read = file_->view(first + n * step, view, error);
          if (!read) break;
          std::uint8_t* picture = data + static_cast<std::size_t>(n) * pictureBytes;
          for (std::int32_t y = 0; y < view.height; ++y) {
            std::uint8_t* row = picture + static_cast<std::size_t>(y) * rowBytes;
            if (rgb)
              lookUp(view.row(y), static_cast<std::size_t>(view.width), palette, row);
            else
              std::memcpy(row, view.row(y), static_cast<std::size_t>(view.width));
          }
          next_ = view.number + 1;
        }
      });
    }
    if (!read) throw Failure(error, name_);
    return out;
  }

 private:
  // The number as given, in the file's range, or the failure that names
  // it as given ("-31 of 30 pictures").
  std::int64_t pictureNumber(const py::handle& given) const {
    return checkedNumber(intArgument(given, "number"));
  }
  std::int64_t checkedNumber(std::int64_t number) const {
    if (number >= pictures() || number < -pictures())
      throw Failure(Message::noSuchFrame,
                    std::to_string(number) + " of " + std::to_string(pictures()) + " pictures",
                    name_);
    return number;
  }

  // Large pictures, or a step other than the next one, which may decode
  // many frames.
  bool worthReleasing(std::int64_t number, std::int64_t count) const {
    const std::int64_t wanted = number >= 0 ? number : number + pictures();
    return wanted != next_ ||
           count * info().width * info().height >= gilThreshold.load(std::memory_order_relaxed);
  }

  // Picture `number` into `held`, in a buffer given back by an array that
  // is gone where there is one (no allocation and no zero-filling for the
  // library to do). Called with the file's mutex held; touches no Python
  // object.
  bool readInto(std::int64_t number, HeldPicture& held, lib::Error& error) {
    lib::Frame frame;
    frame.indexes = pool_->take(static_cast<std::size_t>(info().width) * info().height);
    const bool read = file_->read(number, frame, error);
    held.pool = pool_;
    held.bytes = std::move(frame.indexes);
    held.number = frame.number;
    held.changed = frame.changed;
    if (read) next_ = held.number + 1;
    return read;
  }

  // The picture as (number, indexes, changed): the array owns it, and it
  // goes back to the pool when the array dies.
  py::tuple handedOver(std::unique_ptr<HeldPicture> held) const {
    const auto height = static_cast<py::ssize_t>(info().height);
    const auto width = static_cast<py::ssize_t>(info().width);
    std::uint8_t* data = held->bytes.data();
    const std::int64_t got = held->number;
    const lib::Rect r = held->changed;
    py::capsule owner(held.release(), [](void* p) {
      std::unique_ptr<HeldPicture> picture(static_cast<HeldPicture*>(p));
      picture->pool->give(std::move(picture->bytes));
    });
    py::array_t<std::uint8_t> indexes({height, width}, {width, py::ssize_t{1}}, data, owner);
    return py::make_tuple(got, indexes, py::make_tuple(r.x, r.y, r.width, r.height));
  }

  std::unique_lock<std::mutex> locked() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) withoutGil([&] { lock.lock(); });
    return lock;
  }

  std::vector<std::uint8_t> bytes_;  // what a file opened from bytes reads, its own copy
  std::unique_ptr<lib::DeltaFile> file_;
  std::string infoJson_;
  std::optional<std::string> name_;  // for messages: the path, or the file object's name
  std::mutex mutex_;
  std::int64_t next_ = 0;  // the picture after the last one read
  std::shared_ptr<PicturePool> pool_ = sharedPool();
};

std::unique_ptr<OpenFile> opened(std::unique_ptr<lib::DeltaFile> file, const lib::Error& error,
                                 std::string json, const std::optional<std::string>& name,
                                 std::vector<std::uint8_t> bytes = {}) {
  if (!file) throw Failure(error, name);
  return std::make_unique<OpenFile>(std::move(file), std::move(json), name, std::move(bytes));
}

// Opened and counted, as the module's users have always had it: a file
// that does not count gives that failure.
std::unique_ptr<lib::DeltaFile> openedAndCounted(std::unique_ptr<lib::DeltaFile> file,
                                                 lib::Error& error) {
  std::int64_t pictures = 0;
  if (file && !file->countPictures(pictures, error)) file.reset();
  return file;
}

lib::OpenOptions optionsFor(const py::handle& maxPictureGiven, const py::handle& salvageGiven) {
  const std::int64_t maxPictureMiB = intArgument(maxPictureGiven, "max_picture_mib");
  if (maxPictureMiB < 0 || maxPictureMiB > (std::int64_t{1} << 40))
    throw py::value_error("max_picture_mib must be between 0 and 2**40, not " +
                          std::to_string(maxPictureMiB));
  return {.maxPictureBytes = maxPictureMiB << 20, .salvage = boolArgument(salvageGiven, "salvage")};
}

std::unique_ptr<OpenFile> openPath(const py::handle& pathGiven, const py::handle& maxPictureMiB,
                                   const py::handle& salvage) {
  const std::string path = pathArgument(pathGiven, "path");
  const lib::OpenOptions options = optionsFor(maxPictureMiB, salvage);
  // Messages name the path as Python gave it.
  const std::string name =
      PyUnicode_Check(pathGiven.ptr())
          ? textArgument(pathGiven, "path")
          : py::str(py::module_::import("os").attr("fsdecode")(pathGiven)).cast<std::string>();
  lib::Error error;
  std::unique_ptr<lib::DeltaFile> file;
  std::string json;
  withoutGil([&] {
    file = openedAndCounted(lib::DeltaFile::open(path, error, options), error);
    if (file)
      json = describeAsJson(
          file->info(), [&] { return std::fopen(path.c_str(), "rb"); }, options.maxPictureBytes,
          name);
  });
  return opened(std::move(file), error, std::move(json), name);
}

std::unique_ptr<OpenFile> openBytes(const py::handle& source, const py::handle& maxPictureMiB,
                                    const py::handle& salvage, const py::handle& nameGiven) {
  const lib::OpenOptions options = optionsFor(maxPictureMiB, salvage);
  const std::optional<std::string> name = optionalText(nameGiven, "name");
  if (!PyObject_CheckBuffer(source.ptr())) wrongType("source", "a bytes-like object", source);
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
  withoutGil([&] {
    file =
        openedAndCounted(lib::DeltaFile::open(bytes.data(), bytes.size(), error, options), error);
    if (file)
      json = describeAsJson(
          file->info(),
          [&] { return fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"); },
          options.maxPictureBytes, std::nullopt);
  });
  return opened(std::move(file), error, std::move(json), name, std::move(bytes));
}

// An array of indexes through a 256 x 3 palette: the same shape and 3.
py::array rgbOf(const py::handle& indexesGiven, const py::handle& paletteGiven) {
  const auto indexes = bytesArray(indexesGiven, "indexes");
  const auto palette = bytesArray(paletteGiven, "palette");
  if (palette.ndim() != 2 || palette.shape(0) != 256 || palette.shape(1) != 3)
    throw py::value_error("palette must be 256 x 3, not " +
                          py::str(paletteGiven.attr("shape")).cast<std::string>());
  std::vector<py::ssize_t> shape(indexes.shape(), indexes.shape() + indexes.ndim());
  shape.push_back(3);
  py::array_t<std::uint8_t> rgb(shape);
  const auto count = static_cast<std::size_t>(indexes.size());
  const std::uint8_t* from = indexes.data();
  const std::uint8_t* entries = palette.data();
  std::uint8_t* to = rgb.mutable_data();
  if (static_cast<std::int64_t>(count) >= gilThreshold.load(std::memory_order_relaxed))
    withoutGil([&] { lookUp(from, count, entries, to); });
  else
    lookUp(from, count, entries, to);
  return rgb;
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
      .def("read", &OpenFile::read, py::arg("number"))
      .def("read_run", &OpenFile::readRun, py::arg("start"), py::arg("count"))
      .def("read_many", &OpenFile::readMany, py::arg("start"), py::arg("step"), py::arg("count"),
           py::arg("rgb"));

  m.def("open_path", &openPath, py::arg("path"), py::arg("max_picture_mib"),
        py::arg("salvage") = false);
  m.def("open_bytes", &openBytes, py::arg("source"), py::arg("max_picture_mib"),
        py::arg("salvage") = false, py::arg("name") = py::none());
  m.def("rgb", &rgbOf, py::arg("indexes"), py::arg("palette"));
  m.def(
      "gil_threshold", [] { return gilThreshold.load(); },
      "Pixels from which a frame's read lets go of the GIL.");
  m.def(
      "set_gil_threshold",
      [](const py::handle& pixels) { gilThreshold.store(intArgument(pixels, "pixels")); },
      py::arg("pixels"));
  defineWriters(m);
  defineConversions(m);
}
