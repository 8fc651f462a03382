// The Qt image plugin as Qt programs meet it: found through QT_PLUGIN_PATH,
// read through QImageReader and played through QMovie, every picture equal
// to what `varnock-cli convert` writes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QMovie>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "tests/plugins/plugin_files.h"

namespace varnock::testing {
namespace {

// A file's bytes as a device that says how far it was read: random access,
// or sequential as a pipe or a socket is (peek then works from Qt's own
// buffer, and nothing can seek).
class CountingDevice : public QIODevice {
 public:
  CountingDevice(const Bytes& bytes, bool sequential) : bytes_(bytes), sequential_(sequential) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return sequential_; }
  qint64 size() const override { return sequential_ ? 0 : static_cast<qint64>(bytes_.size()); }
  qint64 furthest() const { return furthest_; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 at = sequential_ ? given_ : pos();
    const qint64 n = std::clamp<qint64>(static_cast<qint64>(bytes_.size()) - at, 0, maxSize);
    std::copy_n(bytes_.begin() + at, n, data);
    given_ = at + n;
    furthest_ = std::max(furthest_, given_);
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  Bytes bytes_;
  bool sequential_;
  qint64 given_ = 0;
  qint64 furthest_ = 0;
};

// What Qt warns of while `body` runs.
template <typename Body>
std::string warningsDuring(Body&& body) {
  static std::string* said = nullptr;
  std::string text;
  said = &text;
  const QtMessageHandler before =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        *said += message.toStdString() + "\n";
      });
  body();
  qInstallMessageHandler(before);
  said = nullptr;
  return text;
}

class QtPlugin : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const Bytes& bytes) {
    writeFile(work.file(name), bytes);
    return work.file(name);
  }
  Pictures converted(const std::string& path) {
    return convertedPictures(VARNOCK_CLI_PATH, path, work.file("converted"));
  }
  TempDir work;
};

// How many pixels of `image` (any format) differ from `picture`'s colours.
int differences(const QImage& image, const TopRows& picture, const Pictures& file) {
  if (image.width() != picture.width || image.height() != picture.height) return -1;
  int wrong = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* rgb = file.palette.data() + std::size_t{picture.at(x, y)} * 3;
      wrong += image.pixel(x, y) != qRgb(rgb[0], rgb[1], rgb[2]);
    }
  return wrong;
}

// Indexes and palette as they are, not only the colours they make.
void expectIndexedPicture(const QImage& image, const TopRows& picture, const Pictures& file) {
  ASSERT_EQ(image.format(), QImage::Format_Indexed8);
  ASSERT_EQ(image.colorCount(), 256);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(image.color(i),
              qRgb(file.palette[i * 3u], file.palette[i * 3u + 1], file.palette[i * 3u + 2]))
        << "entry " << i;
  int wrong = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) wrong += image.pixelIndex(x, y) != picture.at(x, y);
  EXPECT_EQ(wrong, 0);
}

TEST_F(QtPlugin, QtKnowsTheFormatByItsKeyAndType) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("dlt"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("application/x-varnock-delta"));
}

TEST_F(QtPlugin, QImageReaderReadsEveryPictureOfTheSampleAsConvertWritesIt) {
  const Pictures expected = converted(VARNOCK_SAMPLE_PATH);
  ASSERT_EQ(expected.pictures.size(), 24u);
  QImageReader reader(QString::fromStdString(VARNOCK_SAMPLE_PATH));
  EXPECT_EQ(reader.format(), "dlt");
  EXPECT_TRUE(reader.supportsAnimation());
  EXPECT_EQ(reader.size(), QSize(81, 61));
  EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
  EXPECT_EQ(reader.imageCount(), 24);
  EXPECT_EQ(reader.loopCount(), -1);
  EXPECT_EQ(reader.nextImageDelay(), 100);
  for (const TopRows& picture : expected.pictures) {
    SCOPED_TRACE("picture " + std::to_string(&picture - expected.pictures.data()));
    ASSERT_TRUE(reader.canRead());
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    expectIndexedPicture(image, picture, expected);
  }
  EXPECT_FALSE(reader.canRead());
  EXPECT_TRUE(reader.read().isNull());
}

