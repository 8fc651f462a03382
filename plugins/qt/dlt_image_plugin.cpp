#include "plugins/qt/dlt_image_plugin.h"

#include <QImage>
#include <QImageReader>
#include <QVariant>
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "plugins/common/desktop_reading.h"

namespace varnock::plugins {

// Read through the library's callbacks as it needs the bytes, never all at
// once: the header and the key frame for the size and the first picture,
// one frame's data after that. A device that can seek is read where the
// library asks; a sequential one in order (the library then holds what it
// read of the delta data, to go back).
struct DltImageHandler::Source {
  QIODevice* device;
  qint64 start;         // where the file begins on the device
  std::int64_t at = 0;  // the library's next byte, from `start`

  static std::int64_t read(void* user, void* buffer, std::size_t count) {
    auto& source = *static_cast<Source*>(user);
    QIODevice& device = *source.device;
    // The host may have moved the device between two reads.
    if (!device.isSequential() && device.pos() != source.start + source.at &&
        !device.seek(source.start + source.at))
      return -1;
    const auto asked = static_cast<qint64>(
        std::min<std::size_t>(count, static_cast<std::size_t>(std::numeric_limits<qint64>::max())));
    const qint64 got = device.read(static_cast<char*>(buffer), asked);
    if (got > 0) source.at += got;
    return got;
  }
  static int seek(void* user, std::int64_t offset) {
    auto& source = *static_cast<Source*>(user);
    if (!source.device->seek(source.start + offset)) return -1;
    source.at = offset;
    return 0;
  }
  static std::int64_t size(void* user) {
    const auto& source = *static_cast<Source*>(user);
    const qint64 size = source.device->size();
    return size >= source.start ? size - source.start : -1;
  }
  varnock_source c() {
    varnock_source s{};
    s.struct_size = sizeof s;
    s.user = this;
    s.read = read;
    if (!device->isSequential()) {
      s.seek = seek;
      s.size = size;
    }
    return s;
  }
};

namespace {

void warn(const std::string& what) { qWarning("QImageIOHandler: dlt: %s", what.c_str()); }
void warn(const varnock_error& error) { warn(lib::Error::from(error).describe()); }

// Qt's allocation limit in bytes (QImageReader::setAllocationLimit), 0 for none.
std::int64_t qtLimit() {
  const int mib = QImageReader::allocationLimit();
  return mib > 0 ? std::int64_t{mib} << 20 : 0;
}

// As Qt measures a picture against its allocation limit: four bytes a
// pixel whatever the format, since that is what a program converts it to
// in the end. A warning and false when it is beyond it.
bool withinQtLimit(std::int32_t width, std::int32_t height) {
  const std::int64_t limit = qtLimit();
  const std::int64_t bytes = std::int64_t{width} * 4 * height;
  if (limit == 0 || bytes <= limit) return true;
  warn(sizeText(width, height) + ", " + std::to_string(bytes) +
       " bytes at four a pixel: beyond Qt's allocation limit of " + std::to_string(limit >> 20) +
       " MiB (QImageReader::setAllocationLimit)");
  return false;
}

}  // namespace

void DltImageHandler::Closer::operator()(varnock_file* file) const { varnock_close(file); }

DltImageHandler::DltImageHandler() = default;
DltImageHandler::~DltImageHandler() = default;

bool DltImageHandler::canRead(QIODevice* device) {
  if (!device) return false;
  const QByteArray head = device->peek(magicBytes);
  return hasDeltaMagic(head.constData(), static_cast<std::size_t>(head.size()));
}

bool DltImageHandler::load() const {
  if (tried_) return file_ != nullptr;
  tried_ = true;
  QIODevice* in = device();
  if (!in || !canRead(in)) return false;
  source_ = std::make_unique<Source>(Source{in, in->pos()});
  // Qt's own limit on a picture's memory is the picture limit, 0 being
  // none; a key frame cut short may also declare no more than 16 times its
  // file.
  const std::int64_t limit = qtLimit();
  varnock_options options = readingOptions(limit > 0 ? limit : maxFileBytes).c();
  varnock_error error;
  if (limit > 0 && !in->isSequential()) {
    // The size against Qt's limit first, the rows stepped over: a picture
    // Qt would refuse costs nothing to refuse.
    varnock_options sizeOnly = options;
    sizeOnly.inspect_only = 1;
    const varnock_source source = source_->c();
    const std::unique_ptr<varnock_file, Closer> header(
        varnock_open_source(&source, &sizeOnly, &error));
    if (!header) {
      warn(error);
      return false;
    }
    if (!withinQtLimit(varnock_width(header.get()), varnock_height(header.get()))) return false;
    if (!in->seek(source_->start)) {
      warn("the device cannot go back to the file's start");
      return false;
    }
    source_->at = 0;
  }
  const varnock_source source = source_->c();
  file_.reset(varnock_open_source(&source, &options, &error));
  if (!file_) {
    warn(error);
    return false;
  }
  // A sequential device cannot go back: its key frame is measured once read.
  if (!withinQtLimit(varnock_width(file_.get()), varnock_height(file_.get()))) {
    file_.reset();
    return false;
  }
  return true;
}

bool DltImageHandler::exists(int number) const {
  if (!load() || number < 0) return false;
  if (count_) return number < *count_;
  if (number <= known_) return true;
  varnock_error error;
  if (varnock_view_frame(file_.get(), number, nullptr, nullptr, nullptr, &error) == VARNOCK_OK) {
    known_ = number;
    return true;
  }
  missing(number, error);
  return false;
}

void DltImageHandler::missing(int number, const varnock_error& error) const {
  if (error.status != VARNOCK_NO_SUCH_FRAME) warn(error);
  // The one before it is the last: what stops the reading there (the data
  // ending, more chunks than the library walks, ...) stops every later
  // picture, and counting would stop there too. A failed allocation may
  // pass.
  if (number == known_ + 1 && error.status != VARNOCK_OUT_OF_MEMORY) count_ = number;
}

bool DltImageHandler::canRead() const {
  if (!tried_) {
    if (!canRead(device())) return false;
    setFormat("dlt");
    return true;
  }
  return exists(next_);
}

bool DltImageHandler::read(QImage* image) {
  if (!load()) return false;
  const std::int32_t width = varnock_width(file_.get()), height = varnock_height(file_.get());
  if (!hasPixels(width, height)) {
    warn(sizeText(width, height));
    return false;
  }
  if (count_ && next_ >= *count_) return false;
  // The picture's memory first (Qt checks its limit again), then its frame.
  QImage picture;
  if (!allocateImage(QSize(width, height), QImage::Format_Indexed8, &picture)) return false;
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t rowStep = 0;
  varnock_error error;
  if (varnock_view_frame(file_.get(), next_, &top, &rowStep, nullptr, &error) != VARNOCK_OK) {
    missing(next_, error);
    return false;
  }
  known_ = std::max(known_, next_);
  const std::uint8_t* palette = varnock_palette(file_.get());
  QList<QRgb> colours(256);
  for (int i = 0; i < 256; ++i)
    colours[i] = qRgb(palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
  picture.setColorTable(colours);
  for (int y = 0; y < height; ++y)
    std::memcpy(picture.scanLine(y), top + y * rowStep, static_cast<std::size_t>(width));
  *image = std::move(picture);
  current_ = next_++;
  return true;
}

bool DltImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == Animation || option == ImageFormat;
}

QVariant DltImageHandler::option(ImageOption option) const {
  switch (option) {
    case Size:
      // From the key frame's header, before any picture is made.
      if (load()) return QSize(varnock_width(file_.get()), varnock_height(file_.get()));
      return {};
    case Animation:
      return true;
    case ImageFormat:
      return QImage::Format_Indexed8;
    default:
      return {};
  }
}

int DltImageHandler::imageCount() const {
  if (!load()) return 0;
  if (!count_) {
    std::int64_t pictures = 0;
    varnock_error error;
    // What stops the count (a file of more chunks than the limit, a read
    // that fails) leaves the pictures before it, which play.
    if (varnock_count_pictures(file_.get(), &pictures, &error) != VARNOCK_OK) warn(error);
    count_ = static_cast<int>(std::clamp<std::int64_t>(pictures, 1, INT_MAX));
  }
  return *count_;
}

int DltImageHandler::currentImageNumber() const { return current_; }

bool DltImageHandler::jumpToImage(int imageNumber) {
  if (!exists(imageNumber)) return false;
  next_ = current_ = imageNumber;
  return true;
}

// Skips the picture read() would give next.
bool DltImageHandler::jumpToNextImage() {
  if (!exists(next_ + 1)) {
    next_ = count_ ? *count_ : next_ + 1;
    return false;
  }
  current_ = ++next_;
  return true;
}

int DltImageHandler::loopCount() const { return -1; }

int DltImageHandler::nextImageDelay() const { return frameDelayMs; }

QImageIOPlugin::Capabilities DltImagePlugin::capabilities(QIODevice* device,
                                                          const QByteArray& format) const {
  if (format == "dlt") return CanRead;
  if (!format.isEmpty() || !device || !device->isReadable()) return {};
  return DltImageHandler::canRead(device) ? CanRead : Capabilities{};
}

QImageIOHandler* DltImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new DltImageHandler;
  handler->setDevice(device);
  handler->setFormat(format.isEmpty() ? QByteArray("dlt") : format);
  return handler;
}

}  // namespace varnock::plugins
