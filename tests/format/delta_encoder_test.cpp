/*
 * Checks that a series of 8-bit BMP pictures survives being encoded into a delta file. The run
 * encoder is fed raw pixel areas and its output is replayed by a small decoder kept here, so an
 * error it shared with the program's own decoders would still show. The file tests go the whole
 * way: they write pictures into a test directory, encode them to out.dlt, convert that back and
 * compare bytes. Inspection takes its path from the shared process state and conversion takes its
 * from the shared ui texts, so each must be set before its call.
 */
#include "format/delta_encoder.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "run/deconversion_run.h"
#include "format/delta_info.h"
#include "format/frame_image.h"
#include "run/process_state.h"
#include "resio/byte_order.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "run/run_load.h"
#include "app/run_fields.h"

namespace varnock::testing {
namespace {

// The little-endian word at p, which then moves past it.
std::uint32_t nextWord(const Bytes& stream, std::size_t& p) {
  // Bytes promote to int, so the top one is widened to unsigned before its shift: 0x80 << 24 does
  // not fit a signed int. The caller must leave at least four bytes at p.
  const std::uint32_t v = stream[p] | stream[p + 1] << 8 | stream[p + 2] << 16 |
                          static_cast<std::uint32_t>(stream[p + 3]) << 24;
  p += 4;
  return v;
}

// Applies a stream's frames to `area` as the format defines it, independent
// of the decoders; returns the area after each frame.
std::vector<Bytes> applyRuns(Bytes area, const Bytes& stream, int w) {
  std::vector<Bytes> frames;
  std::size_t p = 0;
  auto word = [&] { return nextWord(stream, p); };
  while (p < stream.size()) {
    // A frame is a list of runs, each a count, an index and that many elements of data, and a
    // count of zero ends it. A lone zero word is therefore a full frame that changes nothing.
    for (std::uint32_t count = word(); count != 0; count = word()) {
      const std::uint32_t index = word();
      // Count and index are in elements of w bytes, hence the products: with w = 4, index 3 writes
      // from byte 12 of the area.
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(p), count * w,
                  area.begin() + static_cast<std::ptrdiff_t>(index * w));
      p += count * w;
    }
    // The area is copied but not reset, since a frame's runs are differences from the frame
    // before.
    frames.push_back(area);
  }
  return frames;
}

// Both fields are in elements, not bytes: byte 63 of an area lies in element 31 when w is 2.
struct StreamRun {
  std::uint32_t count;
  std::uint32_t index;
};

// The runs of a one-frame stream.
std::vector<StreamRun> runsOf(const Bytes& stream, int w) {
  std::vector<StreamRun> runs;
  std::size_t p = 0;
  auto word = [&] { return nextWord(stream, p); };
  for (std::uint32_t count = word(); count != 0; count = word()) {
    runs.push_back({count, word()});
    // The data is skipped, as only the placing of the runs matters here.
    p += count * w;
  }
  // The zero count must be the last word, so a second frame or a stray byte after it fails the
  // calling test.
  EXPECT_EQ(p, stream.size());
  return runs;
}

TEST(FrameRuns, RandomSequencesComeBackExactlyAtEveryWidth) {
  // The fixed seed gives the same sequences on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int w : {1, 2, 4}) {
    // Width 8 fills its rows, while the others leave padding: width 5 has a stride of 8. Strides
    // are multiples of four, so each w divides the area without a rest.
    for (std::int32_t width : {1, 5, 8, 13}) {
      SCOPED_TRACE(std::to_string(w) + " bytes, width " + std::to_string(width));
      const std::size_t areaBytes = static_cast<std::size_t>(rowStride(width) * 7);
      std::vector<Bytes> frames{Bytes(areaBytes)};
      for (auto& b : frames[0]) b = static_cast<std::uint8_t>(random());
      for (int f = 0; f < 30; ++f) {
        Bytes next = frames.back();
        // Zero to eleven bytes are written, and a write can hit the same byte twice or store the
        // value already there. A picture can thus equal the one before it and must still come back
        // as a frame of its own.
        for (int changes = random() % 12; changes > 0; --changes)
          next[random() % areaBytes] = static_cast<std::uint8_t>(random());
        frames.push_back(next);
      }
      Bytes stream;
      for (std::size_t f = 1; f < frames.size(); ++f)
        appendFrameRuns(stream, frames[f - 1], frames[f], w);
      // The first picture is the starting area and not part of the stream, so decoded[0] belongs
      // to frames[1].
      const std::vector<Bytes> decoded = applyRuns(frames[0], stream, w);
      ASSERT_EQ(decoded.size(), frames.size() - 1);
      for (std::size_t f = 1; f < frames.size(); ++f) ASSERT_EQ(decoded[f - 1], frames[f]) << f;
    }
  }
}