TEST_F(QtPlugin, JumpsToAnyPictureForwardAndBack) {
  const Pictures expected = converted(VARNOCK_SAMPLE_PATH);
  QImageReader reader(QString::fromStdString(VARNOCK_SAMPLE_PATH));
  ASSERT_TRUE(reader.jumpToNextImage());  // skips the key frame
  EXPECT_EQ(differences(reader.read(), expected.pictures[1], expected), 0);
  for (int n : {17, 3, 23, 0}) {
    ASSERT_TRUE(reader.jumpToImage(n));
    EXPECT_EQ(reader.currentImageNumber(), n);
    EXPECT_EQ(differences(reader.read(), expected.pictures[static_cast<std::size_t>(n)], expected),
              0)
        << "picture " << n;
  }
  EXPECT_FALSE(reader.jumpToImage(24));
  EXPECT_FALSE(reader.jumpToImage(-1));
}

// By the magic, under any name or none; not every IFF file.
TEST_F(QtPlugin, KnowsADeltaFileByItsContent) {
  const Bytes sample = readFile(VARNOCK_SAMPLE_PATH);
  for (const char* name : {"walk", "walk.bin", "WALK.DLT"}) {
    QImageReader reader(QString::fromStdString(put(name, sample)));
    reader.setDecideFormatFromContent(std::string(name) == "walk.bin");
    EXPECT_EQ(reader.format(), "dlt") << name;
    EXPECT_EQ(reader.imageCount(), 24) << name;
  }
  QByteArray bytes(reinterpret_cast<const char*>(sample.data()),
                   static_cast<qsizetype>(sample.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_EQ(QImageReader::imageFormat(&buffer), "dlt");
  QByteArray ilbm("FORM\0\0\0\4ILBM", 12);
  QBuffer other(&ilbm);
  other.open(QIODevice::ReadOnly);
  EXPECT_NE(QImageReader::imageFormat(&other), "dlt");
}

TEST_F(QtPlugin, QMoviePlaysEveryPictureAndLoopsForever) {
  const Pictures expected = converted(VARNOCK_SAMPLE_PATH);
  QMovie movie(QString::fromStdString(VARNOCK_SAMPLE_PATH));
  ASSERT_TRUE(movie.isValid());
  EXPECT_EQ(movie.frameCount(), 24);
  EXPECT_EQ(movie.loopCount(), -1);
  movie.setSpeed(1000);  // ten times faster: 10 ms a picture
  std::vector<int> numbers;
  int wrong = 0;
  QObject::connect(&movie, &QMovie::frameChanged, [&](int number) {
    numbers.push_back(number);
    if (numbers.size() <= 24) {
      wrong += differences(movie.currentImage(),
                           expected.pictures.at(static_cast<std::size_t>(number)), expected) != 0;
    }
    if (numbers.size() == 26) movie.stop();
  });
  movie.start();
  // A generous deadline: a loaded machine only makes it late.
  for (int waited = 0; waited < 2000 && movie.state() == QMovie::Running; ++waited)
    QTest::qWait(10);
  EXPECT_EQ(movie.state(), QMovie::NotRunning);
  ASSERT_EQ(numbers.size(), 26u);
  for (int n = 0; n < 26; ++n) EXPECT_EQ(numbers[static_cast<std::size_t>(n)], n % 24);
  EXPECT_EQ(wrong, 0);
}

// Whatever a folder holds: the pictures that could be read, then a clean stop.
TEST_F(QtPlugin, DamagedFilesStopCleanlyWithThePicturesThatCouldBeRead) {
  TopRows key{8, 4, Bytes(32, 40)}, next = key;
  next.indexes[3] = 90;
  const std::string broken = put("broken.dlt", deltaFileOf(key, {next, key, next}, 3));
  const Pictures expected = converted(broken);
  ASSERT_EQ(expected.pictures.size(), 3u);
  QImageReader reader(QString::fromStdString(broken));
  EXPECT_EQ(reader.imageCount(), 3);
  for (const TopRows& picture : expected.pictures)
    EXPECT_EQ(differences(reader.read(), picture, expected), 0);
  EXPECT_FALSE(reader.canRead());
  EXPECT_TRUE(reader.read().isNull());

  // More chunks than the library walks: after the frames, the pictures
  // before them play; before the key frame, nothing does.
  Bytes chunks;
  for (int n = 0; n <= 1 << 20; ++n) chunks.insert(chunks.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  const Bytes bmp = bmpImage(8, 4, Bytes(32, 40));
  const Bytes stream = cat({run(3, Bytes{90}), frameEnd(), run(3, Bytes{40}), frameEnd()});
  const std::string chunksAfter =
      put("chunks-after.dlt",
          DeltaFileBuilder().header(0).version().keyFrame(bmp).delta(stream).raw(chunks).build());
  const Pictures played = converted(put("played.dlt", simpleDeltaFile(0, bmp, stream)));
  ASSERT_EQ(played.pictures.size(), 3u);
  QImageReader many(QString::fromStdString(chunksAfter));
  const std::string said = warningsDuring([&] {
    for (const TopRows& picture : played.pictures)
      EXPECT_EQ(differences(many.read(), picture, played), 0);
    EXPECT_FALSE(many.canRead());
    EXPECT_EQ(many.imageCount(), 3);
  });
  EXPECT_NE(said.find("more than 1048576 chunks"), std::string::npos) << said;

  const Bytes sample = readFile(VARNOCK_SAMPLE_PATH);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"huge.dlt", hugeDeclaredPicture(16384, 16384)},
           // Within Qt's 128 MiB, but 1 KB may not declare 64 MiB.
           {"cut-8192.dlt", hugeDeclaredPicture(8192, 8192)},
           {"no-rows.dlt", hugeDeclaredPicture(64, 0)},
           {"chunks-before.dlt",
            DeltaFileBuilder().header(0).version().raw(chunks).keyFrame(bmp).build()},
           {"empty.dlt", {}},
           {"text.dlt", text("not a delta file at all, only a name")}}) {
    QImageReader bad(QString::fromStdString(put(name, bytes)));
    EXPECT_TRUE(bad.read().isNull()) << name;
    if (name != "no-rows.dlt") {               // which loads, with pictures of no pixels
      EXPECT_LE(bad.imageCount(), 0) << name;  // -1: no handler took it
    }
    QMovie movie(QString::fromStdString(work.file(name)));
    movie.start();
    QTest::qWait(20);
    EXPECT_TRUE(movie.currentImage().isNull()) << name;
  }
}

