#include "plugins/qt/dlt_image_plugin.h"

#include <QImage>
#include <QImageReader>
#include <QVariant>
#include <algorithm>
#include <climits>
#include <cstring>

#include "plugins/common/desktop_reading.h"

namespace varnock::plugins {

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
  // Nothing after the container's declared end is read, never more than
  // the format holds, and the buffer grows only with what arrives: a
  // header declaring 2 GiB in a file of 20 bytes costs 20 bytes.
  const QByteArray head = in->peek(magicBytes);
  const qint64 declared = std::min(declaredFileBytes(head.constData(), magicBytes), maxFileBytes);
  QByteArray bytes;
  while (bytes.size() < declared) {
    const QByteArray piece = in->read(std::min<qint64>(declared - bytes.size(), qint64{1} << 20));
    if (piece.isEmpty()) break;
    bytes += piece;
  }
  lib::OpenOptions options;
  // Qt's own limit on a picture's memory (QImageReader::setAllocationLimit)
  // is the picture limit, 0 being none; a key frame cut short may declare
  // no more than its file's size allows.
  const int limitMib = QImageReader::allocationLimit();
  options.maxPictureBytes =
      missingPictureLimit(bytes.size(), limitMib > 0 ? std::int64_t{limitMib} << 20 : maxFileBytes);
  lib::Error error;
  file_ = lib::DeltaFile::open(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size())),
                               error, options);
  if (!file_) qWarning("QImageIOHandler: dlt: %s", error.describe().c_str());
  return file_ != nullptr;
}

bool DltImageHandler::canRead() const {
  if (!tried_) {
    if (!canRead(device())) return false;
    setFormat("dlt");
    return true;
  }
  return file_ && next_ < imageCount();
}

bool DltImageHandler::read(QImage* image) {
  if (!load() || next_ >= imageCount()) return false;
  const lib::Info& info = file_->info();
  if (!hasPixels(info)) {
    qWarning("QImageIOHandler: dlt: %s", sizeText(info).c_str());
    return false;
  }
  lib::Frame frame;
  lib::Error error;
  if (!file_->read(next_, frame, error)) {
    qWarning("QImageIOHandler: dlt: %s", error.describe().c_str());
    return false;
  }
  QImage picture;
  if (!allocateImage(QSize(info.width, info.height), QImage::Format_Indexed8, &picture))
    return false;
  QList<QRgb> colours(256);
  for (int i = 0; i < 256; ++i)
    colours[i] = qRgb(info.palette[i * 3], info.palette[i * 3 + 1], info.palette[i * 3 + 2]);
  picture.setColorTable(colours);
  const auto width = static_cast<std::size_t>(info.width);
  for (int y = 0; y < info.height; ++y)
    std::memcpy(picture.scanLine(y), frame.indexes.data() + static_cast<std::size_t>(y) * width,
                width);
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
      // From what the file says, before any picture is made.
      if (load()) return QSize(file_->info().width, file_->info().height);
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
  return static_cast<int>(std::min<std::int64_t>(file_->pictures(), INT_MAX));
}

int DltImageHandler::currentImageNumber() const { return current_; }

bool DltImageHandler::jumpToImage(int imageNumber) {
  if (imageNumber < 0 || imageNumber >= imageCount()) return false;
  next_ = current_ = imageNumber;
  return true;
}

// Skips the picture read() would give next.
bool DltImageHandler::jumpToNextImage() {
  if (next_ + 1 >= imageCount()) {
    next_ = imageCount();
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
