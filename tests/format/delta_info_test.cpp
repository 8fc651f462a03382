/*
 * Checks what inspecting a delta file reports: the picture's size, the chunks met, the number of
 * frames and the place where the stream stops making sense. Files are built in memory, written out
 * and inspected, either by the path in the process state or through an open stream that can be
 * salvaged. The tests keep apart a file that does not load and shows a box, one that loads with a
 * broken or cut stream, and a complete one.
 */
#include "format/delta_info.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "format/info_json.h"
#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "run/run_load.h"

namespace varnock::testing {
namespace {

using InfoTest = CoreTest;

TEST_F(InfoTest, CountsFramesAndTellsWhereTheStreamBreaks) {
  // The first frame takes 14 bytes: count, index, two bytes of data and the ending zero. The
  // second is a bare zero count of 4 bytes.
  const Bytes twoFrames = cat({run(0, {1, 2}, 2), frameEnd(), frameEnd()});  // 18 bytes
  const struct {
    const char* name;
    std::int32_t elementWidth;
    Bytes stream;
    std::int64_t frames;
    bool complete;
    // Where the frame that could not be read begins, counted from the start of the stream, and not
    // the word at fault: an unended third frame is reported at 18, right after the two good ones.
    // -1 stands for no break.
    std::int32_t breakOffset;
  } cases[] = {
      {"Empty", 1, {}, 0, true, -1},
      {"Complete", 1, twoFrames, 2, true, -1},
      {"StrayBytes", 1, cat({twoFrames, Bytes{0, 0}}), 2, false, 18},
      {"LastFrameUnended", 1, cat({twoFrames, run(3, {1, 2}, 2)}), 2, false, 18},
      {"RunPastTheArea", 1, cat({twoFrames, run(12, {1, 2}, 2), frameEnd()}), 2, false, 18},
      {"NegativeCount", 0, cat({frameEnd(), littleEndian32(0xFFFFFFFFu), littleEndian32(0)}), 1,
       false, 4},
      {"UnknownWidth", 9, twoFrames, 0, false, 0},
  };
  // A broken stream is no load failure, so inspection succeeds in each case. The area has 8 x 3 =
  // 24 bytes, so in RunPastTheArea the two-byte element 12 would start at byte 24, just past the
  // end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useDeltaFile(simpleDeltaFile(c.elementWidth, bmpImage(5, 3), c.stream));
    DeltaFileInfo info;
    ASSERT_TRUE(inspectDeltaFile(info));
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.complete, c.complete);
    EXPECT_EQ(info.breakOffset, c.breakOffset);
    EXPECT_EQ(info.streamBytes, static_cast<std::int32_t>(c.stream.size()));
    // Inspection leaves no picture behind in the process state.
    EXPECT_EQ(process.currentFrame, nullptr);
  }
}

TEST_F(InfoTest, ReportsThePictureAndEveryChunkMet) {
  useDeltaFile(DeltaFileBuilder()
                   .header(2)
                   .chunk("XTRA", Bytes(5))
                   .keyFrame(bmpImage(321, 2))
                   .delta(frameEnd())
                   .build());
  DeltaFileInfo info;
  ASSERT_TRUE(inspectDeltaFile(info));
  EXPECT_EQ(info.width, 321);
  EXPECT_EQ(info.height, 2);
  // Rows are padded to a multiple of four bytes, so 321 becomes 324.
  EXPECT_EQ(info.stride, 324);
  EXPECT_EQ(info.bitCount, 8);
  // The header's value is not the size itself: 2 stands for elements of four bytes.
  EXPECT_EQ(info.elementBytes, 4);
  ASSERT_EQ(info.chunks.size(), 4u);
  // Offsets count from the start of the file, past the container's 12 bytes. A chunk takes 8 bytes
  // of header plus its data, padded to even: OHDR leads to 116, XTRA's 5 bytes count as 6 and lead
  // to 130, and the key frame leads to 1864.
  const std::pair<const char*, std::int64_t> expected[] = {
      {"OHDR", 12},
      {"XTRA", 12 + 8 + 96},
      {"OKEY", 12 + 8 + 96 + 8 + 6},
      {"ODLT", 12 + 8 + 96 + 8 + 6 + 8 + 1078 + 648}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(info.chunks[i].id.begin(), info.chunks[i].id.end()), expected[i].first);
    EXPECT_EQ(info.chunks[i].offset, expected[i].second);
  }
  // The declared size, without the pad byte.
  EXPECT_EQ(info.chunks[1].size, 5);
}

