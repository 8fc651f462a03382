// The Qt image plugin's handler on arbitrary bytes, as QImageReader and
// QMovie drive it: known by its magic or not, its size and count, every
// picture read until it says it can read no more, then random jumps. No
// picture is of another size or format, none is read past the count, and
// a sequential device (read in order, nothing to seek) gives the very
// pictures a random-access one gives.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "plugins/common/desktop_reading.h"
#include "plugins/qt/dlt_image_plugin.h"

namespace {

void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

void checkPicture(const QImage& image, const QSize& size) {
  if (image.size() != size || image.format() != QImage::Format_Indexed8 ||
      image.colorCount() != 256)
    std::abort();
}

// The bytes as a pipe gives them: in order, no seeking.
class SequentialDevice : public QIODevice {
 public:
  explicit SequentialDevice(const QByteArray& bytes) : bytes_(bytes) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 n = std::min<qint64>(bytes_.size() - given_, maxSize);
    std::copy_n(bytes_.constData() + given_, n, data);
    given_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 given_ = 0;
};

// Every picture read in order until the handler can read no more; the
// count asked first when `countFirst`, after the pictures otherwise.
std::vector<QImage> readAll(QIODevice& device, bool countFirst, int& count) {
  using varnock::plugins::DltImageHandler;
  DltImageHandler handler;
  handler.setDevice(&device);
  if (countFirst) count = handler.imageCount();
  const QVariant declared = handler.option(QImageIOHandler::Size);
  std::vector<QImage> pictures;
  QImage image;
  while (handler.canRead() && handler.read(&image)) {
    checkPicture(image, declared.toSize());
    pictures.push_back(image);
    if (countFirst && static_cast<int>(pictures.size()) > count) std::abort();
  }
  if (handler.read(&image)) std::abort();  // the end stays the end
  if (!countFirst) count = handler.imageCount();
  if ((count > 0) != declared.isValid()) std::abort();
  return pictures;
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
  int count = 0, sequentialCount = 0;
  const std::vector<QImage> pictures = readAll(buffer, true, count);
  SequentialDevice pipe(bytes);
  if (readAll(pipe, false, sequentialCount) != pictures || sequentialCount != count) std::abort();

  buffer.seek(0);
  DltImageHandler handler;
  handler.setDevice(&buffer);
  const QSize pictureSize = handler.option(QImageIOHandler::Size).toSize();
  if (handler.imageCount() != count) std::abort();
  QImage image;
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