TEST(FrameRuns, ChangesAreCoveredByFewRunsWithoutEmptyOnes) {
  const Bytes before(64, 0);
  auto changed = [&](std::initializer_list<int> at) {
    Bytes after = before;
    for (int i : at) after[i] = 1;
    return after;
  };
  // A run's header, its count and index, takes 8 bytes, so unchanged data between two changes is
  // worth including only while it is shorter. Changes at 10 and 17 leave six bytes between them
  // and give one run of 8 elements; 10 and 19 leave eight, which saves nothing, and the run
  // splits. With w = 4, changes at 0 and 12 fall in elements 0 and 3, and the gap is again 8
  // bytes.
  const struct {
    const char* name;
    Bytes after;
    int w;
    std::vector<StreamRun> runs;
  } cases[] = {
      {"Unchanged", before, 1, {}},
      {"FirstByte", changed({0}), 1, {{1, 0}}},
      {"LastByte", changed({63}), 1, {{1, 63}}},
      {"LastByteInWords", changed({63}), 2, {{1, 31}}},
      {"ShortGapIsJoined", changed({10, 17}), 1, {{8, 10}}},        // 6 unchanged bytes < a header
      {"LongGapSplits", changed({10, 19}), 1, {{1, 10}, {1, 19}}},  // 8 unchanged bytes
      {"GapInDoubleWords", changed({0, 8}), 4, {{3, 0}}},           // one unchanged element
      {"TwoElementGapSplits", changed({0, 12}), 4, {{1, 0}, {1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    appendFrameRuns(stream, before, c.after, c.w);
    const std::vector<StreamRun> runs = runsOf(stream, c.w);
    // The unchanged case expects no runs at all: its stream is just the zero count that ends the
    // frame.
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].count, c.runs[i].count);
      EXPECT_EQ(runs[i].index, c.runs[i].index);
    }
  }
}

// Encoder tests that need real files. The way back goes through a complete conversion run, so the
// pictures compared are the ones a user would get.
class EncodeFileTest : public CoreTest {
 protected:
  // Converts out.dlt into pictures PREFIX + TEMPLATE for the numbers 0 to
  // `to`, as the dialog would: the run's result.
  int convert(const std::string& prefix, const char* nameTemplate, const char* to) {
    ui.texts[control::deltaField] = dir.file("out.dlt");
    // Only the start of the output names; the template is appended to it with the number filled
    // in. Prefix "w1_" and template "%d.bmp" make picture 3 w1_3.bmp.
    ui.texts[control::pictureField] = dir.file(prefix);
    ui.texts[control::formatField] = nameTemplate;
    ui.texts[control::fromField] = "0";
    ui.texts[control::toField] = to;
    return runFromFields(ui);
  }
  std::string picture(const std::string& name, std::int32_t width, std::int32_t height,
                      const Bytes& area) {
    writeFile(dir.file(name), bmpImage(width, height, area));
    return dir.file(name);
  }
};

