// Writing delta files from NumPy arrays: the encoder of varnock-cli encode,
// fed with pictures in memory instead of BMP files.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "format/delta_encoder.h"
#include "python/src/module_parts.h"
#include "resio/replacing_file.h"

namespace py = pybind11;

namespace varnock::python {
namespace {

// Builds one delta file: the key frame, then each frame's runs from the one
// before. Only the previous frame and the stream are held.
class Encoder {
 public:
  // Every argument is checked here, whoever calls: the palette's shape sets
  // how much of it is read.
  Encoder(const py::handle& pathGiven, const py::handle& widthGiven, const py::handle& heightGiven,
          const py::handle& paletteGiven, const py::handle& elementBytesGiven)
      : path_(pathArgument(pathGiven, "path")) {
    const std::int64_t width = intArgument(widthGiven, "width");
    const std::int64_t height = intArgument(heightGiven, "height");
    const std::int64_t elementBytes = intArgument(elementBytesGiven, "element_bytes");
    const auto palette = bytesArray(paletteGiven, "palette");
    if (elementBytes != 1 && elementBytes != 2 && elementBytes != 4)
      throw py::value_error("element_bytes must be 1, 2 or 4, not " + std::to_string(elementBytes));
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF)
      throw py::value_error("frames must be 1 to 32767 pixels wide and high, not " +
                            std::to_string(width) + " x " + std::to_string(height));
    if (palette.ndim() != 2 || palette.shape(1) != 3 || palette.shape(0) < 1 ||
        palette.shape(0) > 256)
      throw py::value_error("the palette must be an n x 3 array of RGB entries, n up to 256");
    width_ = static_cast<std::int32_t>(width);
    height_ = static_cast<std::int32_t>(height);
    elementBytes_ = static_cast<int>(elementBytes);
    // BMP rows are padded to four bytes.
    stride_ = (width + 3) / 4 * 4;
    areaBytes_ = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height);
    const auto rgb = palette.unchecked<2>();
    bgra_.assign(256 * 4, 0);
    for (py::ssize_t i = 0; i < rgb.shape(0); ++i)
      for (int c = 0; c < 3; ++c) bgra_[i * 4 + 2 - c] = rgb(i, c);
    std::string error;
    if (!output_.open(path_, error)) throw EncodeFailure(error);
  }

  // Frame `pixels` (height x width, top row first) into the file.
  void add(const py::handle& pixelsGiven) {
    const auto pixels = bytesArray(pixelsGiven, "pixels");
    if (finished_) throw py::value_error("the delta file is already written");
    if (pixels.ndim() != 2 || pixels.shape(0) != height_ || pixels.shape(1) != width_)
      throw py::value_error("every frame must be " + std::to_string(height_) + " x " +
                            std::to_string(width_) + " (height x width), as the first");
    const std::uint8_t* rows = pixels.data();
    withoutGil([&] { addRows(rows); });
  }

  // Writes the file under a temporary name and renames it over `path`:
  // (frames after the key frame, stream bytes).
  py::tuple finish() {
    if (frames_ < 0) throw py::value_error("no key frame given");
    if (finished_) throw py::value_error("the delta file is already written");
    finished_ = true;
    std::string error;
    const bool written = withoutGil([&] {
      const int elementWidth = elementBytes_ == 1 ? 0 : elementBytes_ == 2 ? 1 : 2;
      errno = 0;
      if (!writeDeltaFile(output_.stream(), key_, stream_, elementWidth)) {
        error = "cannot write " + path_;
        if (errno != 0) error += std::string(": ") + std::strerror(errno);
        output_.abandon();
        return false;
      }
      return output_.commit(error);
    });
    if (!written) throw EncodeFailure(error);
    return py::make_tuple(frames_, stream_.size());
  }

 private:
  void addRows(const std::uint8_t* rows) {
    try {
      std::vector<std::uint8_t> area(areaBytes_, 0);
      // Stored bottom row first.
      for (std::int32_t y = 0; y < height_; ++y)
        std::memcpy(area.data() + static_cast<std::size_t>(height_ - 1 - y) * stride_,
                    rows + static_cast<std::size_t>(y) * width_, static_cast<std::size_t>(width_));
      if (frames_ < 0) {
        key_ = makeBmpImage(width_, height_, bgra_, area);
      } else {
        appendFrameRuns(stream_, previous_, area, elementBytes_);
        if (deltaFormSize(key_.size(), stream_.size()) >
            static_cast<std::uint64_t>(maxDeltaFormSize))
          throw EncodeFailure("the delta file would pass the format's 2 GiB");
      }
      previous_ = std::move(area);
      ++frames_;
    } catch (const std::bad_alloc&) {
      throw EncodeFailure(std::string(messageText(Message::outOfMemory)) + ": " + path_);
    }
  }

  std::string path_;
  std::int32_t width_ = 0, height_ = 0, stride_ = 0;
  int elementBytes_ = 0;
  bool finished_ = false;
  std::size_t areaBytes_ = 0;
  std::vector<std::uint8_t> bgra_;
  ReplacingFile output_;
  std::vector<std::uint8_t> key_, previous_, stream_;
  std::int64_t frames_ = -1;  // after the key frame; -1 before it
};

}  // namespace

void defineWriters(py::module_& m) {
  // Kept for the process's life: the translator may run until its end.
  static auto* encodeError =
      new py::object(py::module_::import("varnock._errors").attr("EncodeError"));
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const EncodeFailure& failure) {
      PyErr_SetString(encodeError->ptr(), failure.what());
    }
  });
  py::class_<Encoder>(m, "Encoder")
      .def(py::init<const py::handle&, const py::handle&, const py::handle&, const py::handle&,
                    const py::handle&>(),
           py::arg("path"), py::arg("width"), py::arg("height"), py::arg("palette"),
           py::arg("element_bytes"))
      .def("add", &Encoder::add, py::arg("pixels"))
      .def("finish", &Encoder::finish);
}

}  // namespace varnock::python
