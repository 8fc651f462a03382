/*
 * Checks how a delta file is turned into the process state a run works from: the header, the key
 * frame's picture and one joined stream of delta data. A test builds a file, points the process
 * state at it, loads it, and looks at the return value, the boxes shown and the state left behind.
 * Two tables hold files that are refused and files cut short; the latter are loaded without and
 * then with salvaging. The last group, left out on Windows, feeds the loader through a pipe, which
 * cannot seek and shows exactly how many bytes were taken.
 */
#include "format/delta_loader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "run/run_load.h"

namespace varnock {

// Cuts print as their fields.
static void PrintTo(const DeltaCut& c, std::ostream* out) {
  *out << "{container " << c.containerBytes << ", held " << c.containerHeldBytes << "; chunk at "
       << c.chunkOffset << ", " << c.chunkBytes << ", held " << c.chunkHeldBytes << "}";
}

}  // namespace varnock

namespace varnock::testing {
namespace {

using LoaderTest = CoreTest;

Bytes streamBytes() {
  const DeltaStream& s = process.deltaStream;
  // Copies the whole stream, whatever the current reading position is.
  return Bytes(s.data.get(), s.data.get() + s.size);
}

struct LoadFailure {
  const char* name;
  Bytes file;
  // In the order shown; the style is compared as well as the text.
  std::vector<ShownBox> boxes;
};

// Cases print as their names in test listings.
void PrintTo(const LoadFailure& c, std::ostream* out) { *out << c.name; }

// Runs outside any test body, so it only builds bytes and leaves process and ui alone.
std::vector<LoadFailure> loadFailures() {
  const Bytes key = bmpImage(5, 3);
  Bytes notBm = key;
  notBm[1] = 'X';
  Bytes fourBit = key;
  fourBit[28] = 4;
  // Patches the 32-bit width at offset 18 and height at 22 but leaves the pixels as they are, so
  // that sizes no real area could have can be declared.
  auto withSize = [&](std::int32_t width, std::int32_t height) {
    Bytes bmp = key;
    const Bytes w = littleEndian32(static_cast<std::uint32_t>(width));
    const Bytes h = littleEndian32(static_cast<std::uint32_t>(height));
    std::copy(w.begin(), w.end(), bmp.begin() + 18);
    std::copy(h.begin(), h.end(), bmp.begin() + 22);
    return bmp;
  };
  const ShownBox invalid{"Invalid deltafile", BoxStyle::error};
  // Sizes are taken as signed 32-bit numbers, which makes 0x80000000 and 0xFFFFFFF0 negative, and
  // 65536 x 32768 is 2^31, one more than such a number can hold. The key frame cut after 20 bytes
  // ends before its bit count at offset 28 and brings two boxes, first the read error and then the
  // refusal of its depth.
  return {
      {"ThreeBytes", text("FOR"), {{"Error reading deltafile", BoxStyle::error}}},
      {"List", DeltaFileBuilder().header(0).keyFrame(key).build("LIST", "ORVO"), {invalid}},
      {"NotIff", text("RIFF....WAVE"), {invalid}},
      {"OtherFormType",
       DeltaFileBuilder().header(0).keyFrame(key).build("FORM", "ILBM"),
       {invalid}},
      {"FormTypeCut", cat({text("FORM"), bigEndian32(16), text("OR")}), {invalid}},
      {"HeaderCut", DeltaFileBuilder().chunkDeclaring("OHDR", 96, Bytes(40)).build(), {invalid}},
      {"VersionCut",
       DeltaFileBuilder().header(0).chunkDeclaring("OVRS", 16, Bytes(3)).build(),
       {invalid}},
      {"NoKeyFrame", DeltaFileBuilder().header(0).version().delta(Bytes(8)).build(), {invalid}},
      {"DeltaBeforeKeyFrame",
       DeltaFileBuilder().header(0).delta(frameEnd()).keyFrame(key).build(),
       {invalid}},
      {"ChunkSizeNegative",
       DeltaFileBuilder()
           .header(0)
           .chunkDeclaring("JUNK", 0x80000000u, Bytes(8))
           .keyFrame(key)
           .build(),
       {invalid}},
      {"ContainerSizeNegative",
       DeltaFileBuilder().header(0).keyFrame(key).build("FORM", "ORVO", 0xFFFFFFF0u),
       {invalid}},
      {"DeltaPastEnd",
       DeltaFileBuilder().keyFrame(key).chunkDeclaring("ODLT", 100, Bytes(10)).build(),
       {{"Deltafile read error", BoxStyle::error}}},
      {"KeyFrameNotBm",
       DeltaFileBuilder().keyFrame(notBm).build(),
       {{"Invalid deltafile", BoxStyle::plain}}},
      {"KeyFrameFourBit",
       DeltaFileBuilder().keyFrame(fourBit).build(),
       {{"Currently only 8 bit delta supported", BoxStyle::error}}},
      {"KeyFrameZeroWidth", DeltaFileBuilder().keyFrame(withSize(0, 3)).build(), {invalid}},
      {"KeyFrameNegativeWidth", DeltaFileBuilder().keyFrame(withSize(-4, 3)).build(), {invalid}},
      {"KeyFrameNegativeHeight", DeltaFileBuilder().keyFrame(withSize(5, -1)).build(), {invalid}},
      {"KeyFrameAreaBeyond32Bits",
       DeltaFileBuilder().keyFrame(withSize(65536, 32768)).build(),
       {invalid}},
      {"KeyFrameHeaderCut",
       DeltaFileBuilder()
           .chunkDeclaring("OKEY", 1078, Bytes(key.begin(), key.begin() + 20))
           .build(),
       {{"Error reading deltafile", BoxStyle::error},
        {"Currently only 8 bit delta supported", BoxStyle::error}}},
  };
}

class LoaderFailureTest : public CoreTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoaderFailureTest, ReportsAndRefuses) {
  useDeltaFile(GetParam().file);
  EXPECT_EQ(loadDeltaFile(), 0);
  EXPECT_EQ(ui.boxes, GetParam().boxes);
}

// The row's name becomes part of the test's name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Loader, LoaderFailureTest, ::testing::ValuesIn(loadFailures()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, MissingFileCannotBeOpened) {
  process.runSettings.deltaPath = dir.file("nothing-here.dlt");
  EXPECT_EQ(loadDeltaFile(), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Cannot open deltafile"});
}

TEST_F(LoaderTest, DeltaPastEndLeavesNoBuffer) {
  // The same file as the DeltaPastEnd row, but here the state counts: a failed read gives up the
  // buffer and does not keep the ten bytes that were there.
  useDeltaFile(
      DeltaFileBuilder().keyFrame(bmpImage(5, 3)).chunkDeclaring("ODLT", 100, Bytes(10)).build());
  EXPECT_EQ(loadDeltaFile(), 0);
  EXPECT_EQ(process.deltaStream.data, nullptr);
}

TEST_F(LoaderTest, FileWithoutDeltaChunksGivesEmptyStream) {
  const Bytes key = bmpImage(5, 3);
  useDeltaFile(simpleDeltaFile(0, key, {}));
  ASSERT_EQ(loadDeltaFile(), 1);
  EXPECT_TRUE(ui.boxes.empty());
  // Having no delta data is no error: the load succeeds and still sets up the key frame's picture.
  EXPECT_EQ(process.deltaStream.size, 0);
  EXPECT_EQ(process.deltaStream.position, 0);
  ASSERT_NE(process.currentFrame, nullptr);
  EXPECT_EQ(process.currentFrame->width(), 5);
  EXPECT_EQ(process.currentFrame->stride, 8);
  // Three rows of 8 bytes, padding included.
  EXPECT_EQ(Bytes(process.currentFrame->pixels, process.currentFrame->pixels + 24),
            patternArea(5, 3));
}

TEST_F(LoaderTest, DeltaChunksAreJoinedInFileOrderWithoutPadBytes) {
  Bytes first(10), second(7);
  for (int i = 0; i < 10; ++i) first[i] = static_cast<std::uint8_t>(i + 1);
  for (int i = 0; i < 7; ++i) second[i] = static_cast<std::uint8_t>(0xB0 + i);
  // An unknown chunk lies between the two parts, and the second part is odd and so has a pad byte.
  // The ODLT chunk inside the nested FORM must be passed over, not entered: its 9, 9 may not reach
  // the stream, which holds 10 + 7 = 17 bytes.
  useDeltaFile(DeltaFileBuilder()
                   .header(0)
                   .keyFrame(bmpImage(5, 3))
                   .delta(first)
                   .chunk("JUNK", Bytes(3, 0xEE))
                   .delta(second)
                   .chunk("FORM", cat({text("ORVO"), text("ODLT"), bigEndian32(2), Bytes{9, 9}}))
                   .build());
  ASSERT_EQ(loadDeltaFile(), 1);
  EXPECT_EQ(streamBytes(), cat({first, second}));
}

TEST_F(LoaderTest, SecondKeyFrameStartsTheDeltaDataAgain) {
  const Bytes later = bmpImage(3, 2, patternArea(3, 2, 9));
  // The twelve bytes before the second key frame apply to a picture that is replaced, so they are
  // dropped with it and only the last three bytes remain.
  useDeltaFile(DeltaFileBuilder()
                   .keyFrame(bmpImage(5, 3))
                   .delta(Bytes(12, 1))
                   .keyFrame(later)
                   .delta(Bytes{4, 5, 6})
                   .build());
  ASSERT_EQ(loadDeltaFile(), 1);
  EXPECT_EQ(streamBytes(), (Bytes{4, 5, 6}));
  EXPECT_EQ(process.currentFrame->width(), 3);
}

TEST_F(LoaderTest, ElementWidthIsLittleEndianAtOffsetFour) {
  useDeltaFile(simpleDeltaFile(2, bmpImage(5, 3), {}));
  ASSERT_EQ(loadDeltaFile(), 1);
  EXPECT_EQ(process.deltaHeader.elementWidth(), 2);
  // In big-endian order the 2 would stand in byte 7 instead.
  EXPECT_EQ(process.deltaHeader.bytes[4], 2);
}

TEST_F(LoaderTest, ASecondLoadReplacesTheStreamAndKeepsAnEarlierHeader) {
  useDeltaFile(simpleDeltaFile(1, bmpImage(5, 3), Bytes(20, 7)), "one.dlt");
  ASSERT_EQ(loadDeltaFile(), 1);
  // Leaves the state as if part of the stream had been read. The next stream has only 6 bytes, so
  // a position of 12 carried over would lie beyond its end.
  process.deltaStream.position = 12;
  process.currentFrame.reset();

  useDeltaFile(DeltaFileBuilder().keyFrame(bmpImage(5, 3)).delta(Bytes(6, 8)).build(), "two.dlt");
  ASSERT_EQ(loadDeltaFile(), 1);
  EXPECT_EQ(process.deltaStream.position, 0);
  EXPECT_EQ(streamBytes(), Bytes(6, 8));
  EXPECT_EQ(process.deltaHeader.elementWidth(), 1);  // no OHDR in the second file
}

TEST_F(LoaderTest, TheBufferHoldsExactlyWhatFollowsTheKeyFrame) {
  const Bytes file = simpleDeltaFile(0, bmpImage(5, 3), Bytes(9, 3));
  useDeltaFile(file);
  ASSERT_EQ(loadDeltaFile(), 1);
  // After the key frame: the ODLT header, 9 bytes and the pad byte.
  EXPECT_EQ(process.deltaStream.capacity, 8 + 9 + 1);
}

TEST_F(LoaderTest, ObserverSeesEveryChunkInOrder) {
  const Bytes file =
      DeltaFileBuilder().header(0).chunk("ABCD", Bytes(3)).keyFrame(bmpImage(5, 3)).build();
  std::FILE* stream = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), stream);
  // The chunks are read from the current position, which is the file's end after writing.
  std::rewind(stream);
  std::vector<std::string> ids;
  const ChunkHandler observer = [&](std::FILE*, ChunkHeader& header, IffContext&) {
    ids.emplace_back(header.id.begin(), header.id.end());
    // Nonzero lets the load go on.
    return 1;
  };
  DeltaLoad load = processLoad();
  EXPECT_EQ(readDeltaChunks(stream, load, &observer), 1);
  std::fclose(stream);
  EXPECT_EQ(ids, (std::vector<std::string>{"OHDR", "ABCD", "OKEY"}));
  // The observer only watches: the key frame it was shown has been read by the load as well.
  EXPECT_TRUE(load.keyFrameRead);
}