TEST_F(EncodeFileTest, ConvertsBackToEveryInputAtEveryWidth) {
  for (int w : {1, 2, 4}) {
    SCOPED_TRACE(w);
    // A width of 13 gives rows of 16 bytes, three of them padding, so the area has 80 bytes.
    Bytes area = patternArea(13, 5);
    std::vector<std::string> inputs{picture("k.bmp", 13, 5, area)};
    std::vector<Bytes> areas{area};
    for (int f = 1; f <= 4; ++f) {
      // Changes pile up, as the area is not reset: picture f differs from the one before in byte
      // 11, 22, 33 or 44, and for f = 3 in the last byte too.
      area[static_cast<std::size_t>(f * 11)] ^= 0xFF;
      if (f == 3) area.back() ^= 1;  // the very last byte, row padding included
      inputs.push_back(picture("f" + std::to_string(f) + ".bmp", 13, 5, area));
      areas.push_back(area);
    }
    inputs.push_back(inputs.back());  // a frame that changes nothing
    areas.push_back(area);

    EncodeReport report;
    ASSERT_TRUE(encodeDeltaFile(dir.file("out.dlt"), inputs, w, report)) << report.error;
    EXPECT_TRUE(report.warnings.empty());

    DeltaFileInfo info;
    process.runSettings.deltaPath = dir.file("out.dlt");
    ASSERT_TRUE(inspectDeltaFile(info));
    EXPECT_EQ(info.elementBytes, w);
    // Six pictures make five frames, because the first becomes the key frame. The repeated last
    // picture counts as well.
    EXPECT_EQ(info.frames, 5);
    EXPECT_TRUE(info.complete);

    // The upper number may lie beyond the last picture: the run still succeeds, and pictures 0 to
    // 5 are compared below.
    ASSERT_EQ(convert("w" + std::to_string(w) + "_", "%d.bmp", "100"), 1);
    const Bytes key = readFile(inputs[0]);
    for (std::size_t f = 0; f < areas.size(); ++f)
      EXPECT_EQ(readFile(dir.file("w" + std::to_string(w) + "_" + std::to_string(f) + ".bmp")),
                expectedPicture(key, areas[f]))
          << f;
  }
}

