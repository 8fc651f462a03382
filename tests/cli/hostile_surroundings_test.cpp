// varnock-cli pointed at damaged and oversized files and run in hostile
// surroundings: cut key frames, huge declared pictures, links and FIFOs
// where files go, devices, full outputs, signals and pipes. Nothing may be
// reported as success that was not, and nothing may appear beyond the
// names asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/delta_encoder.h"
#include "resio/byte_order.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// `frames` frames after a 16 x 8 key frame, each changing one pixel.
Bytes longAnimation(int frames) {
  Bytes area = patternArea(16, 8);
  const Bytes key = bmpImage(16, 8, area);
  std::vector<std::uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    Bytes next = area;
    next[static_cast<std::size_t>(f) % next.size()] ^= 0x5A;
    appendFrameRuns(stream, area, next, 1);
    area = std::move(next);
  }
  return simpleDeltaFile(0, key, Bytes(stream.begin(), stream.end()));
}

// A key frame whose header declares `width` x `height` over a few rows.
Bytes declaringKeyFrame(std::int32_t width, std::int32_t height) {
  Bytes key = bmpImage(4, 2);
  storeLittleEndian32(key.data() + 18, static_cast<std::uint32_t>(width));
  storeLittleEndian32(key.data() + 22, static_cast<std::uint32_t>(height));
  return simpleDeltaFile(0, key, {});
}

// ChildOptions with one field set; the other fields keep their defaults.
template <typename Field, typename Value>
ChildOptions with(Field ChildOptions::*field, Value value) {
  ChildOptions options;
  options.*field = std::move(value);
  return options;
}

// An address-space limit far below what a refused picture would take; none
// under the sanitizers, which reserve far more address space themselves.
ChildOptions tightMemory() {
  ChildOptions options;
#if !defined(__SANITIZE_ADDRESS__)
  options.memoryBytes = rlim_t{256} << 20;
#endif
  return options;
}

using Hostile = CliInFolder;

// ---------------------------------------------------------------------------
// Damaged and oversized delta files

TEST_F(Hostile, AKeyFrameCutShortIsWrittenButNeverCalledSuccess) {
  const Bytes whole = simpleDeltaFile(0, bmpImage(8, 20, patternArea(8, 20)), {});
  put("cut.dlt", Bytes(whole.begin(), whole.end() - 37));

  const CommandResult converted = cli({"convert", "cut.dlt", "-o", "c", "-q"});
  EXPECT_EQ(converted.exitCode, 1) << describe(converted);
  EXPECT_EQ(occurrences(converted.err, "Error reading deltafile: cut.dlt"), 1u) << converted.err;
  EXPECT_EQ(files(), (Names{"c000.PIC", "cut.dlt"}));

  const CommandResult info = cli({"info", "--json", "cut.dlt"});
  EXPECT_EQ(info.exitCode, 1) << describe(info);
  EXPECT_NE(info.out.find("\"keyFrameComplete\": false"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"keyFrameMissingBytes\": 37"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"complete\": false"), std::string::npos) << info.out;
}

// The limit is for pictures a file claims without holding them: a picture
// whose rows are all in the file converts whatever the limit.
TEST_F(Hostile, APictureAboveTheLimitThatTheFileHoldsConverts) {
  const Bytes key = bmpImage(1100, 1000);  // 1.1 MB of rows, above a 1 MiB limit
  put("whole.dlt", simpleDeltaFile(0, key, {}));
  put("cut.dlt", simpleDeltaFile(0, Bytes(key.begin(), key.end() - 1000), {}));
  const CommandResult whole =
      cli({"convert", "whole.dlt", "-o", "w", "-q", "--max-picture-mib", "1"});
  EXPECT_EQ(whole.exitCode, 0) << describe(whole);
  EXPECT_EQ(readFile(work.file("w000.PIC")).size(), key.size());
  const CommandResult cut = cli({"convert", "cut.dlt", "-o", "c", "-q", "--max-picture-mib", "1"});
  EXPECT_EQ(cut.exitCode, 1) << describe(cut);
  EXPECT_NE(cut.err.find("Picture too large: cut.dlt: 1100 x 1000 pixels, 1100000 bytes, of which "
                         "the file holds 1099000; the limit is 1048576"),
            std::string::npos)
      << cut.err;
}