TEST_F(LoaderTest, AnObserverThatSaysNoEndsTheLoadAsAReportedFailure) {
  const Bytes file = simpleDeltaFile(0, bmpImage(5, 3), {});
  std::FILE* stream = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), stream);
  std::rewind(stream);
  const ChunkHandler observer = [](std::FILE*, ChunkHeader& header, IffContext&) {
    // Accepts the header chunk and objects at the key frame, so the load is stopped midway.
    return hasId(header, "OKEY") ? 0 : 1;
  };
  EXPECT_EQ(loadDeltaStream(stream, {.observer = &observer}), 0);
  std::fclose(stream);
  EXPECT_TRUE(ui.boxes.empty());  // the observer's own message would be the only one
  EXPECT_EQ(process.currentFrame, nullptr);
}

// ---------------------------------------------------------------------------
// Files cut short, loaded as the dialogs load them and salvaging

// How one load of a case goes.
struct CutLoad {
  // 1 for a load that succeeds, even if it shows a box, and 0 for one that is refused.
  int loaded;
  std::vector<std::string> boxes;
};

struct CutCase {
  const char* name;
  Bytes file;  // as it lies on disk
  CutLoad plain;
  CutLoad salvaged;
  Bytes stream;  // what the salvaging load's stream holds
  DeltaCut cut;  // and what it says was cut
  // False where the file ends inside the key frame: that still loads, with part of the rows
  // missing.
  bool keyFrameComplete = true;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

// Three frames of one byte each, 13 bytes a frame: 39 bytes, and a pad byte.
Bytes cutStream() {
  // A frame is a count, an index, one byte of data and the ending zero: 4 + 4 + 1 + 4.
  return cat({run(0, {0xA1}), frameEnd(), run(1, {0xA2}), frameEnd(), run(2, {0xA3}), frameEnd()});
}

std::vector<CutCase> cutCases() {
  const Bytes key = bmpImage(5, 3);
  const Bytes stream = cutStream();
  const Bytes whole = simpleDeltaFile(0, key, stream);
  // The container's 12 bytes, OHDR with 8 + 96 and OVRS with 8 + 16 put the key frame's chunk at
  // 140. Its 1102 bytes and their header put ODLT at 1250, and the file ends at 1298.
  const std::int64_t okeyAt = 12 + 104 + 24;
  const std::int64_t odltAt = okeyAt + 8 + static_cast<std::int64_t>(key.size());
  const auto size = [](const Bytes& file) { return static_cast<std::int64_t>(file.size()); };
  const std::int64_t declared = size(whole);
  // The offsets below rest on this layout, so a change in how the test files are built shows up
  // here first.
  EXPECT_EQ(declared, odltAt + 8 + 40);
  const auto at = [](std::int64_t offset) { return static_cast<std::size_t>(offset); };
  const auto first = [&](std::size_t bytes) {
    return Bytes(stream.begin(), stream.begin() + bytes);
  };
  const CutLoad readError{0, {"Deltafile read error"}};
  const CutLoad fine{1, {}};
  // The container cut short at `held` bytes, no chunk.
  const auto container = [&](std::int64_t held) { return DeltaCut{declared, held}; };
  // An ODLT chunk cut short after `held` of its 39 bytes.
  const auto chunk = [&](std::int64_t chunkAt, std::int32_t chunkBytes, std::int32_t held,
                         std::int64_t containerBytes, std::int64_t containerHeld) {
    // The container's sizes are passed separately, because a chunk can lack data in a container
    // that is whole.
    return DeltaCut{containerBytes, containerHeld, chunkAt, chunkBytes, held};
  };

  // Two ODLT chunks: the first frame, then the other two.
  const Bytes twoChunks = DeltaFileBuilder()
                              .header(0)
                              .version()
                              .keyFrame(key)
                              .delta(first(13))
                              .delta(Bytes(stream.begin() + 13, stream.end()))
                              .build();
  // The first part's 13 bytes have a pad byte, so the second chunk starts 8 + 14 bytes after the
  // first, at 1272.
  const std::int64_t secondAt = odltAt + 8 + 14;
  // An unknown chunk after the stream.
  const Bytes withJunk = DeltaFileBuilder()
                             .header(0)
                             .version()
                             .keyFrame(key)
                             .delta(stream)
                             .chunk("JUNK", Bytes(20, 0xEE))
                             .build();
  // A container of odd size: its last chunk is odd and has no pad byte.
  const Bytes oddContainer = DeltaFileBuilder()
                                 .header(0)
                                 .version()
                                 .keyFrame(key)
                                 .raw(cat({text("ODLT"), bigEndian32(3), Bytes{0, 0, 0}}))
                                 .build();
  // An ODLT chunk that declares more than the container, which is whole.
  const Bytes pastTheContainer = DeltaFileBuilder()
                                     .header(0)
                                     .version()
                                     .keyFrame(key)
                                     .chunkDeclaring("ODLT", 100, stream)
                                     .build();

  // In these rows a plain load fails only when ODLT data is missing, even if the cut falls between
  // two frames, for the loader counts bytes and not frames. A cut at a chunk's start, in a chunk
  // header, at the last pad byte or in an unknown chunk loads either way and is just recorded. One
  // inside the key frame loads too, but shows a box. Salvaging keeps part of a frame as well: of
  // 30 bytes held all 30 reach the stream, two frames and four bytes.
  return {
      {"Whole", whole, fine, fine, stream, container(declared)},
      {"OddContainerWithoutItsPadByte", oddContainer, fine, fine, Bytes(3, 0),
       DeltaCut{size(oddContainer), size(oddContainer)}},
      {"InTheKeyFrame",
       cutShort(whole, at(okeyAt + 8 + 1078 + 10)),
       {1, {"Error reading deltafile"}},
       {1, {"Error reading deltafile"}},
       {},
       container(okeyAt + 8 + 1078 + 10),
       false},
      {"RightAfterTheKeyFrame", cutShort(whole, at(odltAt)), fine, fine, {}, container(odltAt)},
      {"InsideAChunkHeader",
       cutShort(whole, at(odltAt + 5)),
       fine,
       fine,
       {},
       container(odltAt + 5)},
      {"BetweenFrames", cutShort(whole, at(odltAt + 8 + 26)), readError, fine, first(26),
       chunk(odltAt, 39, 26, declared, odltAt + 8 + 26)},
      {"InsideAFrame", cutShort(whole, at(odltAt + 8 + 30)), readError, fine, first(30),
       chunk(odltAt, 39, 30, declared, odltAt + 8 + 30)},
      {"RightAfterAChunkHeader",
       cutShort(whole, at(odltAt + 8)),
       readError,
       fine,
       {},
       chunk(odltAt, 39, 0, declared, odltAt + 8)},
      // The chunk's pad byte is the container's: lacking it, the file is cut short.
      {"BeforeTheLastPadByte", cutShort(whole, at(declared - 1)), fine, fine, stream,
       container(declared - 1)},
      {"InsideTheSecondDeltaChunk", cutShort(twoChunks, at(secondAt + 8 + 5)), readError, fine,
       first(13 + 5), chunk(secondAt, 26, 5, size(twoChunks), secondAt + 8 + 5)},
      {"AtTheBoundaryBetweenTwoDeltaChunks", cutShort(twoChunks, at(secondAt)), fine, fine,
       first(13), DeltaCut{size(twoChunks), secondAt}},
      {"InsideAnUnknownChunk", cutShort(withJunk, size(withJunk) - 7), fine, fine, stream,
       DeltaCut{size(withJunk), size(withJunk) - 7}},
      {"DeltaChunkPastTheWholeContainer", pastTheContainer, readError, fine, stream,
       chunk(odltAt, 100, 39, size(pastTheContainer), size(pastTheContainer))},
  };
}

class LoaderCutTest : public CoreTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LoaderCutTest, LoadsAsFarAsTheFileGoesAndSaysWhatWasCut) {
  const CutCase& c = GetParam();
  useDeltaFile(c.file);
  // Both loads use the same process state, the plain one first, so salvaging also has to work
  // right after a load that failed.
  for (const bool salvage : {false, true}) {
    SCOPED_TRACE(salvage ? "salvaging" : "as the dialogs load");
    const CutLoad& expected = salvage ? c.salvaged : c.plain;
    ui.boxes.clear();
    process.runOptions.salvage = salvage;
    ASSERT_EQ(loadDeltaFile(), expected.loaded);
    EXPECT_EQ(ui.boxTexts(), expected.boxes);
    if (!expected.loaded) {
      // As ever: the delta data is given up.
      EXPECT_EQ(process.deltaStream.data, nullptr);
      continue;
    }
    // Salvaging changes nothing for a file that loads without it.
    EXPECT_EQ(streamBytes(), c.stream);
    // The cut is recorded without salvaging too, as long as the load succeeds.
    EXPECT_EQ(process.deltaStream.cut, c.cut);
    EXPECT_EQ(process.deltaStream.position, 0);
    ASSERT_NE(process.currentFrame, nullptr);
    EXPECT_EQ(process.currentFrame->complete, c.keyFrameComplete);
  }
}

