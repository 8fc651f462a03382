#include "format/frame_image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "run/frame_output.h"
#include "pictures/bmp_picture.h"
#include "run/run_load.h"

namespace varnock::testing {
namespace {

using FrameImageTest = CoreTest;

TEST(RowStride, IsTheWidthRoundedUpToFourBytes) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1, 4}, {3, 4}, {4, 4}, {5, 8}, {320, 320}, {321, 324}, {0x7FFFFFFF, 0x80000000LL}};
  for (auto [width, stride] : cases) EXPECT_EQ(rowStride(width), stride) << width;
}

// Reads a key frame from bytes as the loader would, positioned at its start.
std::unique_ptr<FrameImage> readFrom(const Bytes& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  auto frame = readKeyFrame(file);
  std::fclose(file);
  return frame;
}

TEST_F(FrameImageTest, ReadsHeadersPaletteAndPaddedRows) {
  const Bytes area = patternArea(321, 2);
  const Bytes bmp = bmpImage(321, 2, area);
  auto frame = readFrom(cat({bmp, Bytes(5, 0xFF)}));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->stride, 324);
  EXPECT_EQ(frame->height(), 2);
  EXPECT_EQ(Bytes(frame->fileHeader.begin(), frame->fileHeader.end()),
            Bytes(bmp.begin(), bmp.begin() + 14));
  EXPECT_EQ(Bytes(frame->bitmap.get(), frame->bitmap.get() + 1064),
            Bytes(bmp.begin() + 14, bmp.begin() + 1078));
  EXPECT_EQ(Bytes(frame->pixels, frame->pixels + area.size()), area);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(FrameImageTest, ShortRowsAreZeroAndReportedOnce) {
  const Bytes area = patternArea(8, 20);
  const Bytes bmp = bmpImage(8, 20, area);
  // The data ends after the 10th of 20 rows.
  auto frame = readFrom(Bytes(bmp.begin(), bmp.begin() + 1078 + 10 * 8));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{"Error reading deltafile", BoxStyle::error}}));
  Bytes expected(area.begin(), area.begin() + 80);
  expected.resize(160, 0);
  EXPECT_EQ(Bytes(frame->pixels, frame->pixels + 160), expected);
}

TEST_F(FrameImageTest, HeightZeroIsAFrameWithoutRows) {
  auto frame = readFrom(bmpImage(7, 0, {}));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->pixelAreaBytes(), 0u);
  EXPECT_TRUE(ui.boxes.empty());
}

class WrittenPictureTest : public CoreTest {
 protected:
  // Installs the key frame as the current frame and names the output.
  void install(const Bytes& bmp) {
    process.currentFrame = readFrom(bmp);
    ASSERT_NE(process.currentFrame, nullptr);
    process.runSettings.outputName = dir.file("out.bmp");
  }
};

TEST_F(WrittenPictureTest, IsTheKeyFramesHeadersAndTheCurrentPixels) {
  Bytes bmp = bmpImage(5, 3);
  // Fields that no reader recomputes go out as the key frame had them.
  bmp[10] = 0x99;       // bfOffBits
  bmp[14 + 32] = 16;    // biClrUsed
  bmp[14 + 20] = 0x77;  // biSizeImage
  install(bmp);
  process.currentFrame->pixels[6] = 0xEE;
  ASSERT_EQ(writeFrame(), 1);
  Bytes expected = bmp;
  expected[1078 + 6] = 0xEE;
  EXPECT_EQ(readFile(process.runSettings.outputName), expected);
  EXPECT_EQ(process.picturesWritten, 1);
}

TEST_F(WrittenPictureTest, ReplacesALongerFileOfTheSameName) {
  install(bmpImage(5, 3));
  writeFile(dir.file("out.bmp"), Bytes(5000, 1));
  ASSERT_EQ(writeFrame(), 1);
  EXPECT_EQ(readFile(dir.file("out.bmp")).size(), 1078u + 24u);
}