// A file cut short plays up to the cut, as a browser plays a GIF cut
// short. The sample's last two frames take 418 and 472 bytes: cut by its
// last byte it loses the last one, cut 600 bytes short the last two.
TEST_F(QtPlugin, AFileCutShortPlaysUpToTheCut) {
  const Pictures whole = converted(VARNOCK_SAMPLE_PATH);
  const Bytes sample = readFile(VARNOCK_SAMPLE_PATH);
  for (const auto& [cut, pictures] : std::vector<std::pair<std::size_t, int>>{{1, 23}, {600, 22}}) {
    SCOPED_TRACE("the last " + std::to_string(cut) + " bytes cut");
    const std::string path =
        put("cut.dlt", Bytes(sample.begin(), sample.end() - static_cast<long>(cut)));
    // Read to the end before anything counts the pictures.
    QImageReader reader(QString::fromStdString(path));
    for (int n = 0; n < pictures; ++n) {
      ASSERT_TRUE(reader.canRead()) << "picture " << n;
      EXPECT_EQ(differences(reader.read(), whole.pictures[static_cast<std::size_t>(n)], whole), 0)
          << "picture " << n;
    }
    EXPECT_FALSE(reader.canRead());
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_EQ(reader.imageCount(), pictures);
    EXPECT_EQ(QImageReader(QString::fromStdString(path)).imageCount(), pictures);

    QMovie movie(QString::fromStdString(path));
    ASSERT_TRUE(movie.isValid());
    movie.setSpeed(1000);
    std::vector<int> numbers;
    // clang 14 lets no lambda capture a structured binding.
    const auto playing = static_cast<std::size_t>(pictures) + 2;
    QObject::connect(&movie, &QMovie::frameChanged, [&, playing](int number) {
      numbers.push_back(number);
      if (numbers.size() == playing) movie.stop();
    });
    movie.start();
    for (int waited = 0; waited < 2000 && movie.state() == QMovie::Running; ++waited)
      QTest::qWait(10);
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(pictures) + 2);
    for (int n = 0; n < pictures + 2; ++n)
      EXPECT_EQ(numbers[static_cast<std::size_t>(n)], n % pictures);
  }
}

