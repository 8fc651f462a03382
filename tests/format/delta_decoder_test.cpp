#include "format/delta_decoder.h"

#include <cctype>
#include <cstring>

#include <gtest/gtest.h>

#include "format/delta_loader.h"
#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "run/run_decoders.h"
#include "run/run_load.h"

namespace varnock::testing {
namespace {

constexpr std::int32_t width = 5;  // stride 8: 3 padding bytes per row
constexpr std::int32_t height = 3;

class DecoderTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    process.conversionActive = 1;
    process.runSettings.outputName = dir.file("frame.bmp");
  }

  // A key frame of width x height with pattern pixels, and `bytes` as the stream.
  void load(const Bytes& bytes, std::int32_t elementWidth = 0) {
    key = bmpImage(width, height);
    useDeltaFile(simpleDeltaFile(elementWidth, key, bytes));
    ASSERT_EQ(loadDeltaFile(), 1);
  }

  Bytes pixels() const {
    const FrameImage& frame = *process.currentFrame;
    return Bytes(frame.pixels, frame.pixels + frame.pixelAreaBytes());
  }

  Bytes key;
};

struct FrameCase {
  const char* name;
  std::int32_t elementWidth;
  Bytes stream;
  std::vector<std::pair<int, std::uint8_t>> changes;  // pixel byte, new value
};

