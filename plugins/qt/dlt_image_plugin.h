// Delta files for every Qt 6 program: a QImageIOPlugin (key "dlt") whose
// handler gives QImageReader and QMovie each picture as an indexed 8-bit
// QImage with the key frame's palette, 10 a second, looping forever.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <memory>
#include <optional>

struct varnock_file;
struct varnock_error;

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
  // Counts the pictures, the first time it is asked: nothing else does.
  int imageCount() const override;
  int currentImageNumber() const override;
  bool jumpToImage(int imageNumber) override;
  bool jumpToNextImage() override;
  int loopCount() const override;
  int nextImageDelay() const override;

  // The device as the library reads it, from where it stood at the first
  // question that needed the file.
  struct Source;

 private:
  struct Closer {
    void operator()(varnock_file* file) const;
  };

  // Opens the file on the first question that needs it: its header and
  // key frame, nothing more.
  bool load() const;
  // Whether picture `number` is there: decoded (read() then takes it as it
  // stands) unless the count says so already.
  bool exists(int number) const;
  // Picture `number` could not be read: why, and what it says of the count.
  void missing(int number, const varnock_error& error) const;

  mutable std::unique_ptr<Source> source_;
  mutable std::unique_ptr<varnock_file, Closer> file_;
  mutable bool tried_ = false;
  mutable std::optional<int> count_;  // once counted, or once a read met the end
  mutable int known_ = 0;             // the last picture known to be there
  int next_ = 0;                      // the picture read() gives next
  int current_ = 0;                   // the picture read last, or jumped to
};

class DltImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "dlt.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace varnock::plugins
