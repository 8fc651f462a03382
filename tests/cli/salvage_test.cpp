// varnock-cli on files cut short, with and without --salvage: convert,
// animate, info and batch. Each file is a whole one built here, cut at a
// telling place; what a salvaging run writes must be, byte for byte, what
// the whole file gives for the frames before the cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_fixture.h"
#include "tests/support/delta_file_builder.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A 7 x 5 key frame (40 bytes of pixels) and five frames of one run of
// three bytes each: 15 bytes a frame, 75 in all (odd, so a pad byte follows).
constexpr std::int32_t width = 7;
constexpr std::int32_t height = 5;
constexpr std::size_t frameBytes = 15;
constexpr std::size_t frameCount = 5;

Bytes stream() {
  Bytes all;
  for (std::size_t k = 0; k < frameCount; ++k)
    all = cat(
        {all, run(static_cast<std::uint32_t>(k * 7), Bytes(3, static_cast<std::uint8_t>(0x40 + k))),
         frameEnd()});
  return all;
}

const Bytes key = bmpImage(width, height);
const Bytes whole = simpleDeltaFile(0, key, stream());
const std::size_t okeyAt = 12 + 104 + 24;
const std::size_t odltAt = okeyAt + 8 + key.size();
const std::size_t dataAt = odltAt + 8;

// Where a file is cut, and what each command makes of it.
struct Cut {
  const char* name;
  std::size_t length;  // bytes of `whole` the file holds
  // What --salvage must say after "Deltafile cut short: in.dlt: "; none for a whole file.
  std::string lost;
  std::size_t pictures;  // a salvaging run writes the key frame and this many frames in all
  // Without --salvage: the exit status, and the message when there is one.
  int plainExit;
  std::string plainMessage;
  std::size_t plainPictures;
  int salvageExit = 3;
  std::string endLine = "";  // the line that ends a salvaging convert's stderr
};

std::string containerLost(std::size_t held) {
  return "the container declares " + std::to_string(whole.size()) + " bytes, the file holds " +
         std::to_string(held);
}
std::string chunkLost(std::size_t held) {
  return "the ODLT chunk at offset " + std::to_string(odltAt) +
         " declares 75 bytes, the file holds " + std::to_string(held) + " of them; " +
         containerLost(dataAt + held);
}

std::vector<Cut> cuts() {
  return {
      {"Whole", whole.size(), "", 6, 0, "", 6, 0},
      {"LastByteOfTheStream", dataAt + 74, chunkLost(74), 5, 1, "Deltafile read error: in.dlt", 0,
       3, "the delta data ends inside the frame for P005.PIC; 5 pictures written"},
      // The pad byte after the odd stream is the container's: lacking it, the
      // file is cut short, though every frame is there.
      {"LastPadByte", whole.size() - 1, containerLost(whole.size() - 1), 6, 0, "", 6, 3,
       "the file is cut short; 6 pictures written, the last P005.PIC"},
      {"BetweenFrames", dataAt + 3 * frameBytes, chunkLost(3 * frameBytes), 4, 1,
       "Deltafile read error: in.dlt", 0, 3,
       "the file is cut short; 4 pictures written, the last P003.PIC"},
      {"InsideAChunkHeader", odltAt + 3, containerLost(odltAt + 3), 1, 0, "", 1, 3,
       "the file is cut short; 1 picture written, the last P000.PIC"},
      {"RightAfterTheKeyFrame", odltAt, containerLost(odltAt), 1, 0, "", 1, 3,
       "the file is cut short; 1 picture written, the last P000.PIC"},
      // The key frame cut short is written zero-filled, and the run fails as before.
      {"InTheKeyFrame", okeyAt + 8 + 1078 + 9, containerLost(okeyAt + 8 + 1078 + 9), 1, 1,
       "Error reading deltafile: in.dlt", 1, 1, "1 picture written before the error"},
  };
}

