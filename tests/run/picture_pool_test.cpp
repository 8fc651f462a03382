// The run with several picture writer threads: the same pictures as with
// one, the same events, and exact failures and cancels.
#include "run/picture_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "run/deconversion_run.h"
#include "format/delta_encoder.h"
#include "pictures/png_picture.h"
#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "tevrin/my_fwrite.h"
#include "app/run_fields.h"

namespace varnock::testing {
namespace {

using Pictures = std::map<std::string, Bytes>;

// `frames` frames after a `width` x `height` key frame; each changes a few
// scattered stretches, so that a writer's frame must be brought up through
// many runs, some crossing row ends into the padding.
Bytes animation(std::int32_t width, std::int32_t height, int elementBytes, int frames,
                unsigned seed = 7) {
  Bytes area = patternArea(width, height);
  const Bytes key = bmpImage(width, height, area);
  std::mt19937 random(seed);
  std::vector<std::uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    Bytes next = area;
    for (int i = 0; i < 3; ++i) {
      const std::size_t at = random() % next.size();
      const std::size_t length = std::min<std::size_t>(1 + random() % 9, next.size() - at);
      for (std::size_t b = 0; b < length; ++b) next[at + b] = static_cast<std::uint8_t>(random());
    }
    appendFrameRuns(stream, area, next, elementBytes);
    area = std::move(next);
  }
  const std::int32_t widthCode = elementBytes == 1 ? 0 : elementBytes == 2 ? 1 : 2;
  return simpleDeltaFile(widthCode, key, Bytes(stream.begin(), stream.end()));
}

class PoolTest : public CoreTest {
 protected:
  void setFields(const std::string& prefix, const std::string& format = "%03d.PIC",
                 const std::string& to = "1000000") {
    ui.texts[control::pictureField] = dir.file(prefix);
    ui.texts[control::deltaField] = dir.file("in.dlt");
    ui.texts[control::formatField] = format;
    ui.texts[control::fromField] = "0";
    ui.texts[control::toField] = to;
  }
  // How runWith writes its pictures.
  PictureFormat pictureFormat = PictureFormat::bmp;
  // Runs with `jobs` writers into pictures named PREFIX000.PIC, ...
  int runWith(int jobs, const std::string& prefix, const std::string& format = "%03d.PIC") {
    setFields(prefix, format);
    return runDeconversion(ui, readRunSettings(ui),
                           {.pictureFormat = pictureFormat, .pictureJobs = jobs});
  }
  // The pictures whose names start with `prefix`, by name without it.
  Pictures pictures(const std::string& prefix) const {
    Pictures found;
    for (const std::string& name : dir.fileNames())
      if (name.starts_with(prefix) && std::filesystem::is_regular_file(dir.file(name)))
        found[name.substr(prefix.size())] = readFile(dir.file(name));
    return found;
  }
  static std::string numbered(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.PIC", n);
    return name;
  }
};

struct SameCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  int elementBytes;
};

class PoolWritesTheSamePictures : public PoolTest,
                                  public ::testing::WithParamInterface<SameCase> {};

