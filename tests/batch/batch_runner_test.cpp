// Files converted at once, each on a run state of its own, give what each
// gives alone; and what each file's outcome says.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "animation/gif_animation.h"
#include "animation/webp_animation.h"
#include "batch/batch_runner.h"
#include "pictures/png_picture.h"
#include "run/deconversion_run.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"

namespace varnock::testing {
namespace {

using Tree = std::map<std::string, Bytes>;

// Every file under `root`, by its path below it.
Tree readTree(const std::string& root) {
  // A missing root gives an empty tree and not an error, so whoever compares two trees must also
  // check that one of them holds something.
  Tree tree;
  if (!std::filesystem::exists(root)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      tree[std::filesystem::relative(entry.path(), root).string()] =
          readFile(entry.path().string());
  return tree;
}

class BatchRunnerTest : public CoreTest {
 protected:
  // Sixteen files of several sizes and element widths, two of them damaged.
  std::vector<BatchTask> makeTasks(const std::string& out, BatchFormat format) {
    std::vector<BatchTask> tasks;
    for (int n = 0; n < 16; ++n) {
      // Gives 1, 2 and 4 in turn. For n = 5 it is 1 << 2 = 4, and the first argument below is 5 +
      // 5 * 4 = 25.
      const int elementBytes = 1 << (n % 3);
      // File 5 breaks inside its last frame; file 9 is no delta file.
      Bytes file = scatteredAnimation(5 + n % 7 * elementBytes, 3 + n % 4, elementBytes, 8 + n,
                                      10u + n, n == 5);
      // Byte 9 lies in the type that follows FORM and the four size bytes, so ORVO becomes OXVO.
      if (n == 9) file[9] = 'X';
      const std::string name = "f" + std::to_string(n);
      // The inputs have the same paths whatever `out` is: a second call writes them again, and
      // only the outputs go elsewhere.
      writeFile(dir.file(name + ".dlt"), file);
      // Pictures go into a folder named after the file, while an animation's output is a name with
      // an extension.
      const bool animation = format == BatchFormat::gif || format == BatchFormat::webp;
      tasks.push_back(
          {dir.file(name + ".dlt"), dir.file(out + "/" + name + (animation ? ".anim" : ""))});
    }
    return tasks;
  }

  // Keys the results by task number, as files converted on several threads may finish in another
  // order than they were listed. The map is filled without a lock, so calls of `finished` must not
  // overlap.
  std::map<std::size_t, FinishedFile> convertAll(const std::vector<BatchTask>& tasks,
                                                 const ConversionSettings& settings, int jobs) {
    std::map<std::size_t, FinishedFile> files;
    convertFiles(tasks, settings, jobs,
                 {.before = {},
                  .after = {},
                  .finished = [&](FinishedFile&& file) { files[file.task] = std::move(file); },
                  .tick = {}});
    return files;
  }
};

class FormatsAtOnce : public BatchRunnerTest, public ::testing::WithParamInterface<BatchFormat> {};

TEST_P(FormatsAtOnce, EightThreadsGiveWhatOneGives) {
  const BatchFormat format = GetParam();
  // BMP needs no such check, so at least that format runs in any build.
  if ((format == BatchFormat::png && !pngPicturesAvailable()) ||
      (format == BatchFormat::gif && !gifAnimationsAvailable()) ||
      (format == BatchFormat::webp && !webpAnimationsAvailable()))
    GTEST_SKIP() << "not in this build";
  ConversionSettings settings;
  settings.format = format;
  settings.maxPictureBytes = defaultPictureLimit;
  settings.canvas.maxFileBytes = std::int64_t{1} << 30;
  const auto one = convertAll(makeTasks("one", format), settings, 1);
  const auto eight = convertAll(makeTasks("eight", format), settings, 8);
  // The sizes are checked first because the lookups by task number below would throw for one that
  // is absent.
  ASSERT_EQ(one.size(), 16u);
  ASSERT_EQ(eight.size(), 16u);
  for (const auto& [task, file] : one) {
    SCOPED_TRACE(task);
    const FileOutcome& alone = file.outcome;
    const FileOutcome& together = eight.at(task).outcome;
    EXPECT_EQ(together.status, alone.status);
    EXPECT_EQ(together.pictures, alone.pictures);
    EXPECT_EQ(together.frames, alone.frames);
    // Only the number is compared: the paths differ, one set lying in "one" and the other in
    // "eight".
    EXPECT_EQ(together.outputs.size(), alone.outputs.size());
    EXPECT_EQ(together.messages.size(), alone.messages.size());
  }
  // File 5 has good frames before its broken one and counts as damaged; file 9 is refused at its
  // header and counts as failed.
  EXPECT_EQ(one.at(5).outcome.status, FileStatus::damaged);
  EXPECT_EQ(one.at(9).outcome.status, FileStatus::failed);
  ASSERT_EQ(one.at(9).outcome.messages.size(), 1u);
  EXPECT_EQ(one.at(9).outcome.messages[0].message, Message::invalidDeltaFile);
  EXPECT_EQ(one.at(9).outcome.messages[0].subject, dir.file("f9.dlt"));
  EXPECT_EQ(one.at(0).outcome.status, FileStatus::converted);
  const Tree alone = readTree(dir.file("one")), together = readTree(dir.file("eight"));
  // Two missing folders would also compare equal.
  EXPECT_FALSE(alone.empty());
  EXPECT_EQ(together, alone);
}

std::string formatName(const ::testing::TestParamInfo<BatchFormat>& info) {
  // Indexed by the value of the format, so the names must stand in the order of the enumeration,
  // and a format added there needs a name here.
  static const char* const names[] = {"Bmp", "Png", "Gif", "Webp"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Batch, FormatsAtOnce,
                         ::testing::Values(BatchFormat::bmp, BatchFormat::png, BatchFormat::gif,
                                           BatchFormat::webp),
                         formatName);

TEST_F(BatchRunnerTest, APictureIsTheDialogsRunsPicture) {
  const std::vector<BatchTask> tasks = makeTasks("batch", BatchFormat::bmp);
  ConversionSettings settings;
  settings.maxPictureBytes = defaultPictureLimit;
  const auto files = convertAll(tasks, settings, 4);
  // Files 0 and 13 are whole and file 5 breaks off in its last frame, so a partial result is
  // compared too.
  for (std::size_t task : {std::size_t{0}, std::size_t{5}, std::size_t{13}}) {
    SCOPED_TRACE(task);
    RunSettings alone;
    alone.deltaPath = tasks[task].input;
    alone.picturePrefix = dir.file("alone" + std::to_string(task) + "-");
    alone.nameTemplate = "%03d.PIC";
    alone.lastNumber = 1000000;
    ASSERT_NE(runDeconversion(ui, alone), 0);
    const FileOutcome& outcome = files.at(task).outcome;
    // The run leaves its count in the global `process`, which the next turn of the loop
    // overwrites, so it is compared before another run starts.
    ASSERT_EQ(outcome.pictures, process.picturesWritten);
    for (int n = 0; n < process.picturesWritten; ++n) {
      char name[16];
      // Follows the name template above: n = 7 gives "007.PIC".
      std::snprintf(name, sizeof name, "%03d.PIC", n);
      EXPECT_EQ(readFile(tasks[task].output + "/" + name), readFile(alone.picturePrefix + name));
    }
    if (task == 5) {
      // The same picture's name, in the batch's folder.
      const std::string number = process.runSettings.outputName.substr(alone.picturePrefix.size());
      EXPECT_EQ(std::filesystem::path(outcome.brokenPicture),
                std::filesystem::path(tasks[task].output) / number);
    }
  }
}

TEST_F(BatchRunnerTest, AStopEndsTheFilesUnderWayAndStartsNoMore) {
  std::vector<BatchTask> tasks = makeTasks("stopped", BatchFormat::bmp);
  std::atomic<int> asked{0};
  ConversionSettings settings;
  settings.maxPictureBytes = defaultPictureLimit;
  // Asked between frames: the third look says stop.
  settings.stopRequested = [&] { return asked.fetch_add(1) >= 2; };
  const auto files = convertAll(tasks, settings, 1);
  ASSERT_FALSE(files.empty());
  EXPECT_LT(files.size(), tasks.size());
  // With one job the file that was interrupted is the last one started, hence the one with the
  // highest task number.
  EXPECT_TRUE(files.rbegin()->second.outcome.stopped);
}

TEST_F(BatchRunnerTest, AFolderThatCannotBeMadeIsThatFilesFailure) {
  const std::vector<BatchTask> tasks = makeTasks("out", BatchFormat::bmp);
  writeFile(dir.file("blocked"), Bytes{1});  // a file where a folder should be
  ConversionSettings settings;
  settings.maxPictureBytes = defaultPictureLimit;
  // The output folder would have to lie below "blocked", which is a file.
  const FileOutcome outcome = convertFile(tasks[0].input, dir.file("blocked/f0"), settings);
  EXPECT_EQ(outcome.status, FileStatus::failed);
  ASSERT_EQ(outcome.messages.size(), 1u);
  EXPECT_EQ(outcome.messages[0].message, Message::errorOpeningOutputFile);
  EXPECT_FALSE(outcome.messages[0].reason.empty());
  // The failure stays with its own file: the next one converts with the same settings.
  EXPECT_EQ(convertFile(tasks[1].input, tasks[1].output, settings).status, FileStatus::converted);
}

}  // namespace
}  // namespace varnock::testing
