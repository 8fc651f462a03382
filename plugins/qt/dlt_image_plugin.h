// Delta files for every Qt 6 program: a QImageIOPlugin (key "dlt") whose
// handler gives QImageReader and QMovie each picture as an indexed 8-bit
// QImage with the key frame's palette, 10 a second, looping forever.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <memory>

namespace varnock::lib {
class DeltaFile;
}

namespace varnock::plugins {

class DltImageHandler : public QImageIOHandler {
 public:
  DltImageHandler();
  ~DltImageHandler() override;

  // By the magic: "FORM" at 0 and "ORVO" at 8, whatever the file's name.
  static bool canRead(QIODevice* device);
  // Until the last picture has been read.
  bool canRead() const override;
  bool read(QImage* image) override;

  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  int imageCount() const override;
  int currentImageNumber() const override;
  bool jumpToImage(int imageNumber) override;
  bool jumpToNextImage() override;
  int loopCount() const override;
  int nextImageDelay() const override;

 private:
  // Reads the device once, on the first question that needs the file.
  bool load() const;

  mutable std::unique_ptr<lib::DeltaFile> file_;
  mutable bool tried_ = false;
  int next_ = 0;     // the picture read() gives next
  int current_ = 0;  // the picture read last, or jumped to
};

class DltImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "dlt.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace varnock::plugins