// A file cut short is never complete, and salvaged its frames are those
// before the cut; the JSON names the sizes only for a file cut short.
TEST_F(InfoTest, AFileCutShortIsNeverCompleteAndSalvagedCountsTheFramesBeforeTheCut) {
  const Bytes stream = cat({run(0, {1}), frameEnd(), run(1, {2}), frameEnd(), run(2, {3}),
                            frameEnd()});  // 13 bytes a frame
  const Bytes whole = simpleDeltaFile(0, bmpImage(5, 3), stream);
  // ODLT comes last, with 8 bytes of header, 39 of data and one pad byte.
  const std::size_t odltAt = whole.size() - 8 - 40;
  // Thirty bytes held are two frames of 13 and four bytes of a third, so the break is at 26. With
  // exactly 26 held the stream ends cleanly and has no break, yet the file is still not complete.
  const struct {
    const char* name;
    std::size_t length;
    bool salvage;
    bool loads;
    std::int64_t frames;
    std::int32_t breakOffset;
    std::vector<std::string> keys;  // of those that only a file cut short has
  } cases[] = {
      {"Whole", whole.size(), true, true, 3, -1, {}},
      {"RightAfterTheKeyFrame",
       odltAt,
       false,
       true,
       0,
       -1,
       {"containerBytes", "containerHeldBytes"}},
      {"InsideAFrame", odltAt + 8 + 30, false, false, 0, -1, {}},
      {"InsideAFrameSalvaged",
       odltAt + 8 + 30,
       true,
       true,
       2,
       26,
       {"containerBytes", "containerHeldBytes", "cutChunk"}},
      {"BetweenFramesSalvaged",
       odltAt + 8 + 26,
       true,
       true,
       2,
       -1,
       {"containerBytes", "containerHeldBytes", "cutChunk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.boxes.clear();
    useDeltaFile(cutShort(whole, c.length));
    std::FILE* file = std::fopen(process.runSettings.deltaPath.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    DeltaFileInfo info;
    // Salvaging is an argument of this call, which works on a stream the test opens and closes
    // itself.
    const bool loaded =
        inspectDeltaStream(file, info, process.maxPictureBytes, processLoad().report, c.salvage);
    std::fclose(file);
    ASSERT_EQ(loaded, c.loads);
    if (!loaded) {
      EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Deltafile read error"});
      continue;
    }
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.breakOffset, c.breakOffset);
    EXPECT_EQ(info.complete, c.length == whole.size());
    EXPECT_EQ(info.cut.containerBytes, static_cast<std::int64_t>(whole.size()));
    EXPECT_EQ(info.cut.containerHeldBytes, static_cast<std::int64_t>(c.length));
    // The chunk counts as cut only once its header was read and data is missing. A cut right after
    // the key frame leaves just the container short.
    EXPECT_EQ(info.cut.chunkCutShort(),
              c.salvage && c.length > odltAt + 8 && c.length < whole.size());
    const std::string json = infoJson(info, std::nullopt);
    // Absence is checked as well as presence: a whole file must show none of these keys.
    for (const std::string key : {"containerBytes", "containerHeldBytes", "cutChunk"}) {
      const bool expected = std::count(c.keys.begin(), c.keys.end(), key) == 1;
      EXPECT_EQ(json.find("\"" + key + "\":") != std::string::npos, expected) << key << json;
    }
    if (info.cut.chunkCutShort()) {
      EXPECT_NE(
          json.find("\"cutChunk\": {\"id\": \"ODLT\", \"offset\": " + std::to_string(odltAt) +
                    ", \"size\": 39, \"held\": " + std::to_string(c.length - odltAt - 8) + "},"),
          std::string::npos)
          << json;
    }
  }
}

TEST_F(InfoTest, AFileThatDoesNotLoadIsReported) {
  // The container's id is right, but nothing follows it.
  useDeltaFile(text("FORM"));
  DeltaFileInfo info;
  EXPECT_FALSE(inspectDeltaFile(info));
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Invalid deltafile"});
}

}  // namespace
}  // namespace varnock::testing