TEST_P(PoolWritesTheSamePictures, AsOneWriterAtEveryNumberOfWriters) {
  const SameCase& c = GetParam();
  useDeltaFile(animation(c.width, c.height, c.elementBytes, 60));
  ASSERT_EQ(runWith(1, "one"), 1);
  const Pictures reference = pictures("one");
  ASSERT_EQ(reference.size(), 61u);
  for (int jobs : {2, 3, 8}) {
    ui.boxes.clear();
    const std::string prefix = "jobs" + std::to_string(jobs) + "-";
    EXPECT_EQ(runWith(jobs, prefix), 1) << jobs;
    EXPECT_TRUE(ui.boxes.empty()) << jobs;
    EXPECT_EQ(pictures(prefix), reference) << jobs << " writers";
    EXPECT_EQ(process.picturesWritten, 61) << jobs;
    EXPECT_EQ(process.picturePool, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, PoolWritesTheSamePictures,
                         ::testing::Values(SameCase{"Bytes", 16, 8, 1},
                                           SameCase{"OddWidthPairs", 5, 3, 2},
                                           SameCase{"Width321Quads", 321, 4, 4},
                                           SameCase{"OnePixelBytes", 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PoolTest, PngPicturesAreTheSameAsWithOneWriter) {
  if (!pngPicturesAvailable()) GTEST_SKIP() << "no PNG in this build";
  useDeltaFile(animation(13, 7, 1, 40));
  pictureFormat = PictureFormat::png;
  ASSERT_EQ(runWith(1, "one", "%03d.png"), 1);
  ASSERT_EQ(runWith(8, "eight", "%03d.png"), 1);
  EXPECT_EQ(pictures("eight"), pictures("one"));
  EXPECT_EQ(pictures("one").size(), 41u);
}

// The events and status texts a front end sees do not change with the
// number of writers: pictures are handed over where they were written.
TEST_F(PoolTest, TheRunsEventsAreTheSameAsWithOneWriter) {
  useDeltaFile(animation(8, 4, 1, 12));
  ASSERT_EQ(runWith(1, "a"), 1);
  const auto events = ui.events;
  const auto status = ui.statusHistory;
  ui.events.clear();
  ui.statusHistory.clear();
  ASSERT_EQ(runWith(8, "a"), 1);
  EXPECT_EQ(ui.events, events);
  EXPECT_EQ(ui.statusHistory, status);
}

// A confirmed cancel: the picture of that pass is still written, and so is
// every picture handed over before it; then the run ends, as with one writer.
TEST_F(PoolTest, ACancelWritesEveryPictureHandedOverAndNothingMore) {
  useDeltaFile(animation(8, 4, 1, 200));
  for (int jobs : {1, 8}) {
    const std::string prefix = "c" + std::to_string(jobs) + "-";
    ui.drains = 0;
    ui.onDrain = [this] {
      if (ui.drains == 50) process.conversionActive = 0;
    };
    ui.events.clear();
    EXPECT_EQ(runWith(jobs, prefix), 1);
    EXPECT_EQ(ui.events.back(), "end cancelled");
    EXPECT_EQ(process.picturesWritten, 51) << jobs;
    EXPECT_EQ(pictures(prefix).size(), 51u) << jobs;
  }
  EXPECT_EQ(pictures("c8-"), pictures("c1-"));
}

// Items one picture of 8 x 4 pixels takes: file header, info header, 256
// palette entries, 4 rows.
constexpr long itemsPerPicture = 1 + 1 + 256 + 4;

// The seam fails every write after a number of items, whichever writer
// makes it, so every picture being written then fails and so would any
// started later. The message names the first failed picture in number
// order; every picture before it is whole; no more pictures fail than
// writers were busy (nothing is started after the failure); the count says
// how many are whole.
TEST_F(PoolTest, AFailedWriteNamesTheFirstFailedPictureAndStartsNothingAfter) {
  useDeltaFile(animation(8, 4, 1, 120));
  ASSERT_EQ(runWith(1, "ref"), 1);
  const Pictures reference = pictures("ref");
  constexpr int jobs = 8;
  for (long items : {itemsPerPicture * 1 + 3, itemsPerPicture * 2 + 200, itemsPerPicture * 40 + 1,
                     itemsPerPicture * 90 + itemsPerPicture - 1}) {
    SCOPED_TRACE("after " + std::to_string(items) + " items");
    const std::string prefix = "f" + std::to_string(items) + "-";
    ui.boxes.clear();
    ui.events.clear();
    failWritesAfterItems(items);
    EXPECT_EQ(runWith(jobs, prefix), 0);
    failWritesAfterItems(-1);

    ASSERT_EQ(ui.boxes.size(), 1u);
    const Pictures written = pictures(prefix);
    int firstFailed = -1, whole = 0, failed = 0;
    for (const auto& [name, bytes] : written) {
      EXPECT_LE(bytes.size(), reference.at(name).size()) << name;
      if (bytes == reference.at(name)) {
        ++whole;
        continue;
      }
      ++failed;
      if (firstFailed < 0) firstFailed = std::stoi(name.substr(0, 3));
    }
    ASSERT_GE(firstFailed, 0);
    EXPECT_EQ(process.runSettings.outputName, dir.file(prefix + numbered(firstFailed)));
    for (int n = 0; n < firstFailed; ++n)
      EXPECT_EQ(written.count(numbered(n)), 1u) << numbered(n) << " is missing";
    EXPECT_LE(failed, jobs);
    EXPECT_EQ(process.picturesWritten, whole);
    EXPECT_EQ(ui.events.back(), "end failed");
    EXPECT_EQ(process.picturePool, nullptr);
  }
}

// The message is shown on the run's thread with the system's reason, as
// it is for one writer.
TEST_F(PoolTest, AnUnwritableNameMidRunIsReportedWithItsReason) {
  useDeltaFile(animation(8, 4, 1, 60));
  std::filesystem::create_directory(dir.file("d") + numbered(25));
  EXPECT_EQ(runWith(8, "d"), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Error opening output file"});
#ifdef _WIN32
  EXPECT_EQ(ui.reasons.back(), "Permission denied");  // what Windows says of a folder
#else
  EXPECT_EQ(ui.reasons.back(), "Is a directory");
#endif
  EXPECT_EQ(process.runSettings.outputName, dir.file("d" + numbered(25)));
  for (int n = 0; n < 25; ++n) EXPECT_EQ(pictures("d").count(numbered(n)), 1u) << n;
}

TEST_F(PoolTest, TheDialogsWriteOnTheRunsThread) {
  resetProcessState();
  EXPECT_EQ(process.runOptions.pictureJobs, 1);
  useDeltaFile(animation(8, 4, 1, 3));
  process.mainDialog = &ui;
  setFields("w");
  bool poolSeen = false;
  ui.onDrain = [&] { poolSeen |= process.picturePool != nullptr; };
  ASSERT_EQ(runFromFields(ui), 1);
  EXPECT_FALSE(poolSeen);
}

TEST(DefaultPictureJobs, IsBetweenOneAndFour) {
  EXPECT_GE(defaultPictureJobs(), 1);
  EXPECT_LE(defaultPictureJobs(), 4);
}

}  // namespace
}  // namespace varnock::testing
