// One file of a batch against what a collection and a racer put in its way:
// links planted below the output folder before and during the run, inputs
// that are no regular files, folders made only for pictures, earlier
// outputs removed only when they are this file's, partial files, long names.
// POSIX only: the racer's tools (symbolic and hard links, FIFOs, flock) and
// the descriptors are what it is about; Windows looks for reparse points.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "animation/gif_animation.h"
#include "batch/batch_runner.h"
#include "batch/file_conversion.h"
#include "pictures/png_picture.h"
#include "resio/output_folder.h"
#include "resio/replacing_file.h"
#include "run/run_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Every entry under `root` by its path below it: a regular file's bytes, a
// link's target, "<folder>" for a folder.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string below = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      tree[below] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      tree[below] = "<folder>";
    else {
      const Bytes bytes = readFile(it->path().string());
      tree[below] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

bool hasMessage(const FileOutcome& outcome, Message message, const std::string& reason) {
  return std::any_of(outcome.messages.begin(), outcome.messages.end(), [&](const FileMessage& m) {
    return m.message == message && (reason.empty() || m.reason == reason);
  });
}

std::string describe(const FileOutcome& outcome) {
  std::string text;
  for (const FileMessage& message : outcome.messages) text += messageLine(message) + "\n";
  return text;
}

class SafeWrites : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fs::create_directories(dir.path() / "outside");
    writeFile(victim(), text("precious"));
    fs::create_directories(dir.path() / "out");
    settings.maxPictureBytes = defaultPictureLimit;
    settings.canvas.maxFileBytes = std::int64_t{1} << 30;
    settings.canvas.maxCoderBytes = std::int64_t{1} << 30;
    settings.outputRoot = out();
  }

  std::string out() const { return dir.file("out"); }
  std::string victim() const { return dir.file("outside/victim"); }
  // A delta file of `frames` frames after its key frame.
  std::string input(int frames, const std::string& name = "in.dlt", unsigned seed = 1) {
    writeFile(dir.file(name), scatteredAnimation(6, 4, 1, frames, seed));
    return dir.file(name);
  }

  ConversionSettings settings;
};

// What a racer or a careless user plants, and what must come of it: never
// a byte outside OUTDIR, an outcome that says what happened, no block.
struct Planted {
  const char* name;
  BatchFormat format;
  // Before the file starts, given the test's folder.
  std::function<void(const fs::path& root)> before;
  // After the first picture (or animation frame) is written.
  std::function<void(const fs::path& root)> during;
  FileStatus status;
  Message message;  // checked when the status is failed
  std::string reason;
  std::size_t outputs;
  // Where the outputs are once the run is over, when the folder was moved.
  const char* movedTo = "x";
};

void PrintTo(const Planted& planted, std::ostream* os) { *os << planted.name; }

class PlantedThings : public SafeWrites, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedThings, NeverLeadAWriteOutOfTheOutputFolder) {
  const Planted& planted = GetParam();
  if ((planted.format == BatchFormat::gif && !gifAnimationsAvailable()) ||
      (planted.format == BatchFormat::png && !pngPicturesAvailable()))
    GTEST_SKIP() << "not in this build";
  const std::string in = input(4);
  settings.format = planted.format;
  if (planted.before) planted.before(dir.path());
  bool planting = true;
  if (planted.during)
    settings.afterPicture = [&](const std::string&) {
      if (std::exchange(planting, false)) planted.during(dir.path());
    };
  const auto outside = treeOf(dir.path() / "outside");
  const std::string output = dir.file(planted.format == BatchFormat::gif ? "out/x.gif" : "out/x");

  const FileOutcome outcome =
      convertFile(planted.name[0] == '!' ? dir.file("odd") : in, output, settings);