INSTANTIATE_TEST_SUITE_P(Loader, LoaderCutTest, ::testing::ValuesIn(cutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The values are the container's declared and held sizes, then the chunk's offset, declared size
// and held size. In the first, 6350 + 8 + 9688 = 16046, so the chunk ends with the container and
// both are one byte short. A part that is whole goes unmentioned, and with nothing cut the text is
// empty.
TEST(DeltaCutReason, SaysWhatWasDeclaredAndWhatIsThere) {
  EXPECT_EQ(deltaCutReason({16046, 16045, 6350, 9688, 9687}),
            "the ODLT chunk at offset 6350 declares 9688 bytes, the file holds 9687 of them; the "
            "container declares 16046 bytes, the file holds 16045");
  EXPECT_EQ(deltaCutReason({16046, 6350}),
            "the container declares 16046 bytes, the file holds 6350");
  EXPECT_EQ(deltaCutReason({1200, 1200, 1100, 100, 40}),
            "the ODLT chunk at offset 1100 declares 100 bytes, the file holds 40 of them");
  EXPECT_EQ(deltaCutReason({1200, 1200}), "");
}

#ifndef _WIN32
// A pipe, opened by name as standard input is, with `bytes` in it and the
// writing end still open: a read that waited for its end would never return.
class PipeLoaderTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(pipe(ends_), 0);
    // Gives the pipe's reading end a path, so that the ordinary load by name can be used.
    process.runSettings.deltaPath = "/dev/fd/" + std::to_string(ends_[0]);
  }
  void TearDown() override {
    close(ends_[0]);
    // A test that closes the writing end sets it to -1. Closing the old number again could hit
    // another file opened since.
    if (ends_[1] >= 0) close(ends_[1]);
    CoreTest::TearDown();
  }
  void send(const Bytes& bytes) {
    // Nothing reads while this writes, so the bytes must fit into the pipe's buffer or the call
    // would block. The files sent here stay below 1300 bytes.
    ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the loader left in the pipe.
  std::string rest() {
    // Reading reports the end only once no writing end is open; otherwise the loop below would
    // wait forever.
    close(ends_[1]);
    ends_[1] = -1;
    std::string left;
    char buffer[64];
    for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;) left.append(buffer, n);
    return left;
  }
  int ends_[2] = {-1, -1};
};