// A kilobyte that declares gigabytes: refused before anything is allocated,
// under an address-space limit far below what the picture would take.
TEST_F(Hostile, AHugeDeclaredPictureIsRefusedWithoutAllocatingIt) {
  put("huge.dlt", declaringKeyFrame(40000, 40000));
  const ChildOptions tight = tightMemory();
  for (const char* command : {"convert", "info"}) {
    std::vector<std::string> args{command, "huge.dlt"};
    if (std::string(command) == "convert") args.insert(args.end(), {"-o", "h"});
    const CommandResult result = cli(args, tight);
    EXPECT_EQ(result.exitCode, 1) << command << ": " << describe(result);
    EXPECT_NE(result.err.find("Picture too large: huge.dlt: 40000 x 40000 pixels, 1600000000 "
                              "bytes, of which the file holds 8; the limit is 268435456"),
              std::string::npos)
        << command << ": " << result.err;
  }
  EXPECT_EQ(files(), Names{"huge.dlt"});
}

// info never allocates the pixel area, so a raised limit costs it nothing.
TEST_F(Hostile, TheLimitCanBeRaisedUpToTheFormatsOwn) {
  put("big.dlt", declaringKeyFrame(8000, 8000));  // 61 MiB of pixels
  const ChildOptions tight = tightMemory();
  EXPECT_EQ(cli({"info", "big.dlt", "--max-picture-mib", "60"}, tight).exitCode, 1);
  const CommandResult raised = cli({"info", "big.dlt", "--max-picture-mib", "62"}, tight);
  EXPECT_EQ(raised.exitCode, 1) << describe(raised);  // the rows are missing
  EXPECT_NE(raised.out.find("8000 x 8000"), std::string::npos) << raised.out;
  EXPECT_EQ(cli({"info", "big.dlt", "--max-picture-mib", "2049"}).exitCode, 2);
  EXPECT_EQ(cli({"info", "big.dlt", "--max-picture-mib", "0"}).exitCode, 2);
}