TEST_F(EncodeFileTest, RefusesWhatIsNotAnEightBitPictureOfTheKeyFramesSize) {
  const std::string key = picture("key.bmp", 5, 3, patternArea(5, 3));
  // Widths 5 and 6 both have a stride of 8, so the pixel areas are equally long and only the width
  // in the header shows the difference.
  const std::string other = picture("other.bmp", 6, 3, patternArea(6, 3));
  Bytes fourBit = bmpImage(5, 3);
  // Offset 28 of a BMP holds the bits per pixel.
  fourBit[28] = 4;
  writeFile(dir.file("four.bmp"), fourBit);
  Bytes cut = bmpImage(5, 3);
  // A single byte missing from the last row is enough for a refusal.
  cut.resize(cut.size() - 1);
  writeFile(dir.file("cut.bmp"), cut);
  writeFile(dir.file("text.bmp"), text("hello, world"));
  const struct {
    const char* name;
    std::vector<std::string> inputs;
    int w;
  } cases[] = {
      {"OtherSize", {key, other}, 1},
      {"FourBit", {key, dir.file("four.bmp")}, 1},
      {"CutShort", {key, dir.file("cut.bmp")}, 1},
      {"NotBmp", {dir.file("text.bmp")}, 1},
      {"Missing", {key, dir.file("missing.bmp")}, 1},
      {"NoPictures", {}, 1},
      {"ElementWidth", {key}, 3},
      {"NoRows", {picture("empty.bmp", 5, 0, {})}, 1},
      {"OutputIsAnInput", {key, dir.file("out.dlt")}, 1},
  };
  // The output exists beforehand, to show that a failed encode neither empties nor replaces it. In
  // the last case the same file is an input too.
  writeFile(dir.file("out.dlt"), text("a picture, as far as the test knows"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeReport report;
    EXPECT_FALSE(encodeDeltaFile(dir.file("out.dlt"), c.inputs, c.w, report));
    EXPECT_FALSE(report.error.empty());
    // What stood at the output's name is still there, whole.
    EXPECT_EQ(readFile(dir.file("out.dlt")), text("a picture, as far as the test knows"));
    // A failure must not leave a file with .partial in its name in the directory either.
    for (const std::string& name : dir.fileNames())
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
  }
  // The loop takes any error text. Here the wording counts: out.dlt holds plain text, so it could
  // also be refused for not being a BMP, and only the message shows that the clash of names was
  // noticed.
  EncodeReport report;
  encodeDeltaFile(dir.file("out.dlt"), {picture("empty.bmp", 5, 0, {})}, 1, report);
  EXPECT_EQ(report.error, dir.file("empty.bmp") + ": an unusable size (5 x 0)");
  encodeDeltaFile(dir.file("out.dlt"), {key, dir.file("out.dlt")}, 1, report);
  EXPECT_EQ(report.error, dir.file("out.dlt") + " is also one of the pictures to encode");
}

// Headers every reader of the pictures takes, from files other programs made.
TEST_F(EncodeFileTest, StoresAPaletteCountEveryReaderTakesAndSaysWhatItChanged) {
  // Offset 46 holds the number of palette colours, where 0 stands for the full 256 of an 8-bit
  // picture. 0 and 256 are stored as they are; a larger number is stored as 256 and gives a
  // warning.
  for (const std::uint32_t declared : {0u, 256u, 300u, 305402420u}) {
    SCOPED_TRACE(declared);
    Bytes bmp = bmpImage(5, 3);
    storeLittleEndian32(bmp.data() + 46, declared);
    writeFile(dir.file("in.bmp"), bmp);
    EncodeReport report;
    ASSERT_TRUE(encodeDeltaFile(dir.file("out.dlt"), {dir.file("in.bmp")}, 1, report));
    const std::vector<std::string> expected =
        declared > 256 ? std::vector<std::string>{dir.file("in.bmp") + ": the header counts " +
                                                  std::to_string(declared) +
                                                  " palette colours; the key frame counts the 256 "
                                                  "it holds"}
                       : std::vector<std::string>{};
    EXPECT_EQ(report.warnings, expected);
    // Numbers 0 to 0 convert the key frame alone, into p0.
    ASSERT_EQ(convert("p", "%d", "0"), 1);
    const Bytes written = readFile(dir.file("p0"));
    EXPECT_EQ(loadLittleEndian32(written.data() + 46), declared == 0 ? 0u : 256u);
    // Past the 54 bytes of headers, palette and rows must be the input's own.
    EXPECT_EQ(Bytes(written.begin() + 54, written.end()), Bytes(bmp.begin() + 54, bmp.end()));
  }
}

// Old tools wrote OS/2 bitmaps: a 12-byte header with 3-byte palette
// entries, or a shortened 2.x header. They are read as what they stand for.
TEST_F(EncodeFileTest, ReadsOs2BitmapsAsTheWindowsPicturesTheyStandFor) {
  // A Windows picture supplies the palette, bytes 54 to 1077, and the rows for both OS/2 files,
  // and its length is what the converted picture must have.
  const Bytes windows = bmpImage(5, 3);
  const Bytes palette(windows.begin() + 54, windows.begin() + 1078);
  const Bytes area(windows.begin() + 1078, windows.end());
  // OS/2 1.x: file header, 12-byte header, 256 x 3 bytes of palette, rows.
  Bytes core(14 + 12, 0);
  core[0] = 'B';
  core[1] = 'M';
  // With the shorter header and palette the rows start at 14 + 12 + 768 = 794 instead of 1078.
  storeLittleEndian32(core.data() + 10, 14 + 12 + 256 * 3);
  storeLittleEndian32(core.data() + 14, 12);
  // Width and height are 16-bit fields at 18 and 20 here; the Windows header has 32-bit ones at 18
  // and 22.
  storeLittleEndian16(core.data() + 18, 5);
  storeLittleEndian16(core.data() + 20, 3);
  storeLittleEndian16(core.data() + 22, 1);
  storeLittleEndian16(core.data() + 24, 8);
  // Each entry gives up its fourth byte, so 1024 bytes of palette shrink to 768.
  for (int i = 0; i < 256; ++i)
    core.insert(core.end(), palette.begin() + i * 4, palette.begin() + i * 4 + 3);
  core.insert(core.end(), area.begin(), area.end());
  // OS/2 2.x with only the first 16 bytes of its header.
  Bytes shortened = cat({Bytes(windows.begin(), windows.begin() + 14 + 16), palette, area});
  // Sixteen bytes of header hold its size, width, height, planes and bit count, and end there. The
  // rows then start at 14 + 16 + 1024 = 1054.
  storeLittleEndian32(shortened.data() + 10, 14 + 16 + 1024);
  storeLittleEndian32(shortened.data() + 14, 16);
  const struct {
    const char* name;
    Bytes file;
    const char* warning;
  } cases[] = {
      {"Os2Core", core,
       ": an OS/2 1.x BMP; the key frame has the Windows header and palette it stands for"},
      {"Os2Short", shortened, ": an OS/2 2.x BMP; the key frame has a Windows header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("os2.bmp"), c.file);
    EncodeReport report;
    ASSERT_TRUE(encodeDeltaFile(dir.file("out.dlt"), {dir.file("os2.bmp")}, 1, report))
        << report.error;
    // Comparing the whole list also rules out a second warning.
    EXPECT_EQ(report.warnings, std::vector<std::string>{dir.file("os2.bmp") + c.warning});
    ASSERT_EQ(convert("p", "%d", "0"), 1);
    const Bytes written = readFile(dir.file("p0"));
    ASSERT_EQ(written.size(), windows.size());
    EXPECT_EQ(loadLittleEndian32(written.data() + 14), 40u);
    EXPECT_EQ(loadLittleEndian32(written.data() + 18), 5u);
    EXPECT_EQ(loadLittleEndian32(written.data() + 22), 3u);
    EXPECT_EQ(loadLittleEndian16(written.data() + 28), 8u);
    // The palette's colours and the rows; the fourth byte of an entry is 0.
    for (int i = 0; i < 256; ++i)
      EXPECT_EQ(Bytes(written.begin() + 54 + i * 4, written.begin() + 54 + i * 4 + 3),
                Bytes(palette.begin() + i * 4, palette.begin() + i * 4 + 3));
    EXPECT_EQ(Bytes(written.begin() + 1078, written.end()), area);
  }
}

// The container's size, as written, for the check made before writing.
TEST(DeltaFormSize, IsTheSizeTheWrittenContainerDeclares) {
  // An odd chunk is followed by a pad byte, which the chunk's own size leaves out and the
  // container's size includes. These lengths try even and odd key frames with empty, odd and even
  // streams.
  for (const std::size_t keyBytes : {std::size_t{1078 + 24}, std::size_t{1078 + 15}})
    for (const std::size_t streamBytes : {std::size_t{0}, std::size_t{9}, std::size_t{12}}) {
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      ASSERT_TRUE(writeDeltaFile(file, Bytes(keyBytes, 1), Bytes(streamBytes, 2), 0));
      std::uint8_t head[8];
      std::rewind(file);
      ASSERT_EQ(std::fread(head, 1, 8, file), 8u);
      (void)std::fseek(file, 0, SEEK_END);
      EXPECT_EQ(deltaFormSize(keyBytes, streamBytes), loadBigEndian32(head + 4));
      // The declared size leaves out the 4-byte id and the size field itself, hence the 8 to reach
      // the file's length.
      EXPECT_EQ(deltaFormSize(keyBytes, streamBytes) + 8,
                static_cast<std::uint64_t>(std::ftell(file)));
      std::fclose(file);
    }
}

TEST_F(EncodeFileTest, AcceptsADifferentPaletteWithAWarning) {
  const std::string key = picture("key.bmp", 5, 3, patternArea(5, 3));
  Bytes recoloured = bmpImage(5, 3);
  // Byte 60 lies in the second palette entry, so size, bit count and pixels still agree with the
  // key frame.
  recoloured[60] ^= 0xFF;
  writeFile(dir.file("f.bmp"), recoloured);
  EncodeReport report;
  ASSERT_TRUE(encodeDeltaFile(dir.file("out.dlt"), {key, dir.file("f.bmp")}, 1, report));
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_NE(report.warnings[0].find("palette"), std::string::npos);
}

TEST_F(EncodeFileTest, AnOddStreamGetsNoStrayByte) {
  const std::string key = picture("key.bmp", 5, 3, patternArea(5, 3));
  Bytes area = patternArea(5, 3);
  area[0] ^= 1;
  const std::string next = picture("next.bmp", 5, 3, area);
  EncodeReport report;
  ASSERT_TRUE(encodeDeltaFile(dir.file("out.dlt"), {key, next}, 1, report));
  EXPECT_EQ(report.streamBytes % 2, 1u);  // count, index, one byte, zero count
  DeltaFileInfo info;
  process.runSettings.deltaPath = dir.file("out.dlt");
  ASSERT_TRUE(inspectDeltaFile(info));
  // The 13 bytes of stream are followed by a pad byte in the file. The chunk must still declare
  // 13, or a reader would take the pad for the start of another frame and the stream would not be
  // complete.
  EXPECT_EQ(info.streamBytes, static_cast<std::int32_t>(report.streamBytes));
  EXPECT_TRUE(info.complete);
}

TEST_F(EncodeFileTest, ASmallPaletteIsFilledUpAndTheHeadersDescribeTheLayout) {
  // A 16-colour palette: pixels start at 54 + 64.
  const Bytes full = bmpImage(5, 3);
  Bytes small =
      cat({Bytes(full.begin(), full.begin() + 54 + 64), Bytes(full.begin() + 1078, full.end())});
  // The new offset of 118 fits in one byte, so the second byte, 4 in the 1078 it replaces, has to
  // be cleared.
  small[10] = static_cast<std::uint8_t>(54 + 64);
  small[11] = 0;
  small[46] = 16;
  small[47] = 0;
  writeFile(dir.file("small.bmp"), small);
  EncodeReport report;
  ASSERT_TRUE(encodeDeltaFile(dir.file("out.dlt"), {dir.file("small.bmp")}, 1, report));
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{
                dir.file("small.bmp") +
                    ": palette of 16 colours filled up to 256 with black; the header counts 256",
                dir.file("small.bmp") +
                    ": 12 pixels use palette entries beyond the 16 the key frame's file holds; "
                    "they show black"}));
  ASSERT_EQ(convert("p", "%d", "0"), 1);
  const Bytes written = readFile(dir.file("p0"));
  // The 240 entries filled in, four bytes each, put the rows back at offset 1078.
  ASSERT_EQ(written.size(), 1078u + 24u);
  EXPECT_EQ(written[10], 0x36);  // bfOffBits = 1078
  EXPECT_EQ(written[11], 0x04);
  EXPECT_EQ(Bytes(written.begin() + 54, written.begin() + 54 + 64),
            Bytes(full.begin() + 54, full.begin() + 54 + 64));
  EXPECT_EQ(Bytes(written.begin() + 54 + 64, written.begin() + 1078), Bytes(1078 - 54 - 64, 0));
  // Pixels keep their values even where these point at filled-up entries; only the colour shown is
  // black.
  EXPECT_EQ(Bytes(written.begin() + 1078, written.end()), patternArea(5, 3));
}

}  // namespace
}  // namespace varnock::testing