// The device is read as the pictures need it: its size and first picture
// from the header and the key frame alone, the count only when asked; a
// sequential device plays the same pictures as a file.
TEST_F(QtPlugin, ReadsTheDeviceAsThePicturesNeedIt) {
  TopRows key{64, 64, Bytes(64 * 64, 9)};
  std::vector<TopRows> frames;
  for (int n = 0; n < 300; ++n) {
    frames.push_back(key);
    for (std::size_t i = 0; i < frames.back().indexes.size(); ++i)
      frames.back().indexes[i] = static_cast<std::uint8_t>(n + i);
  }
  const Bytes file = deltaFileOf(key, frames);  // 300 frames of 4 KiB: 1.2 MB
  const std::int64_t keyFrameEnd = 140 + 8 + 1078 + 64 * 64;
  for (bool sequential : {false, true}) {
    SCOPED_TRACE(sequential ? "sequential" : "random access");
    CountingDevice device(file, sequential);
    QImageReader reader(&device, "dlt");
    EXPECT_EQ(reader.size(), QSize(64, 64));
    const QImage first = reader.read();
    EXPECT_EQ(first.pixelIndex(10, 10), 9);
    // What the library reads ahead, no more.
    EXPECT_LT(device.furthest(), keyFrameEnd + (std::int64_t{64} << 10) + 16384);
    EXPECT_EQ(reader.imageCount(), 301);
    EXPECT_EQ(device.furthest(), static_cast<qint64>(file.size()));
    // Back and forth: a sequential device's delta data is held once read.
    for (int n : {150, 2, 300, 1}) {
      ASSERT_TRUE(reader.jumpToImage(n)) << n;
      const QImage image = reader.read();
      ASSERT_FALSE(image.isNull()) << n;
      EXPECT_EQ(image.pixelIndex(5, 0), (n - 1 + 5) % 256) << n;
    }
  }
}

// Qt's allocation limit (four bytes a pixel) is met before any picture is
// made: a picture beyond it is refused with a warning, from a file or a
// stream.
TEST_F(QtPlugin, APictureBeyondQtsAllocationLimitIsRefusedWithAWarning) {
  const int before = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(4);  // MiB: 1024 x 1024 at four bytes a pixel
  const Bytes within = deltaFileOf({1024, 1024, Bytes(1024 * 1024, 4)});
  const Bytes beyond = deltaFileOf({1024, 1025, Bytes(1024 * 1025, 4)});
  for (bool sequential : {false, true}) {
    SCOPED_TRACE(sequential ? "sequential" : "random access");
    CountingDevice small(within, sequential), large(beyond, sequential);
    QImageReader fits(&small, "dlt"), refused(&large, "dlt");
    QImage image;
    const std::string said = warningsDuring([&] {
      EXPECT_FALSE(fits.read().isNull());
      image = refused.read();
    });
    EXPECT_TRUE(image.isNull());
    EXPECT_LE(refused.imageCount(), 0);
    EXPECT_NE(said.find("dlt: the key frame is 1024 x 1025"), std::string::npos) << said;
    EXPECT_NE(said.find("allocation limit of 4 MiB"), std::string::npos) << said;
    // A file that can seek is measured before its rows are read: of its
    // 1 MB, no more than the library's first reads.
    if (!sequential) {
      EXPECT_LT(large.furthest(), std::int64_t{128} << 10);
    }
  }
  QImageReader::setAllocationLimit(before);
}

// A key frame cut short shows the rows it holds (the bottom ones, as a BMP
// stores them), as long as it declares no more than 16 times what its
// file holds, or 1 MiB.
TEST_F(QtPlugin, AKeyFrameCutShortShowsWithinWhatItsFileAllows) {
  const Bytes sample = readFile(VARNOCK_SAMPLE_PATH);
  const Bytes large = deltaFileOf({2048, 2048, Bytes(2048 * 2048, 3)});
  struct Case {
    std::string name;
    Bytes bytes;
    QSize size;  // 0 x 0: refused
    int bottomLeft;
  };
  for (const Case& c : std::vector<Case>{
           {"sample.dlt",
            Bytes(sample.begin(), sample.begin() + 1600),
            {81, 61},
            picturesOf(VARNOCK_SAMPLE_PATH).pictures.at(0).at(0, 60)},
           {"1024.dlt", hugeDeclaredPicture(1024, 1024), {1024, 1024}, 7},
           {"2048-300k.dlt", Bytes(large.begin(), large.begin() + 300'000), {2048, 2048}, 3},
           {"2048-200k.dlt", Bytes(large.begin(), large.begin() + 200'000), {0, 0}, 0},
       }) {
    QImageReader reader(QString::fromStdString(put(c.name, c.bytes)));
    const QImage image = reader.read();
    ASSERT_EQ(image.size(), c.size) << c.name;
    if (image.isNull()) continue;
    EXPECT_EQ(image.pixelIndex(0, 0), 0) << c.name;  // a missing row: palette entry 0
    EXPECT_EQ(image.pixelIndex(0, c.size.height() - 1), c.bottomLeft) << c.name;
  }
}

}  // namespace
}  // namespace varnock::testing

int main(int argc, char** argv) {
  // A window system for QMovie's pixmaps, with no display needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