TEST_F(Hostile, AStrideBeyond32BitsIsInvalidWhateverTheHeight) {
  put("wide.dlt", declaringKeyFrame(2147483646, 0));
  const CommandResult result = cli({"info", "wide.dlt"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err, "varnock-cli: Invalid deltafile: wide.dlt\n");
}

// A sparse file: the part after the key frame alone is beyond 2 GiB.
TEST_F(Hostile, ADeltaFileBeyondTwoGibibytesSaysSo) {
  put("giant.dlt", simpleDeltaFile(0, bmpImage(4, 2), {}));
  ASSERT_EQ(truncate(work.file("giant.dlt").c_str(), (off_t{1} << 31) + 4096), 0);
  const CommandResult result = cli({"convert", "giant.dlt", "-o", "g", "-q"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err,
            "varnock-cli: Deltafile too large: giant.dlt: the format holds at most 2 GiB\n");
  EXPECT_EQ(files(), Names{"giant.dlt"});
}

TEST_F(Hostile, APngOfAnEmptyPictureIsRefusedBeforeAnythingIsWritten) {
  put("empty.dlt", simpleDeltaFile(0, bmpImage(5, 0, {}), {}));
  const CommandResult result = cli({"convert", "empty.dlt", "-o", "e", "--png", "-q"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("A PNG picture cannot be empty"), std::string::npos) << result.err;
  EXPECT_EQ(files(), Names{"empty.dlt"});
}

// ---------------------------------------------------------------------------
// Where the pictures go

TEST_F(Hostile, AFifoAtAPictureNameIsRefusedWithoutBlocking) {
  put("walk.dlt", longAnimation(3));
  ASSERT_EQ(mkfifo(work.file("p001.PIC").c_str(), 0666), 0);
  ChildOptions quick;
  quick.timeout = std::chrono::seconds(5);
  // One writer: the count after the message is exact.
  const CommandResult result = cli({"convert", "walk.dlt", "-o", "p", "-q", "--jobs", "1"}, quick);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err,
            "varnock-cli: Error opening output file: p001.PIC: not a regular file\n"
            "varnock-cli: 1 picture written before the error\n");
}

TEST_F(Hostile, TheOperatingSystemsReasonFollowsTheMessage) {
  put("walk.dlt", longAnimation(1));
  put("plain", {});
  const CommandResult result = cli({"convert", "walk.dlt", "-o", "plain/p", "-q"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "varnock-cli: Error opening output file: plain/p000.PIC: Not a directory\n");
  const CommandResult missing = cli({"info", "nothing.dlt"});
  EXPECT_EQ(missing.err,
            "varnock-cli: Cannot open deltafile: nothing.dlt: No such file or directory\n");
}

// What eight writers leave after a failure: every picture before the one
// the message names is whole, the message names the first that is not,
// only pictures started before it failed may follow it, and the count says
// how many are whole.
struct WritersFailure {
  int firstFailed = -1;
  int whole = 0;
  int notWhole = 0;
  int highest = -1;
};

WritersFailure lookAtPictures(const fs::path& folder, const std::string& prefix,
                              const std::string& suffix, const std::vector<Bytes>& reference) {
  WritersFailure seen;
  for (int n = 0; n < static_cast<int>(reference.size()); ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d%s", prefix.c_str(), n, suffix.c_str());
    if (!fs::is_regular_file(folder / name)) continue;
    seen.highest = n;
    if (readFile((folder / name).string()) == reference[static_cast<std::size_t>(n)]) {
      ++seen.whole;
    } else {
      ++seen.notWhole;
      if (seen.firstFailed < 0) seen.firstFailed = n;
    }
  }
  return seen;
}

std::vector<Bytes> referencePictures(const fs::path& folder, const std::string& prefix,
                                     const std::string& suffix, int count) {
  std::vector<Bytes> pictures;
  for (int n = 0; n < count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d%s", prefix.c_str(), n, suffix.c_str());
    pictures.push_back(readFile((folder / name).string()));
  }
  return pictures;
}

// The count on the line of stderr that ends in `words`; 0 without one.
int countSaid(const std::string& err, const std::string& words) {
  const auto at = err.find(words);
  if (at == std::string::npos) return 0;
  return std::stoi(err.substr(err.rfind("varnock-cli: ", at) + 13));
}
int writtenBeforeTheError(const std::string& err) {
  return countSaid(err, " written before the error");
}
int finishedLater(const std::string& err) {
  return countSaid(err, " finished by the writer threads as well");
}

struct BlockedName {
  const char* name;
  int number;
  bool fifo;
  const char* reason;
};

class EightWritersMeetABlockedName : public Hostile,
                                     public ::testing::WithParamInterface<BlockedName> {};

TEST_P(EightWritersMeetABlockedName, TheFirstFailedPictureIsNamedAndNothingAfterIsStarted) {
  const BlockedName& c = GetParam();
  put("walk.dlt", longAnimation(150));
  ASSERT_EQ(cli({"convert", "walk.dlt", "-o", "r", "-q", "--jobs", "1"}).exitCode, 0);
  const std::vector<Bytes> reference = referencePictures(work.path(), "r", ".PIC", 151);
  char blocked[16];
  std::snprintf(blocked, sizeof blocked, "b%03d.PIC", c.number);
  if (c.fifo)
    ASSERT_EQ(mkfifo(work.file(blocked).c_str(), 0666), 0);
  else
    fs::create_directory(work.path() / blocked);

  ChildOptions quick;
  quick.timeout = std::chrono::seconds(5);
  const CommandResult result = cli({"convert", "walk.dlt", "-o", "b", "-q", "--jobs", "8"}, quick);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_TRUE(result.err.starts_with(
      "varnock-cli: Error opening output file: " + std::string(blocked) + ": " + c.reason + "\n"))
      << result.err;
  EXPECT_EQ(occurrences(result.err, "Error"), 1u) << result.err;
  const WritersFailure seen = lookAtPictures(work.path(), "b", ".PIC", reference);
  EXPECT_EQ(seen.notWhole, 0);  // the blocked name is no picture
  for (int n = 0; n < c.number; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "b%03d.PIC", n);
    EXPECT_TRUE(fs::is_regular_file(work.path() / name)) << name;
  }
  // Other writers may go on while the failing one is still opening its
  // name (how far cannot be told from outside; the core tests count what is
  // started after a failure): what they finished is said apart from the
  // pictures before the failed one.
  EXPECT_EQ(writtenBeforeTheError(result.err), c.number) << result.err;
  EXPECT_EQ(finishedLater(result.err), seen.whole - c.number) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Names, EightWritersMeetABlockedName,
                         ::testing::Values(BlockedName{"Directory", 50, false, "Is a directory"},
                                           BlockedName{"Fifo", 30, true, "not a regular file"},
                                           BlockedName{"DirectoryAtTheFirstFrame", 1, false,
                                                       "Is a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file-size limit: the key frame's picture is written on the run's thread,
// so when it cannot be written nothing else is started.
TEST_F(Hostile, AFileSizeLimitAtTheKeyFrameStopsBeforeAnyWriterStarts) {
  put("walk.dlt", longAnimation(40));
  const CommandResult result = cli({"convert", "walk.dlt", "-o", "z", "-q", "--jobs", "8"},
                                   with(&ChildOptions::fileBytes, rlim_t{1200}));
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err, "varnock-cli: Error writing image: z000.PIC: File too large\n");
  EXPECT_EQ(fs::file_size(work.path() / "z000.PIC"), 1200u);
  EXPECT_EQ(files(), (Names{"walk.dlt", "z000.PIC"}));
}

// PNG pictures of noise that grows frame by frame grow too, so a file-size
// limit is met in the middle of the run, by the writers.
TEST_F(Hostile, AFileSizeLimitMidRunNamesTheFirstPictureTooLarge) {
  const std::int32_t side = 64;
  Bytes area(static_cast<std::size_t>(side * side), 0);
  const Bytes key = bmpImage(side, side, area);
  std::vector<std::uint8_t> stream;
  std::uint32_t noise = 12345;
  for (int f = 0; f < 120; ++f) {
    Bytes next = area;
    for (int i = 0; i < 40; ++i) {
      noise = noise * 1103515245u + 12345u;
      next[(static_cast<std::size_t>(f) * 40 + static_cast<std::size_t>(i)) % next.size()] =
          static_cast<std::uint8_t>(noise >> 16);
    }
    appendFrameRuns(stream, area, next, 1);
    area = std::move(next);
  }
  put("noise.dlt", simpleDeltaFile(0, key, Bytes(stream.begin(), stream.end())));
  if (cli({"convert", "noise.dlt", "-o", "r", "-f", "%03d.png", "--png", "-q", "--jobs", "1"})
          .exitCode != 0)
    GTEST_SKIP() << "no PNG pictures in this build";
  const std::vector<Bytes> reference = referencePictures(work.path(), "r", ".png", 121);
  // The limit lies between the sizes of two pictures in the middle.
  const rlim_t limit = (reference[60].size() + reference[61].size()) / 2;
  int firstTooLarge = 0;
  while (reference[static_cast<std::size_t>(firstTooLarge)].size() <= limit) ++firstTooLarge;
  ASSERT_GT(firstTooLarge, 10);

  const CommandResult result =
      cli({"convert", "noise.dlt", "-o", "n", "-f", "%03d.png", "--png", "-q", "--jobs", "8"},
          with(&ChildOptions::fileBytes, limit));
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  char name[32];  // room for any int, so that no compiler warns of a cut
  std::snprintf(name, sizeof name, "n%03d.png", firstTooLarge);
  EXPECT_TRUE(result.err.starts_with("varnock-cli: Error writing image: " + std::string(name) +
                                     ": File too large\n"))
      << result.err;
  const WritersFailure seen = lookAtPictures(work.path(), "n", ".png", reference);
  EXPECT_EQ(seen.firstFailed, firstTooLarge);
  // After the failure a writer gives up the picture it claimed but had not
  // started, while one claimed before it may already be on disk: the
  // pictures after the named one are whole, cut, or not there at all, and
  // only as many as the writers had in hand.
  EXPECT_LE(seen.notWhole, 8);
  EXPECT_LE(seen.highest - firstTooLarge, 32);
  EXPECT_EQ(fs::file_size(work.path() / name), limit);
  EXPECT_EQ(writtenBeforeTheError(result.err), firstTooLarge) << result.err;
  EXPECT_EQ(finishedLater(result.err), seen.whole - firstTooLarge) << result.err;
}

// ---------------------------------------------------------------------------
// Signals and pipes

struct StopCase {
  const char* name;
  int signal;
  int exitCode;
  const char* jobs;
};

class StoppedBySignal : public Hostile, public ::testing::WithParamInterface<StopCase> {};

// Each picture on disk is whole; the one being written when the signal came
// is finished first.
TEST_P(StoppedBySignal, FinishesThePictureAndSaysHowManyWereWritten) {
  put("long.dlt", longAnimation(20000));
  Child child({VARNOCK_CLI_PATH, "convert", "long.dlt", "-o", "s", "--jobs", GetParam().jobs},
              with(&ChildOptions::workDir, work.path()));
  ASSERT_TRUE(
      child.readErrorUntil([](const std::string& err) { return occurrences(err, "\n") >= 20; }));
  child.sendSignal(GetParam().signal);
  const CommandResult result = child.wait();
  ASSERT_EQ(result.exitCode, GetParam().exitCode) << describe(result);
  const auto at = result.err.find("varnock-cli: cancelled; ");
  ASSERT_NE(at, std::string::npos) << result.err;
  const int written = std::stoi(result.err.substr(at + 24));
  EXPECT_EQ(static_cast<int>(files().size()), written + 1);
  const auto expectedSize = fs::file_size(work.path() / "s000.PIC");
  for (const auto& entry : fs::directory_iterator(work.path())) {
    if (entry.path().extension() == ".PIC") {
      EXPECT_EQ(entry.file_size(), expectedSize) << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal,
                         ::testing::Values(StopCase{"Interrupt", SIGINT, 130, "1"},
                                           StopCase{"Terminate", SIGTERM, 143, "1"},
                                           StopCase{"HangUp", SIGHUP, 129, "1"},
                                           StopCase{"InterruptEightWriters", SIGINT, 130, "8"},
                                           StopCase{"TerminateEightWriters", SIGTERM, 143, "8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// As in `convert ... 2>&1 | head -1`: the reader goes away, the run goes on.
TEST_F(Hostile, ALostStderrNeverStopsAConversion) {
  put("long.dlt", longAnimation(2000));
  Child child({VARNOCK_CLI_PATH, "convert", "long.dlt", "-o", "l"},
              with(&ChildOptions::workDir, work.path()));
  ASSERT_TRUE(child.readErrorUntil([](const std::string& err) { return !err.empty(); }));
  child.closeError();
  const CommandResult result = child.wait();
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(files().size(), 2002u);
}

TEST_F(Hostile, AResultThatCannotReachStandardOutputIsAFailure) {
  put("walk.dlt", longAnimation(2));
  const CommandResult result = cli({"info", "--json", "walk.dlt"},
                                   with(&ChildOptions::stdoutPath, std::string("/dev/full")));
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err, "varnock-cli: Error writing standard output: No space left on device\n");
}

// A pipe cannot seek: it is read whole first, then converted as a file is.
TEST_F(Hostile, ADeltaFileFromAPipeConvertsAsTheFileDoes) {
  const Bytes file = longAnimation(30);
  put("walk.dlt", file);
  ASSERT_EQ(cli({"convert", "walk.dlt", "-o", "f", "-q"}).exitCode, 0);
  const CommandResult piped =
      cli({"convert", "-", "-o", "p", "-q"},
          with(&ChildOptions::stdinBytes,
               std::optional<std::string>(std::string(file.begin(), file.end()))));
  ASSERT_EQ(piped.exitCode, 0) << describe(piped);
  for (int n = 0; n <= 30; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.PIC", n);
    EXPECT_EQ(readFile(work.file(std::string("p") + name)),
              readFile(work.file(std::string("f") + name)))
        << name;
  }
  const CommandResult info =
      cli({"info", "-"}, with(&ChildOptions::stdinBytes,
                              std::optional<std::string>(std::string(file.begin(), file.end()))));
  EXPECT_EQ(info.exitCode, 0) << describe(info);
  EXPECT_NE(info.out.find("30 after the key frame"), std::string::npos) << info.out;
  const CommandResult junk =
      cli({"info", "-"},
          with(&ChildOptions::stdinBytes, std::optional<std::string>("not a delta file")));
  EXPECT_EQ(junk.err, "varnock-cli: Invalid deltafile: standard input\n");
}

// ---------------------------------------------------------------------------
// Picture numbers, file names in JSON

TEST_F(Hostile, PictureNumbersCountWhateverTheirSpelling) {
  put("walk.dlt", longAnimation(12));
  const CommandResult result =
      cli({"convert", "walk.dlt", "-o", "n", "-q", "--from", "0000000005", "--to", "+0000007"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(files(), (Names{"n005.PIC", "n006.PIC", "n007.PIC", "walk.dlt"}));
  const CommandResult plus = cli({"convert", "walk.dlt", "-o", "m", "-q", "--to", "+999999999"});
  ASSERT_EQ(plus.exitCode, 0) << describe(plus);
  EXPECT_TRUE(fs::exists(work.path() / "m012.PIC"));
}

// Read back by a JSON reader that is not ours.
TEST_F(Hostile, JsonFileNamesAreUtf8WithControlsEscapedAndBadBytesReplaced) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string name = "caf\xC3\xA9 \xE2\x82\xAC\t\x01 \xFF\xC3.dlt";
  put(name, longAnimation(1));
  const CommandResult info = cli({"info", "--json", name});
  ASSERT_EQ(info.exitCode, 0) << describe(info);
  writeFile(work.file("info.json"), Bytes(info.out.begin(), info.out.end()));
  const CommandResult parsed =
      runChild({"/usr/bin/python3", "-c",
                "import json,sys; d=json.load(open('info.json', encoding='utf-8')); "
                "sys.stdout.write(d['file'].encode('unicode_escape').decode('ascii'))"},
               with(&ChildOptions::workDir, work.path()));
  ASSERT_EQ(parsed.exitCode, 0) << describe(parsed);
  EXPECT_EQ(parsed.out, "caf\\xe9 \\u20ac\\t\\x01 \\ufffd\\ufffd.dlt");
}

// ---------------------------------------------------------------------------
// encode's result file

class HostileEncode : public Hostile {
 protected:
  void SetUp() override {
    put("key.bmp", bmpImage(6, 3));
    put("next.bmp", bmpImage(6, 3, patternArea(6, 3, 7)));
  }
  CommandResult encode(const std::string& out) {
    return cli({"encode", "-q", "-o", out, "key.bmp", "next.bmp"});
  }
};

TEST_F(HostileEncode, ALinkAtTheOldTemporaryNameIsLeftAlone) {
  put("victim", Bytes(10, 'v'));
  fs::create_symlink("victim", work.path() / "out.dlt.partial");
  ASSERT_EQ(encode("out.dlt").exitCode, 0);
  EXPECT_EQ(readFile(work.file("victim")), Bytes(10, 'v'));
  EXPECT_TRUE(fs::is_symlink(work.path() / "out.dlt.partial"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work.path() / "out.dlt")));
  EXPECT_EQ(files(), (Names{"key.bmp", "next.bmp", "out.dlt", "out.dlt.partial", "victim"}));
}

TEST_F(HostileEncode, ATargetThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(mkfifo(work.file("fifo").c_str(), 0666), 0);
  fs::create_directory(work.path() / "folder");
  for (const std::string target : {"fifo", "folder", "/dev/null"}) {
    const CommandResult result = encode(target);
    EXPECT_EQ(result.exitCode, 1) << target;
    EXPECT_EQ(result.err, "varnock-cli: " + target + " exists and is not a regular file\n");
  }
  EXPECT_TRUE(fs::is_fifo(work.path() / "fifo"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(files(), (Names{"fifo", "folder", "key.bmp", "next.bmp"}));
}

TEST_F(HostileEncode, AFailureLeavesTheTargetAsItWasAndNoTemporaryFile) {
  put("out.dlt", Bytes(5, 'o'));
  const CommandResult result = cli({"encode", "-q", "-o", "out.dlt", "key.bmp", "next.bmp"},
                                   with(&ChildOptions::fileBytes, rlim_t{1200}));
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(work.file("out.dlt")), Bytes(5, 'o'));
  EXPECT_EQ(files(), (Names{"key.bmp", "next.bmp", "out.dlt"}));
}

// The input is a FIFO nobody writes to, so encode is still reading, with
// its temporary file made, when the signal comes.
TEST_F(HostileEncode, AStopSignalRemovesTheTemporaryFile) {
  ASSERT_EQ(mkfifo(work.file("slow.bmp").c_str(), 0666), 0);
  Child child({VARNOCK_CLI_PATH, "encode", "-o", "out.dlt", "key.bmp", "slow.bmp"},
              with(&ChildOptions::workDir, work.path()));
  bool temporaryMade = false;
  for (int i = 0; i < 2000 && !temporaryMade; ++i) {
    for (const auto& entry : fs::directory_iterator(work.path()))
      temporaryMade |= entry.path().filename().string().starts_with("out.dlt.partial-");
    if (!temporaryMade) usleep(1000);
  }
  ASSERT_TRUE(temporaryMade);
  child.sendSignal(SIGTERM);
  const CommandResult result = child.wait();
  EXPECT_EQ(result.signal, SIGTERM) << describe(result);
  EXPECT_EQ(files(), (Names{"key.bmp", "next.bmp", "slow.bmp"}));
}

}  // namespace
}  // namespace varnock::testing