// Cases print as their names in test listings.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class DecodeOneFrame : public DecoderTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(DecodeOneFrame, ChangesExactlyTheBytesOfItsRunsAndWritesThePicture) {
  const FrameCase& c = GetParam();
  load(c.stream, c.elementWidth);
  Bytes expected = pixels();
  for (auto [at, value] : c.changes) expected[at] = value;

  EXPECT_EQ(decoderFor(c.elementWidth)(), frameWritten);
  EXPECT_EQ(pixels(), expected);
  EXPECT_EQ(readFile(process.runSettings.outputName), expectedPicture(key, expected));
  EXPECT_EQ(process.deltaStream.position, process.deltaStream.size);
  EXPECT_EQ(process.conversionActive, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, DecodeOneFrame,
    ::testing::Values(
        FrameCase{"Bytes", 0, cat({run(10, {7, 8, 9}), frameEnd()}), {{10, 7}, {11, 8}, {12, 9}}},
        FrameCase{"Words", 1, cat({run(5, {0x34, 0x12}, 2), frameEnd()}), {{10, 0x34}, {11, 0x12}}},
        FrameCase{"DoubleWords",
                  2,
                  cat({run(2, {1, 2, 3, 4}, 4), frameEnd()}),
                  {{8, 1}, {9, 2}, {10, 3}, {11, 4}}},
        FrameCase{"OnlyTheEndMarker", 0, frameEnd(), {}},
        // Bytes 5-7 are the first row's padding; the run goes on into row 2.
        FrameCase{"AcrossRowPadding",
                  0,
                  cat({run(4, {1, 2, 3, 4, 5, 6}), frameEnd()}),
                  {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}}},
        FrameCase{"LastElementOfTheArea",
                  2,
                  cat({run(5, {9, 9, 9, 9}, 4), frameEnd()}),
                  {{20, 9}, {21, 9}, {22, 9}, {23, 9}}},
        FrameCase{
            "LaterRunsWin", 0, cat({run(0, {1, 1}), run(1, {2}), frameEnd()}), {{0, 1}, {1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderTest, ChangesAccumulateFromFrameToFrame) {
  load(cat({run(0, {1}), frameEnd(), run(1, {2}), frameEnd()}));
  Bytes expected = pixels();
  expected[0] = 1;
  ASSERT_EQ(decodeFrame8(), frameWritten);
  expected[1] = 2;
  ASSERT_EQ(decodeFrame8(), frameWritten);
  EXPECT_EQ(readFile(process.runSettings.outputName), expectedPicture(key, expected));
}

// Streams that end or break inside their frame: no picture, -2, and the
// conversion flag cleared; and never a byte stored outside the pixel area.
struct BrokenCase {
  const char* name;
  std::int32_t elementWidth;
  Bytes stream;
};

// Cases print as their names in test listings.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class DecodeBrokenFrame : public DecoderTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(DecodeBrokenFrame, EndsTheStreamWithoutAPicture) {
  load(GetParam().stream, GetParam().elementWidth);
  const Bytes bitmapBefore(process.currentFrame->bitmap.get(),
                           process.currentFrame->bitmap.get() + 1064);

  EXPECT_EQ(decoderFor(GetParam().elementWidth)(), streamEnded);
  EXPECT_EQ(process.conversionActive, 0);
  EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"in.dlt"});
  EXPECT_LE(process.deltaStream.position, process.deltaStream.size);
  EXPECT_EQ(Bytes(process.currentFrame->bitmap.get(), process.currentFrame->bitmap.get() + 1064),
            bitmapBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, DecodeBrokenFrame,
    ::testing::Values(
        BrokenCase{"NoEndMarker", 0, run(0, {1, 2})},
        BrokenCase{"EndsInsideTheCount", 0, Bytes{0, 0}},
        BrokenCase{"EndsAfterTheCount", 0, littleEndian32(3)},
        BrokenCase{"EndsAmongTheElements", 1,
                   cat({littleEndian32(4), littleEndian32(0), Bytes(5, 1)})},
        BrokenCase{"NegativeCount", 0, cat({run(0, {1}, 1, 0xFFFFFFFEu), frameEnd()})},
        BrokenCase{"NegativeIndex", 0, cat({run(0xFFFFFFFFu, {1}), frameEnd()})},
        BrokenCase{"PastTheArea", 0, cat({run(22, {1, 2, 3}), frameEnd()})},
        BrokenCase{"PastTheAreaInWords", 1, cat({run(11, {1, 2, 3, 4}, 2), frameEnd()})},
        BrokenCase{"HugeCountWrapsNothing", 2,
                   cat({run(1, {1, 2, 3, 4}, 4, 0x40000001u), frameEnd()})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderTest, StrayBytesAfterTheLastFrameAreAnIncompleteFrame) {
  for (int stray = 1; stray <= 3; ++stray) {
    SCOPED_TRACE(stray);
    process.conversionActive = 1;
    load(cat({frameEnd(), Bytes(static_cast<std::size_t>(stray), 0)}));
    ASSERT_EQ(decodeFrame8(), frameWritten);
    EXPECT_EQ(decodeFrame8(), streamEnded);
    EXPECT_EQ(process.conversionActive, 0);
  }
}

TEST_F(DecoderTest, AFailedWriteIsPassedOn) {
  load(frameEnd());
  process.runSettings.outputName = dir.file("missing/frame.bmp");
  EXPECT_EQ(decodeFrame8(), frameNotWritten);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Error opening output file"});
}

TEST_F(DecoderTest, ReadPrimitivesReturnTheirFailureValueAndStay) {
  load(Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
  EXPECT_EQ(readStream32(), 0x44332211u);
  std::uint16_t word = readStream16();
  EXPECT_EQ(std::memcmp(&word, "\x55\x66", 2), 0);
  EXPECT_EQ(readStream32(), 0xFFFFFFFEu);
  EXPECT_EQ(process.conversionActive, 0);
  EXPECT_EQ(process.deltaStream.position, 6);
  process.conversionActive = 1;
  EXPECT_EQ(readStream16(), 0xFFFE);
  EXPECT_EQ(process.conversionActive, 0);
  EXPECT_EQ(readStream8(), 0x77);
  EXPECT_EQ(readStream8(), 0);
  EXPECT_EQ(process.deltaStream.position, 7);
}

TEST(SkipFrame, WalksRunsAndStopsWhereTheFrameBreaks) {
  const Bytes stream = cat({run(1, {1, 2}, 2), frameEnd(), run(0, {1}, 2, 5)});
  std::int32_t position = 0;
  EXPECT_TRUE(skipFrame(stream.data(), static_cast<std::int32_t>(stream.size()), position, 2, 12));
  EXPECT_EQ(position, 14);
  EXPECT_FALSE(skipFrame(stream.data(), static_cast<std::int32_t>(stream.size()), position, 2, 12));
  EXPECT_EQ(position, 14);  // at the broken run's count
}

struct BoxCase {
  const char* name;
  int elementBytes;
  Bytes runs;  // one frame's runs, its zero count added
  RunsBox box;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class FindTheRunsBox : public ::testing::TestWithParam<BoxCase> {};

// The 5 x 3 picture of stride 8 as above: bytes 5 to 7 of a row are padding.
TEST_P(FindTheRunsBox, TheBoxIsWhereTheRunsWroteAndThePixelsAreThePlainDecodersOwn) {
  const BoxCase& c = GetParam();
  DeltaStream stream;
  const Bytes bytes = cat({c.runs, frameEnd()});
  stream.data.reset(new std::uint8_t[bytes.size()]);
  std::memcpy(stream.data.get(), bytes.data(), bytes.size());
  stream.capacity = stream.size = static_cast<std::int32_t>(bytes.size());
  Bytes boxed = patternArea(width, height), plain = boxed;
  WrittenSpan boxedSpan, plainSpan;
  RunsBox box;
  box.right = 99;  // found anew, whatever it held
  ASSERT_EQ(
      applyNextFrame(boxed.data(), boxed.size(), c.elementBytes, stream, boxedSpan, 8, width, box),
      FrameStep::ended);
  const std::int32_t boxedEnd = stream.position;
  stream.position = 0;
  ASSERT_EQ(applyNextFrame(plain.data(), plain.size(), c.elementBytes, stream, plainSpan),
            FrameStep::ended);
  EXPECT_EQ(boxed, plain);
  EXPECT_EQ(boxedEnd, stream.position);
  EXPECT_EQ(boxedSpan.first, plainSpan.first);
  EXPECT_EQ(boxedSpan.end, plainSpan.end);
  EXPECT_EQ(box.empty(), c.box.empty());
  if (!c.box.empty()) {
    EXPECT_EQ(box.left, c.box.left);
    EXPECT_EQ(box.right, c.box.right);
    EXPECT_EQ(box.firstRow, c.box.firstRow);
    EXPECT_EQ(box.lastRow, c.box.lastRow);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FindTheRunsBox,
    ::testing::Values(
        BoxCase{"no runs", 1, {}, {}}, BoxCase{"inside one row", 1, run(9, {1, 2}), {1, 2, 1, 1}},
        BoxCase{"into the row padding", 1, run(3, {1, 2, 3}), {3, 4, 0, 0}},
        BoxCase{"padding only", 1, run(5, {1, 2, 3}), {}},
        BoxCase{"across two rows: both whole", 1, run(6, {1, 2, 3}), {0, 4, 0, 1}},
        BoxCase{"two runs far apart", 1, cat({run(19, {7}), run(1, {7})}), {1, 3, 0, 2}},
        BoxCase{"padding beside a pixel", 1, cat({run(13, {7, 7, 7}), run(17, {7})}), {1, 1, 2, 2}},
        BoxCase{"2-byte elements", 2, run(4, {1, 2, 3, 4}, 2), {0, 3, 1, 1}},
        BoxCase{
            "4-byte elements across rows", 4, run(1, {1, 2, 3, 4, 5, 6, 7, 8}, 4), {0, 4, 0, 1}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace varnock::testing
