// The Qt image plugin's handler on arbitrary bytes, as QImageReader and
// QMovie drive it: known by its magic or not, its count and size, every
// picture read until it says it can read no more, then random jumps. No
// picture is of another size or format, none is read past the count.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QVariant>
#include <cstdlib>

#include "plugins/common/desktop_reading.h"
#include "plugins/qt/dlt_image_plugin.h"

namespace {

void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

void checkPicture(const QImage& image, const QSize& size) {
  if (image.size() != size || image.format() != QImage::Format_Indexed8 ||
      image.colorCount() != 256)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using varnock::plugins::DltImageHandler;
  static const bool prepared = [] {
    qInstallMessageHandler(silent);
    QImageReader::setAllocationLimit(16);  // MiB: the fuzz targets cap a frame at 16 MiB
    return true;
  }();
  (void)prepared;
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  if (DltImageHandler::canRead(&buffer) != varnock::plugins::hasDeltaMagic(data, size))
    std::abort();
  DltImageHandler handler;
  handler.setDevice(&buffer);
  const int count = handler.imageCount();
  const QVariant declared = handler.option(QImageIOHandler::Size);
  if ((count > 0) != declared.isValid()) std::abort();
  const QSize pictureSize = declared.toSize();
  QImage image;
  int read = 0;
  while (handler.canRead() && handler.read(&image)) {
    checkPicture(image, pictureSize);
    if (++read > count) std::abort();
  }
  if (handler.read(&image)) std::abort();  // the end stays the end
  if (count > 0) {
    for (int n :
         {count - 1, count / 2, 0, static_cast<int>(size * 7 % static_cast<std::size_t>(count))}) {
      if (!handler.jumpToImage(static_cast<int>(n)) || handler.currentImageNumber() != n)
        std::abort();
      if (handler.read(&image)) checkPicture(image, pictureSize);
    }
    if (handler.jumpToImage(count) || handler.jumpToImage(-1)) std::abort();
  }
  return 0;
}