class SalvageTest : public CliInFolder {
 protected:
  void SetUp() override {
    put("whole.dlt", whole);
    fs::create_directories(work.path() / "whole");
    const CommandResult made = cli({"convert", "whole.dlt", "-o", "whole/P", "-q"});
    ASSERT_EQ(made.exitCode, 0) << describe(made);
  }
  // The pictures below `folder`, by name.
  Names picturesIn(const std::string& folder) const {
    Names names;
    if (!fs::exists(work.path() / folder)) return names;
    for (const auto& entry : fs::directory_iterator(work.path() / folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // P000.PIC on: the first `count` of the whole file's pictures.
  Names firstPictures(std::size_t count) const {
    Names names = picturesIn("whole");
    names.resize(std::min(count, names.size()));
    return names;
  }
  Bytes picture(const std::string& path) const { return readFile(work.file(path)); }
};

class ConvertCut : public SalvageTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(ConvertCut, WritesTheFramesBeforeTheCutOnlyWhenSalvaging) {
  const Cut& c = GetParam();
  put("in.dlt", cutShort(whole, c.length));
  for (const bool salvage : {false, true}) {
    SCOPED_TRACE(salvage ? "--salvage" : "without --salvage");
    const std::string folder = salvage ? "salvaged" : "plain";
    fs::create_directories(work.path() / folder);
    std::vector<std::string> args{"convert", "in.dlt", "-o", folder + "/P", "-q"};
    if (salvage) args.push_back("--salvage");
    const CommandResult result = cli(args);

    const std::string notice = "varnock-cli: Deltafile cut short: in.dlt: " + c.lost + "\n";
    if (salvage) {
      EXPECT_EQ(result.exitCode, c.salvageExit) << describe(result);
      std::string expected = c.plainMessage.empty() || c.salvageExit != 1
                                 ? ""
                                 : "varnock-cli: " + c.plainMessage + "\n";
      if (!c.lost.empty()) expected += notice;
      // The pictures are named with their folder.
      std::string endLine = c.endLine;
      if (const std::size_t at = endLine.find(" P0"); at != std::string::npos)
        endLine.insert(at + 1, folder + "/");
      if (!endLine.empty()) expected += "varnock-cli: " + endLine + "\n";
      EXPECT_EQ(result.err, expected);
    } else {
      // As it always was.
      EXPECT_EQ(result.exitCode, c.plainExit) << describe(result);
      EXPECT_EQ(result.err.find("Deltafile cut short"), std::string::npos) << result.err;
      if (!c.plainMessage.empty())
        EXPECT_TRUE(result.err.starts_with("varnock-cli: " + c.plainMessage + "\n")) << result.err;
      else
        EXPECT_EQ(result.err, "");
    }
    const std::size_t count = salvage ? c.pictures : c.plainPictures;
    const Names names = picturesIn(folder);
    ASSERT_EQ(names, firstPictures(count));
    // A key frame cut short is zero-filled; every other picture is the whole file's.
    if (c.length < odltAt) continue;
    for (const std::string& name : names)
      EXPECT_EQ(picture(folder + "/" + name), picture("whole/" + name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ConvertCut, ::testing::ValuesIn(cuts()),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard input that ends early is a file cut short like any other.
TEST_F(SalvageTest, StandardInputCutShortIsSalvagedAsAFileIs) {
  fs::create_directories(work.path() / "piped");
  ChildOptions options;
  const Bytes cut = cutShort(whole, dataAt + 74);
  options.stdinBytes = std::string(cut.begin(), cut.end());
  const CommandResult result = cli({"convert", "-", "-o", "piped/P", "-q", "--salvage"}, options);
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_EQ(result.err,
            "varnock-cli: Deltafile cut short: standard input: " + chunkLost(74) +
                "\nvarnock-cli: the delta data ends inside the frame for piped/P005.PIC; "
                "5 pictures written\n");
  ASSERT_EQ(picturesIn("piped"), firstPictures(5));
  for (const std::string& name : picturesIn("piped"))
    EXPECT_EQ(picture("piped/" + name), picture("whole/" + name)) << name;
}

class AnimateCut : public SalvageTest, public ::testing::WithParamInterface<Cut> {};

// The animation of a file cut short is the whole file's up to the same picture.
TEST_P(AnimateCut, HoldsThePicturesBeforeTheCutOnlyWhenSalvaging) {
  const Cut& c = GetParam();
  put("in.dlt", cutShort(whole, c.length));
  const CommandResult reference = cli({"animate", "whole.dlt", "-o", "reference.gif", "-q", "--to",
                                       std::to_string(c.pictures - 1)});
  if (reference.err.find("not available in this build") != std::string::npos)
    GTEST_SKIP() << reference.err;
  ASSERT_EQ(reference.exitCode, 0) << describe(reference);

  const CommandResult plain = cli({"animate", "in.dlt", "-o", "plain.gif", "-q"});
  EXPECT_EQ(plain.exitCode, c.plainExit) << describe(plain);
  EXPECT_EQ(fs::exists(work.path() / "plain.gif"), c.plainExit == 0);
  EXPECT_EQ(plain.err.find("Deltafile cut short"), std::string::npos) << plain.err;

  const CommandResult salvaged =
      cli({"animate", "in.dlt", "-o", "salvaged.gif", "-q", "--salvage"});
  EXPECT_EQ(salvaged.exitCode, c.salvageExit) << describe(salvaged);
  if (!c.lost.empty())
    EXPECT_NE(salvaged.err.find("varnock-cli: Deltafile cut short: in.dlt: " + c.lost + "\n"),
              std::string::npos)
        << salvaged.err;
  else
    EXPECT_EQ(salvaged.err, "");
  // A key frame cut short fails the animation, salvaging or not.
  if (c.salvageExit == 1)
    EXPECT_FALSE(fs::exists(work.path() / "salvaged.gif"));
  else
    EXPECT_EQ(picture("salvaged.gif"), picture("reference.gif"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, AnimateCut, ::testing::ValuesIn(cuts()),
                         [](const auto& info) { return std::string(info.param.name); });

class InfoCut : public SalvageTest, public ::testing::WithParamInterface<Cut> {};

// info tells a file cut short with or without --salvage; salvaging, it
// counts the frames before a cut in an ODLT chunk and exits 3.
TEST_P(InfoCut, TellsWhatTheFileHoldsOfItsContainer) {
  const Cut& c = GetParam();
  put("in.dlt", cutShort(whole, c.length));
  const bool chunkCut = c.length > dataAt && c.length < dataAt + 75;
  const bool cutShortFile = c.length < whole.size();
  const std::string sizes = "  \"containerBytes\": " + std::to_string(whole.size()) +
                            ",\n  \"containerHeldBytes\": " + std::to_string(c.length) + ",\n";
  const std::string chunk =
      "  \"cutChunk\": {\"id\": \"ODLT\", \"offset\": " + std::to_string(odltAt) +
      ", \"size\": 75, \"held\": " + std::to_string(c.length - std::min(c.length, dataAt)) + "},\n";
  for (const bool salvage : {false, true}) {
    SCOPED_TRACE(salvage ? "--salvage" : "without --salvage");
    std::vector<std::string> args{"info", "in.dlt", "--json"};
    if (salvage) args.push_back("--salvage");
    const CommandResult result = cli(args);
    if (chunkCut && !salvage) {
      EXPECT_EQ(result.exitCode, 1) << describe(result);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "varnock-cli: Deltafile read error: in.dlt\n");
      continue;
    }
    const bool keyFrameCut = c.salvageExit == 1;
    EXPECT_EQ(result.exitCode, keyFrameCut               ? 1
                               : salvage && cutShortFile ? 3
                                                         : 0)
        << describe(result);
    EXPECT_NE(result.out.find(std::string("  \"complete\": ") + (cutShortFile ? "false" : "true")),
              std::string::npos)
        << result.out;
    // A frame the cut splits does not count.
    const std::size_t frames = c.pictures - 1;
    EXPECT_NE(result.out.find("  \"frames\": " + std::to_string(frames) + ",\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(sizes) != std::string::npos, cutShortFile) << result.out;
    EXPECT_EQ(result.out.find("cutChunk") != std::string::npos, chunkCut) << result.out;
    if (chunkCut) {
      EXPECT_NE(result.out.find(chunk), std::string::npos) << result.out;
    }
    const std::string notice = "varnock-cli: Deltafile cut short: in.dlt: " + c.lost + "\n";
    EXPECT_EQ(result.err.find(notice) != std::string::npos, salvage && cutShortFile) << result.err;

    // The text says it on its container line.
    args.erase(args.begin() + 2);
    const CommandResult text = cli(args);
    EXPECT_EQ(text.exitCode, result.exitCode) << describe(text);
    const std::string line =
        cutShortFile ? "  container " + std::to_string(whole.size()) + " bytes declared, " +
                           std::to_string(c.length) + " held\n"
                     : "  container " + std::to_string(whole.size()) + " bytes, complete\n";
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, InfoCut, ::testing::ValuesIn(cuts()),
                         [](const auto& info) { return std::string(info.param.name); });

// One record of a batch report, as a line of text.
std::string recordOf(const std::string& report, const std::string& input) {
  const std::string start = "{\"type\":\"file\",\"input\":\"" + input + "\"";
  const std::size_t at = report.find(start);
  if (at == std::string::npos) return {};
  return report.substr(at, report.find('\n', at) - at);
}

// batch: a file cut short is damaged, never converted; an ODLT chunk cut
// short fails without --salvage and is converted up to the cut with it;
// a resume converts the damaged files again and leaves the whole one.
TEST_F(SalvageTest, BatchRecordsAFileCutShortAsDamaged) {
  fs::create_directories(work.path() / "in");
  put("in/whole.dlt", whole);
  put("in/cut.dlt", cutShort(whole, dataAt + 74));
  put("in/afterkey.dlt", cutShort(whole, odltAt));
  const std::string cutLost =
      "\"message\":\"deltaFileCutShort\",\"text\":\"Deltafile cut short\",\"reason\":\"" +
      chunkLost(74) + "\"";
  const std::string afterKeyLost =
      "\"message\":\"deltaFileCutShort\",\"text\":\"Deltafile cut short\",\"reason\":\"" +
      containerLost(odltAt) + "\"";

  const CommandResult plain = cli({"batch", "in", "-o", "plain", "--report", "plain.jsonl"});
  EXPECT_EQ(plain.exitCode, 1) << describe(plain);
  const std::string plainReport = [&] {
    const Bytes bytes = readFile(work.file("plain.jsonl"));
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_NE(recordOf(plainReport, "in/whole.dlt").find("\"status\":\"converted\""),
            std::string::npos)
      << plainReport;
  EXPECT_NE(recordOf(plainReport, "in/cut.dlt")
                .find("\"status\":\"failed\",\"size\":" + std::to_string(dataAt + 74)),
            std::string::npos)
      << plainReport;
  EXPECT_NE(recordOf(plainReport, "in/cut.dlt").find("\"message\":\"deltaFileReadError\""),
            std::string::npos)
      << plainReport;
  const std::string afterKey = recordOf(plainReport, "in/afterkey.dlt");
  EXPECT_NE(afterKey.find("\"status\":\"damaged\""), std::string::npos) << afterKey;
  EXPECT_NE(afterKey.find("\"pictures\":1," + afterKeyLost), std::string::npos) << afterKey;
  EXPECT_NE(
      plain.err.find("varnock-cli: Deltafile cut short: in/afterkey.dlt: " + containerLost(odltAt) +
                     "\nin/afterkey.dlt: damaged, 1 picture (the file is cut short; the "
                     "last picture is plain/afterkey/000.PIC)\n"),
      std::string::npos)
      << plain.err;
  EXPECT_NE(plain.err.find("1 file converted, 1 damaged, 1 failed, 0 skipped"), std::string::npos)
      << plain.err;

  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resumed" : "first run");
    std::vector<std::string> args{"batch",          "in",       "-o", "salvaged", "--report",
                                  "salvaged.jsonl", "--salvage"};
    if (resume) args.push_back("--resume");
    const CommandResult salvaged = cli(args);
    EXPECT_EQ(salvaged.exitCode, 3) << describe(salvaged);
    const Bytes bytes = readFile(work.file("salvaged.jsonl"));
    const std::string report(bytes.begin(), bytes.end());
    EXPECT_NE(recordOf(report, "in/cut.dlt").find("\"status\":\"damaged\""), std::string::npos)
        << report;
    EXPECT_NE(recordOf(report, "in/cut.dlt").find("\"pictures\":5," + cutLost), std::string::npos)
        << report;
    EXPECT_NE(recordOf(report, "in/afterkey.dlt").find("\"pictures\":1," + afterKeyLost),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"converted\":1,\"damaged\":2,\"failed\":0"), std::string::npos)
        << report;
    // The damaged files are converted again; the whole one is left as it was.
    EXPECT_EQ(salvaged.err.find("in/whole.dlt: converted already") != std::string::npos, resume)
        << salvaged.err;
    EXPECT_NE(salvaged.err.find("in/cut.dlt: damaged, 5 pictures (the delta data ends "
                                "inside the frame for salvaged/cut/005.PIC)"),
              std::string::npos)
        << salvaged.err;
    ASSERT_EQ(picturesIn("salvaged/cut"),
              Names({"000.PIC", "001.PIC", "002.PIC", "003.PIC", "004.PIC"}));
    for (const std::string& name : picturesIn("salvaged/cut"))
      EXPECT_EQ(picture("salvaged/cut/" + name), picture("whole/P" + name)) << name;
  }
}

}  // namespace
}  // namespace varnock::testing