TEST_F(WrittenPictureTest, CannotOpenTheOutput) {
  install(bmpImage(5, 3));
  process.runSettings.outputName = dir.file("no-such-dir/out.bmp");
  EXPECT_EQ(writeFrame(), 0);
  EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{"Error opening output file", BoxStyle::error}}));
}

// The picture is written as 1 file header, 1 info header, 256 palette
// entries and 3 rows; the write routine fails after so many items.
TEST_F(WrittenPictureTest, EachFailedPartHasItsMessageAndLeavesThePartialFile) {
  const struct {
    long itemsWritten;
    const char* message;
    std::size_t bytesLeft;
  } cases[] = {
      {0, "Error writing file header", 0}, {1, "Error writing info header", 14},
      {2, "Error writing colors", 54},     {100, "Error writing colors", 54 + 98 * 4},
      {258, "Error writing image", 1078},  {259, "Error writing image", 1078 + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.itemsWritten);
    ui.boxes.clear();
    install(bmpImage(5, 3));
    failWritesAfterItems(c.itemsWritten);
    EXPECT_EQ(writeFrame(), 0);
    failWritesAfterItems(-1);
    EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{c.message, BoxStyle::error}}));
    EXPECT_EQ(readFile(dir.file("out.bmp")).size(), c.bytesLeft);
    // The file was closed: the same name can be written again at once.
    EXPECT_EQ(writeFrame(), 1);
  }
}

#ifdef __linux__
// The picture goes out in one write when the stream is flushed, so a full
// disk shows at the flush. A file size limit fails it the same way.
TEST_F(WrittenPictureTest, AFailedFlushIsAFailedPictureWithItsReason) {
  install(bmpImage(5, 3));
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int written = writeFrame();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Error writing image"});
  EXPECT_EQ(ui.reasons, std::vector<std::string>{"File too large"});
  EXPECT_EQ(process.picturesWritten, 0);
}
#endif

}  // namespace
}  // namespace varnock::testing

namespace varnock::testing {
namespace {

TEST_F(FrameImageTest, AnAreaAboveTheLimitIsRefusedUnlessTheFileHoldsAllOfIt) {
  process.maxPictureBytes = 24;  // 5 x 3 has 24 bytes: just fits
  EXPECT_NE(readFrom(bmpImage(5, 3)), nullptr);
  // Its rows are all there: they cost no more than the file.
  EXPECT_NE(readFrom(bmpImage(5, 4)), nullptr);
  EXPECT_TRUE(ui.boxes.empty());
  Bytes cut = bmpImage(5, 4);
  cut.pop_back();
  EXPECT_EQ(readFrom(cut), nullptr);
  EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{"Picture too large", BoxStyle::error}}));
  EXPECT_EQ(ui.reasons, std::vector<std::string>{
                            "5 x 4 pixels, 32 bytes, of which the file holds 31; the limit is 24"});
}

}  // namespace
}  // namespace varnock::testing