  EXPECT_EQ(treeOf(dir.path() / "outside"), outside);
  EXPECT_EQ(outcome.status, planted.status) << describe(outcome);
  if (planted.status == FileStatus::failed) {
    EXPECT_TRUE(hasMessage(outcome, planted.message, planted.reason)) << describe(outcome);
  }
  EXPECT_EQ(outcome.outputs.size(), planted.outputs);
  // What it says it made is there, a regular file of one name.
  for (std::string name : outcome.outputs) {
    name.replace(out().size() + 1, 1, planted.movedTo);
    struct stat info;
    ASSERT_EQ(lstat(name.c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(info.st_nlink, 1u) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Batch, PlantedThings,
    ::testing::Values(
        Planted{"aLinkAtALaterPicture",
                BatchFormat::bmp,
                {},
                [](const fs::path& t) {
                  fs::create_symlink(t / "outside/victim", t / "out/x/002.PIC");
                },
                FileStatus::failed,
                Message::errorOpeningOutputFile,
                linkRefusedReason,
                2},
        Planted{"aLinkAtTheFolderBeforeTheRun",
                BatchFormat::bmp,
                [](const fs::path& t) { fs::create_directory_symlink(t / "outside", t / "out/x"); },
                {},
                FileStatus::failed,
                Message::errorOpeningOutputFile,
                linkRefusedReason,
                0},
        // The folder is open by then: the pictures go on into it, wherever
        // it was moved, and none through the link put in its place.
        Planted{"theFolderSwappedForALinkDuringTheRun",
                BatchFormat::bmp,
                {},
                [](const fs::path& t) {
                  fs::rename(t / "out/x", t / "out/moved");
                  fs::create_directory_symlink(t / "outside", t / "out/x");
                },
                FileStatus::converted,
                {},
                {},
                5,
                "moved"},
        Planted{"aHardLinkToAFileOutside",
                BatchFormat::bmp,
                [](const fs::path& t) {
                  fs::create_directories(t / "out/x");
                  fs::create_hard_link(t / "outside/victim", t / "out/x/001.PIC");
                },
                {},
                FileStatus::converted,
                {},
                {},
                5},
        Planted{"aHardLinkPlantedDuringTheRun",
                BatchFormat::png,
                {},
                [](const fs::path& t) {
                  fs::create_hard_link(t / "outside/victim", t / "out/x/003.PIC");
                },
                FileStatus::converted,
                {},
                {},
                5},
        Planted{
            "aLinkAtTheAnimation",
            BatchFormat::gif,
            [](const fs::path& t) { fs::create_symlink(t / "outside/victim", t / "out/x.gif"); },
            {},
            FileStatus::failed,
            Message::errorWritingAnimation,
            {},
            0},
        // Renamed over, the link itself is replaced; its target is untouched.
        Planted{
            "aLinkAtTheAnimationDuringTheRun",
            BatchFormat::gif,
            {},
            [](const fs::path& t) { fs::create_symlink(t / "outside/victim", t / "out/x.gif"); },
            FileStatus::converted,
            {},
            {},
            1},
        Planted{"!aFifoAsInput",
                BatchFormat::bmp,
                [](const fs::path& t) { ASSERT_EQ(mkfifo((t / "odd").c_str(), 0666), 0); },
                {},
                FileStatus::failed,
                Message::cannotOpenDeltaFile,
                "not a regular file",
                0},
        Planted{"!aLinkToDevZeroAsInput",
                BatchFormat::bmp,
                [](const fs::path& t) { fs::create_symlink("/dev/zero", t / "odd"); },
                {},
                FileStatus::failed,
                Message::cannotOpenDeltaFile,
                "not a regular file",
                0},
        Planted{"!aFifoAsInputOfAnAnimation",
                BatchFormat::gif,
                [](const fs::path& t) { ASSERT_EQ(mkfifo((t / "odd").c_str(), 0666), 0); },
                {},
                FileStatus::failed,
                Message::cannotOpenDeltaFile,
                "not a regular file",
                0}),
    [](const ::testing::TestParamInfo<Planted>& info) {
      std::string name = info.param.name;
      return name[0] == '!' ? name.substr(1) : name;
    });

TEST_F(SafeWrites, AHardLinkedPictureIsMadeAnewAndTheOtherNameKeepsItsBytes) {
  fs::create_directories(dir.path() / "out/x");
  fs::create_hard_link(victim(), dir.path() / "out/x/001.PIC");
  const FileOutcome outcome = convertFile(input(3), dir.file("out/x"), settings);
  ASSERT_EQ(outcome.status, FileStatus::converted) << describe(outcome);
  EXPECT_EQ(readFile(victim()), text("precious"));
  EXPECT_EQ(fs::hard_link_count(victim()), 1u);
  EXPECT_EQ(readFile(dir.file("out/x/001.PIC")).size(), readFile(dir.file("out/x/000.PIC")).size());
}

// Files sharing OUTDIR's descriptor, as a batch's do: once the folders
// were there for one file, the next file's are opened in one step, which
// must meet a link put in the middle of the path as the walk does.
TEST_F(SafeWrites, ALinkInTheMiddleOfASecondFilesPathIsRefused) {
  settings.outputRootFolder = std::make_shared<FolderRoot>(out());
  fs::create_directories(dir.path() / "out/a/b/x");
  const FileOutcome first = convertFile(input(2), dir.file("out/a/b/x"), settings);
  ASSERT_EQ(first.status, FileStatus::converted) << describe(first);
  fs::rename(dir.path() / "out/a", dir.path() / "out/moved");
  fs::create_directories(dir.path() / "outside/b/y");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "out/a");
  const auto outside = treeOf(dir.path() / "outside");

  const FileOutcome second = convertFile(input(2), dir.file("out/a/b/y"), settings);

  EXPECT_EQ(second.status, FileStatus::failed);
  ASSERT_EQ(second.messages.size(), 1u) << describe(second);
  EXPECT_EQ(second.messages[0].message, Message::errorOpeningOutputFile);
  EXPECT_EQ(second.messages[0].subject, dir.file("out/a"));
  EXPECT_EQ(second.messages[0].reason, linkRefusedReason);
  EXPECT_TRUE(second.outputs.empty());
  EXPECT_EQ(treeOf(dir.path() / "outside"), outside);
}

// No folder until the first picture; none left by a file that failed.
TEST_F(SafeWrites, FoldersAreMadeForPicturesOnly) {
  writeFile(dir.file("bad.dlt"), text("FORM\0\0\0\4XXXX"));
  for (const BatchFormat format : {BatchFormat::bmp, BatchFormat::gif}) {
    if (format == BatchFormat::gif && !gifAnimationsAvailable()) continue;
    SCOPED_TRACE(format == BatchFormat::gif ? "gif" : "bmp");
    settings.format = format;
    const std::string output =
        dir.file(format == BatchFormat::gif ? "out/a/b/bad.gif" : "out/a/b/bad");
    const FileOutcome failed = convertFile(dir.file("bad.dlt"), output, settings);
    EXPECT_EQ(failed.status, FileStatus::failed);
    // An animation's folder is made before the load for its partial file,
    // and stays: other files' animations may be made in it at that moment.
    if (format == BatchFormat::gif)
      EXPECT_EQ(treeOf(dir.path() / "out"),
                (std::map<std::string, std::string>{{"a", "<folder>"}, {"a/b", "<folder>"}}));
    else
      EXPECT_EQ(treeOf(dir.path() / "out"), (std::map<std::string, std::string>{}));
    fs::remove_all(dir.path() / "out");
  }
  // A folder that was there already stays, empty or not.
  fs::create_directories(dir.path() / "out/kept");
  settings.format = BatchFormat::bmp;
  EXPECT_EQ(convertFile(dir.file("bad.dlt"), dir.file("out/kept/bad"), settings).status,
            FileStatus::failed);
  EXPECT_TRUE(fs::is_directory(dir.path() / "out/kept"));
  fs::remove(dir.path() / "out/kept");

  const FileOutcome made = convertFile(input(2), dir.file("out/a/b/good"), settings);
  ASSERT_EQ(made.status, FileStatus::converted) << describe(made);
  EXPECT_EQ(made.outputs.size(), 3u);
  EXPECT_EQ(fs::directory_entry(dir.path() / "out/a/b/good").is_directory(), true);
}

TEST_F(SafeWrites, AShrinkingReconversionRemovesThePicturesItNoLongerMakes) {
  const FileOutcome first = convertFile(input(5), dir.file("out/x"), settings);
  ASSERT_EQ(first.outputs.size(), 6u) << describe(first);
  // Written from the report, the list names more than this file made.
  std::vector<std::string> earlier = first.outputs;
  fs::create_directories(dir.path() / "out/y");
  writeFile(dir.file("out/y/000.PIC"), text("another file's"));
  fs::create_directories(dir.path() / "out/x/sub");
  for (const std::string& hostile :
       {victim(), dir.file("out/x/../y/000.PIC"), dir.file("out/y/000.PIC"), dir.file("out/x/.."),
        dir.file("out/x/"), dir.file("out/x"), dir.file("out/x/sub"), dir.file("out/x/sub/"),
        dir.file("out/x.gif"), std::string("../outside/victim"), std::string()})
    earlier.push_back(hostile);
  const auto others = treeOf(dir.path() / "out/y");

  const FileOutcome second =
      convertFile(input(2, "in.dlt", 2), dir.file("out/x"), settings, earlier);

  ASSERT_EQ(second.status, FileStatus::converted) << describe(second);
  EXPECT_EQ(second.removed, Names(first.outputs.begin() + 3, first.outputs.end()));
  EXPECT_TRUE(second.removeFailures.empty());
  EXPECT_EQ(readFile(victim()), text("precious"));
  EXPECT_EQ(treeOf(dir.path() / "out/y"), others);
  Names left;
  for (const auto& [name, bytes] : treeOf(dir.path() / "out/x")) left.push_back(name);
  EXPECT_EQ(left, (Names{"000.PIC", "001.PIC", "002.PIC", "sub"}));
}

TEST_F(SafeWrites, AFailedOrStoppedRunRemovesNothing) {
  const FileOutcome first = convertFile(input(5), dir.file("out/x"), settings);
  ASSERT_EQ(first.outputs.size(), 6u);
  writeFile(dir.file("bad.dlt"), text("FORM\0\0\0\4XXXX"));
  const FileOutcome failed =
      convertFile(dir.file("bad.dlt"), dir.file("out/x"), settings, first.outputs);
  EXPECT_EQ(failed.status, FileStatus::failed);
  EXPECT_TRUE(failed.removed.empty());
  settings.stopRequested = [] { return true; };
  const FileOutcome stopped = convertFile(input(2), dir.file("out/x"), settings, first.outputs);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_TRUE(stopped.removed.empty());
  for (const std::string& name : first.outputs) EXPECT_TRUE(fs::exists(name)) << name;
}

// A partial file that someone holds locked is being written: only those
// that no one holds, of this target's name, are a killed run's.
TEST_F(SafeWrites, OnlyUnlockedPartialsOfTheTargetsNameAreRemoved) {
  const std::string target = dir.file("out/x.gif");
  for (const char* name : {"x.gif.partial-AAAAAA", "x.gif.partial-LOCKED", "y.gif.partial-BBBBBB",
                           "x.gif.partial-TOOLONG", "x.gif.partial-CCCCCC"})
    writeFile(dir.file(std::string("out/") + name), text("partial"));
  fs::create_directory(dir.path() / "out/x.gif.partial-FOLDER");
  fs::create_symlink(victim(), dir.path() / "out/x.gif.partial-LINKED");
  const int held = open(dir.file("out/x.gif.partial-LOCKED").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  std::vector<PathError> failures;
  Names removed = removeStalePartials(target, failures);
  std::sort(removed.begin(), removed.end());

  EXPECT_EQ(removed,
            (Names{dir.file("out/x.gif.partial-AAAAAA"), dir.file("out/x.gif.partial-CCCCCC")}));
  EXPECT_TRUE(failures.empty());
  Names left;
  for (const auto& [name, bytes] : treeOf(dir.path() / "out")) left.push_back(name);
  EXPECT_EQ(left, (Names{"x.gif.partial-FOLDER", "x.gif.partial-LINKED", "x.gif.partial-LOCKED",
                         "x.gif.partial-TOOLONG", "y.gif.partial-BBBBBB"}));
  EXPECT_EQ(readFile(victim()), text("precious"));
  close(held);
}

TEST_F(SafeWrites, AnAnimationRemovesAKilledRunsPartialAndKeepsItsOwnLocked) {
  if (!gifAnimationsAvailable()) GTEST_SKIP() << "no GIF in this build";
  settings.format = BatchFormat::gif;
  const std::string target = dir.file("out/x.gif");
  writeFile(target + ".partial-KILLED", text("left by a SIGKILL"));
  // Another run's cleaner, while this file's partial is being written.
  std::vector<PathError> failures;
  Names removedMeanwhile;
  settings.afterPicture = [&](const std::string&) {
    for (std::string& name : removeStalePartials(target, failures))
      removedMeanwhile.push_back(name);
  };
  const FileOutcome outcome = convertFile(input(3), target, settings);
  ASSERT_EQ(outcome.status, FileStatus::converted) << describe(outcome);
  EXPECT_EQ(outcome.removed, Names{target + ".partial-KILLED"});
  EXPECT_TRUE(removedMeanwhile.empty());
  EXPECT_TRUE(failures.empty());
  Names left;
  for (const auto& [name, bytes] : treeOf(dir.path() / "out")) left.push_back(name);
  EXPECT_EQ(left, Names{"x.gif"});
}

// Names past the dialogs' 259 characters, up to the system's PATH_MAX.
TEST_F(SafeWrites, LongNamesAreHeldToTheSystemsLimitAlone) {
  for (const std::size_t length : {std::size_t{300}, std::size_t{4000}}) {
    SCOPED_TRACE(length);
    // Folders of 100 characters, as deep as it takes, for the input and the output.
    fs::path in = dir.path() / "in";
    fs::path output = dir.path() / "out";
    while (output.string().size() + 50 < length) {
      const std::string part(100, static_cast<char>('a' + output.string().size() % 26));
      in /= part;
      output /= part;
    }
    fs::create_directories(in);
    const std::string file = (in / "file.dlt").string();
    writeFile(file, scatteredAnimation(6, 4, 1, 2, 3));
    output /= "x";
    ASSERT_GT(output.string().size(), maxNameChars);

    const FileOutcome outcome = convertFile(file, output.string(), settings);

    ASSERT_EQ(outcome.status, FileStatus::converted) << describe(outcome);
    ASSERT_EQ(outcome.outputs.size(), 3u);
    EXPECT_EQ(outcome.outputs[2], (output / "002.PIC").string());
    EXPECT_TRUE(fs::is_regular_file(outcome.outputs[2]));
    fs::remove_all(dir.path() / "in");
    fs::remove_all(dir.path() / "out");
  }
}

}  // namespace
}  // namespace varnock::testing

#endif  // _WIN32