TEST_F(PipeLoaderTest, IsReadToTheContainersDeclaredEndAndNoFurther) {
  send(cat({simpleDeltaFile(0, bmpImage(5, 3), Bytes(9, 3)), text("TAIL")}));
  ASSERT_EQ(loadDeltaFile(), 1);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(streamBytes(), Bytes(9, 3));
  // The loader has to take the pad byte after the 9 bytes of data and stop there. Buffered reading
  // ahead would have swallowed the tail.
  EXPECT_EQ(rest(), "TAIL");
}

TEST_F(PipeLoaderTest, WhatIsNoDeltaFileIsRefusedFromItsFirstFourBytes) {
  send(text("RIFF....WAVE"));
  EXPECT_EQ(loadDeltaFile(), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Invalid deltafile"});
  // Eight of the twelve bytes are still in the pipe: the id alone was enough to refuse.
  EXPECT_EQ(rest(), "....WAVE");
}

TEST_F(PipeLoaderTest, AContainerCutShortLoadsAsTheSameFileWould) {
  const Bytes file = simpleDeltaFile(0, bmpImage(5, 3), Bytes(9, 3));
  // The last chunk's data takes 10 bytes with its pad, so dropping 6 leaves 4 of the 9 declared.
  send(Bytes(file.begin(), file.end() - 6));
  // With the writing end open the loader would wait for the missing bytes instead of meeting the
  // end.
  close(ends_[1]);
  ends_[1] = -1;
  EXPECT_EQ(loadDeltaFile(), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Deltafile read error"});
}

TEST_F(PipeLoaderTest, AContainerCutShortIsSalvagedAsTheSameFileWouldBe) {
  const Bytes file = simpleDeltaFile(0, bmpImage(5, 3), Bytes(9, 3));
  send(cutShort(file, file.size() - 6));
  close(ends_[1]);
  ends_[1] = -1;
  process.runOptions.salvage = true;
  ASSERT_EQ(loadDeltaFile(), 1);
  EXPECT_TRUE(ui.boxes.empty());
  // What arrived before the cut is kept: four of the nine bytes, each a 3.
  EXPECT_EQ(streamBytes(), Bytes(4, 3));
  // Counted back from the end of the whole file: 10 bytes of padded data and the chunk's 8-byte
  // header.
  const auto odltAt = static_cast<std::int64_t>(file.size()) - 8 - 10;
  EXPECT_EQ(process.deltaStream.cut,
            (DeltaCut{static_cast<std::int64_t>(file.size()),
                      static_cast<std::int64_t>(file.size()) - 6, odltAt, 9, 4}));
}
#endif

}  // namespace
}  // namespace varnock::testing