namespace varnock::testing {
namespace {

// An old picture is written over in place and cut to what was written, so
// these must look exactly as if it had been truncated first.
TEST_F(WrittenPictureTest, AFailedPictureOverALongerOneLeavesOnlyWhatWasWritten) {
  const Bytes bmp = bmpImage(5, 3);
  install(bmp);
  writeFile(dir.file("out.bmp"), Bytes(5000, 0xEE));
  failWritesAfterItems(1);
  EXPECT_EQ(writeFrame(), 0);
  failWritesAfterItems(-1);
  EXPECT_EQ(readFile(dir.file("out.bmp")), Bytes(bmp.begin(), bmp.begin() + 14));
}

#ifdef __linux__
TEST_F(WrittenPictureTest, ANameThatIsALinkIsWrittenThrough) {
  install(bmpImage(5, 3));
  writeFile(dir.file("target.bmp"), Bytes(9000, 1));
  std::filesystem::create_symlink(dir.file("target.bmp"), dir.file("out.bmp"));
  ASSERT_EQ(writeFrame(), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out.bmp")));
  EXPECT_EQ(readFile(dir.file("target.bmp")), bmpImage(5, 3));
}
#endif

}  // namespace
}  // namespace varnock::testing

namespace varnock::testing {
namespace {

// Headers no reader of the format can size, and sizes a tiny file must not
// make us allocate: each refused before anything is allocated.
TEST_F(FrameImageTest, SizesBeyondTheLimitsAreRefusedWithTheirMessage) {
  struct Case {
    std::int32_t width, height;
    const char* message;
  };
  const Case cases[] = {
      {0, 1, "Invalid deltafile"},
      {5, -1, "Invalid deltafile"},
      // Their stride does not fit in 32 bits, whatever the height.
      {2147483645, 0, "Invalid deltafile"},
      {2147483647, 0, "Invalid deltafile"},
      {65536, 65536, "Invalid deltafile"},
      {40000, 40000, "Picture too large"},
      {16385, 16384, "Picture too large"},
  };
  for (const Case& c : cases) {
    ui.boxes.clear();
    Bytes header = bmpImage(1, 0, {});
    storeLittleEndian32(header.data() + 18, static_cast<std::uint32_t>(c.width));
    storeLittleEndian32(header.data() + 22, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(readFrom(header), nullptr) << c.width << " x " << c.height;
    EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{c.message}) << c.width << " x " << c.height;
  }
  EXPECT_EQ(ui.reasons.back(),
            "16385 x 16384 pixels, 268500992 bytes, of which the file holds 0; the limit is "
            "268435456");
}

TEST_F(FrameImageTest, TheDefaultLimitTakesA16384SquareFrame) {
  Bytes header = bmpImage(1, 0, {});
  storeLittleEndian32(header.data() + 18, 16384);
  storeLittleEndian32(header.data() + 22, 16384);
  auto frame = readFrom(header);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->missingPixelBytes, std::int64_t{16384} * 16384);
  EXPECT_FALSE(frame->complete);
}

TEST_F(FrameImageTest, ACutKeyFrameSaysHowMuchIsMissingWhetherRowsAreReadOrSkipped) {
  const Bytes bmp = bmpImage(8, 20, patternArea(8, 20));
  const Bytes cut(bmp.begin(), bmp.begin() + 1078 + 10 * 8 + 3);
  for (KeyFramePixels mode : {KeyFramePixels::read, KeyFramePixels::skip}) {
    std::FILE* file = std::tmpfile();
    std::fwrite(cut.data(), 1, cut.size(), file);
    std::rewind(file);
    auto frame = readKeyFrame(file, mode);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->missingPixelBytes, 77);
    EXPECT_FALSE(frame->complete);
    EXPECT_EQ(std::ftell(file), static_cast<long>(cut.size()));
    EXPECT_EQ(frame->pixels == nullptr, mode == KeyFramePixels::skip);
    std::fclose(file);
  }
  auto whole = readFrom(bmp);
  EXPECT_TRUE(whole->complete);
  EXPECT_EQ(whole->missingPixelBytes, 0);
}

}  // namespace
}  // namespace varnock::testing

#ifdef __linux__
#include <sys/stat.h>

namespace varnock::testing {
namespace {

// Names that exist but are no regular file: refused at once, never blocked
// on (a FIFO without a reader) and never written into (a device).
TEST_F(WrittenPictureTest, NamesThatAreNoRegularFileAreRefusedWithTheirReason) {
  install(bmpImage(5, 3));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_symlink("/dev/null", dir.file("null-link"));
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("fifo"), "not a regular file"},
      {dir.file("folder"), "Is a directory"},
      {"/dev/null", "not a regular file"},
      {dir.file("null-link"), "not a regular file"},
      {dir.file("no-such-dir/out.bmp"), "No such file or directory"},
  };
  for (const auto& [name, reason] : cases) {
    ui.boxes.clear();
    ui.reasons.clear();
    process.runSettings.outputName = name;
    EXPECT_EQ(writeFrame(), 0) << name;
    EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{"Error opening output file", BoxStyle::error}}))
        << name;
    EXPECT_EQ(ui.reasons, std::vector<std::string>{reason}) << name;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));
}

}  // namespace
}  // namespace varnock::testing
#endif
