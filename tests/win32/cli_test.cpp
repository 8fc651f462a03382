// varnock-cli.exe as a Windows program (run under wine here): exit statuses
// through the Windows process, pictures written in binary mode, files
// replaced where Windows refuses to rename over an existing one, messages on
// stderr. The POSIX suite in tests/cli covers the command's logic in depth.
//
// The tests run in the folder of varnock-cli.exe and start it through the
// command processor, which also redirects its output.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"
#include "varnock_version.h"

namespace varnock::testing {
namespace {

// At 8 bits a pixel, a BMP row of 7 pixels is padded to 8 bytes, so the pixel area is 5 x 8 = 40
// bytes and includes padding.
constexpr std::int32_t width = 7, height = 5;

struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

class WindowsCli : public ::testing::Test {
 protected:
  Result runCli(const std::string& arguments) {
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    // The line starts with a bare program name because the command processor may strip the outer
    // quotes of a line that begins with one, which would break the quoted paths.
    const std::string command =
        "varnock-cli.exe " + arguments + " >\"" + out + "\" 2>\"" + err + "\"";
    const int exitCode = std::system(command.c_str());
    // Read as bytes, so a carriage return added by text mode stays in the strings; the tests look
    // for fragments within a line.
    const Bytes outBytes = readFile(out), errBytes = readFile(err);
    return {exitCode, std::string(outBytes.begin(), outBytes.end()),
            std::string(errBytes.begin(), errBytes.end())};
  }
  std::string quoted(const std::string& name) const { return "\"" + dir.file(name) + "\""; }

  TempDir dir;
};

// Three frames, each changing a byte to one that text mode would mangle.
Bytes threeFrames(int elementBytes) {
  // A text-mode write on Windows puts 0x0D before each 0x0A, and a text-mode read takes 0x1A for
  // the end of the file.
  const Bytes lineFeed(static_cast<std::size_t>(elementBytes), 0x0A);
  const Bytes carriageReturn(static_cast<std::size_t>(elementBytes), 0x0D);
  const Bytes endOfFile(static_cast<std::size_t>(elementBytes), 0x1A);
  // Frame k sets element k and leaves the others alone: with 4-byte elements the second frame
  // turns bytes 4 to 7 into 0x0D.
  return cat({run(0, lineFeed, elementBytes), frameEnd(), run(1, carriageReturn, elementBytes),
              frameEnd(), run(2, endOfFile, elementBytes), frameEnd()});
}

class ConvertsEachElementWidth : public WindowsCli, public ::testing::WithParamInterface<int> {};

TEST_P(ConvertsEachElementWidth, IntoPicturesByteForByte) {
  const int elementWidth = GetParam();
  // The width is an exponent: 0, 1 and 2 mean elements of 1, 2 and 4 bytes.
  const int elementBytes = 1 << elementWidth;
  Bytes area = patternArea(width, height);
  const Bytes key = bmpImage(width, height, area);
  writeFile(dir.file("in.dlt"), simpleDeltaFile(elementWidth, key, threeFrames(elementBytes)));

  const Result r = runCli("convert " + quoted("in.dlt") + " -o " + quoted("walk") + " -q");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The key frame is picture 0. Each delta frame builds on the one before, so area keeps the
  // earlier changes and picture 3 holds all three.
  std::vector<Bytes> expected{expectedPicture(key, area)};
  const std::uint8_t values[] = {0x0A, 0x0D, 0x1A};
  for (int frame = 0; frame < 3; ++frame) {
    for (int i = 0; i < elementBytes; ++i)
      area[static_cast<std::size_t>(frame * elementBytes + i)] = values[frame];
    expected.push_back(expectedPicture(key, area));
  }
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(readFile(dir.file("walk00" + std::to_string(n) + ".PIC")),
              expected[static_cast<std::size_t>(n)])
        << "picture " << n;
}

INSTANTIATE_TEST_SUITE_P(ElementWidths, ConvertsEachElementWidth, ::testing::Values(0, 1, 2));

TEST_F(WindowsCli, NamesEachPictureOnItsOwnLineWhenStderrIsAFile) {
  writeFile(dir.file("in.dlt"), simpleDeltaFile(0, bmpImage(width, height), threeFrames(1)));
  // The input holds four pictures, so a run that ends after two has obeyed --to.
  const Result r =
      runCli("convert " + quoted("in.dlt") + " -o " + quoted("p") + " -f %02d.bmp --from 7 --to 8");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find('\033'), std::string::npos) << "no progress line in a file";
  EXPECT_NE(r.err.find(dir.file("p07.bmp")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.file("p08.bmp")), std::string::npos) << r.err;
  // The exact list also shows that no working file stays behind; the last two names come from the
  // redirection in runCli.
  EXPECT_EQ(dir.fileNames(),
            (std::vector<std::string>{"in.dlt", "p07.bmp", "p08.bmp", "stderr.txt", "stdout.txt"}));
}

TEST_F(WindowsCli, ASecondRunReplacesThePictures) {
  writeFile(dir.file("in.dlt"), simpleDeltaFile(0, bmpImage(width, height), threeFrames(1)));
  writeFile(dir.file("walk001.PIC"), Bytes(5000, 0x55));  // longer than a picture
  ASSERT_EQ(runCli("convert " + quoted("in.dlt") + " -o " + quoted("walk") + " -q").exitCode, 0);
  const Bytes first = readFile(dir.file("walk001.PIC"));
  writeFile(dir.file("in.dlt"), simpleDeltaFile(0, bmpImage(width, height), threeFrames(1)));
  ASSERT_EQ(runCli("convert " + quoted("in.dlt") + " -o " + quoted("walk") + " -q").exitCode, 0);
  EXPECT_EQ(readFile(dir.file("walk001.PIC")), first);
  // Had the first run overwritten only the start, the old tail would have kept the file at 5000
  // bytes while both runs still agreed.
  EXPECT_LT(first.size(), 5000u);
}

TEST_F(WindowsCli, EncodesOverAnExistingFileAndConvertsBack) {
  const Bytes key = bmpImage(width, height, patternArea(width, height, 3));
  const Bytes next = bmpImage(width, height, patternArea(width, height, 9));
  writeFile(dir.file("key.bmp"), key);
  writeFile(dir.file("next.bmp"), next);
  writeFile(dir.file("out.dlt"), Bytes(10, 1));  // Windows renames over no file by itself
  const Result encoded = runCli("encode -q -o " + quoted("out.dlt") + " " + quoted("key.bmp") +
                                " " + quoted("next.bmp"));
  ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
  EXPECT_GT(readFile(dir.file("out.dlt")).size(), 10u);

  const Result converted = runCli("convert " + quoted("out.dlt") + " -o " + quoted("back") + " -q");
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  // The first picture encoded becomes the key frame and the second the only delta frame, so they
  // return as numbers 000 and 001.
  EXPECT_EQ(readFile(dir.file("back000.PIC")), key);
  EXPECT_EQ(readFile(dir.file("back001.PIC")), next);
}

// batch on Windows: a folder walked with its subfolder (the names in any
// case), each file's pictures as convert writes them, byte for byte, and a
// report that a resume reads back and keeps.
TEST_F(WindowsCli, BatchConvertsAFolderAsConvertDoesAndResumesFromItsReport) {
  std::filesystem::create_directories(dir.file("in/sub"));
  const Bytes key = bmpImage(width, height, patternArea(width, height, 5));
  writeFile(dir.file("in/a.dlt"), simpleDeltaFile(0, key, threeFrames(1)));
  writeFile(dir.file("in/sub/B.DLT"), simpleDeltaFile(1, key, threeFrames(2)));
  const std::string batch =
      "batch " + quoted("in") + " -r -o " + quoted("out") + " --report " + quoted("r.jsonl");

  const Result r = runCli(batch + " -q");

  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& [input, folder] :
       {std::pair{"in/a.dlt", "out/a/"}, std::pair{"in/sub/B.DLT", "out/sub/B/"}}) {
    ASSERT_EQ(runCli("convert " + quoted(input) + " -o " + quoted("ref") + " -q").exitCode, 0);
    for (int n = 0; n < 4; ++n) {
      const std::string name = "00" + std::to_string(n) + ".PIC";
      EXPECT_EQ(readFile(dir.file(folder + name)), readFile(dir.file("ref" + name)))
          << folder << name;
    }
  }
  const Bytes report = readFile(dir.file("r.jsonl"));
  const std::string text(report.begin(), report.end());
  EXPECT_NE(text.find("\"converted\":2,"), std::string::npos) << text;

  const Result resumed = runCli(batch + " --resume");
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("2 files converted (2 already before)"), std::string::npos)
      << resumed.err;
}

// Windows folds case: m.dlt and M.bin (a delta file by its bytes) would
// both be out/m, so both are refused and the other file goes on; keeping
// the extension keeps them apart, but not two names that differ only in
// case under two INPUTs.
TEST_F(WindowsCli, BatchRefusesTheFilesWhoseOutputsMeetInAnotherCase) {
  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("x/sub"));
  std::filesystem::create_directories(dir.file("y/SUB"));
  const Bytes file = simpleDeltaFile(0, bmpImage(width, height), threeFrames(1));
  for (const char* name : {"in/m.dlt", "in/M.bin", "in/fine.dlt", "x/sub/n.dlt", "y/SUB/N.DLT"})
    writeFile(dir.file(name), file);
  const std::string batch = "batch " + quoted("in") + " " + quoted("x") + " " + quoted("y") +
                            " -r -o " + quoted("out") + " --report " + quoted("r.jsonl");

  const Result r = runCli(batch + " -q");

  // Whether a line of `err` refuses `name` (however its path is quoted).
  const auto refused = [](const std::string& err, const std::string& name) {
    for (std::size_t start = 0; start < err.size();) {
      const std::size_t end = std::min(err.find('\n', start), err.size());
      const std::string line = err.substr(start, end - start);
      const std::size_t at = line.find(": refused, its output");
      if (at != std::string::npos && line.substr(0, at).find(name) != std::string::npos)
        return true;
      start = end + 1;
    }
    return false;
  };
  ASSERT_EQ(r.exitCode, 1) << r.err;
  for (const char* name : {"M.bin", "m.dlt", "n.dlt", "N.DLT"})
    EXPECT_TRUE(refused(r.err, name)) << name << "\n" << r.err;
  EXPECT_FALSE(refused(r.err, "fine.dlt")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/fine/000.PIC")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/m")));

  std::filesystem::remove_all(dir.file("out"));
  const Result kept = runCli(batch + " -q --keep-extension");
  ASSERT_EQ(kept.exitCode, 1) << kept.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/m.dlt/000.PIC"))) << kept.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/M.bin/000.PIC"))) << kept.err;
  EXPECT_TRUE(refused(kept.err, "n.dlt")) << kept.err;
  EXPECT_TRUE(refused(kept.err, "N.DLT")) << kept.err;
  EXPECT_FALSE(refused(kept.err, "M.bin")) << kept.err;
}

// A link or junction to a folder is never walked into: here one to its own
// parent, which std::filesystem on Windows takes for a plain folder.
TEST_F(WindowsCli, BatchDoesNotWalkIntoALinkedFolder) {
  std::filesystem::create_directories(dir.file("in"));
  writeFile(dir.file("in/a.dlt"), simpleDeltaFile(0, bmpImage(width, height), threeFrames(1)));
  const std::wstring link = std::filesystem::path(dir.file("in/up")).wstring();
  const std::wstring target = std::filesystem::path(dir.file("")).wstring();
  // Wine 8 says yes and makes nothing, so the link is looked for too.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no folder link can be made here";

  const Result r = runCli("batch " + quoted("in") + " -r -o " + quoted("out"));

  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("up: skipped, a link to a folder, not followed"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 file converted, 0 damaged, 0 failed, 1 skipped"), std::string::npos)
      << r.err;
}

struct StatusCase {
  const char* name;
  // IN stands for a delta file whose stream ends inside its second frame,
  // OUT for a picture prefix in the test's folder.
  std::string arguments;
  int exitCode;
  const char* said;  // on stdout for status 0, on stderr otherwise
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class ExitStatus : public WindowsCli, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, ReachesTheCaller) {
  const StatusCase& c = GetParam();
  // The second frame has no end marker. So info counts one frame, and a conversion writes out000
  // and out001, then stops with status 3 at out002.
  writeFile(dir.file("in.dlt"), simpleDeltaFile(0, bmpImage(width, height),
                                                cat({run(0, {1}), frameEnd(), run(1, {2})})));
  std::string arguments = c.arguments;
  // The search is case-sensitive, so the command word info stays as it is; a case without a
  // placeholder passes through unchanged.
  for (const auto& [placeholder, name] : {std::pair{"IN", "in.dlt"}, std::pair{"OUT", "out"}})
    if (const auto at = arguments.find(placeholder); at != std::string::npos)
      arguments.replace(at, std::string(placeholder).size(), quoted(name));
  const Result r = runCli(arguments);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.said), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus,
                         ::testing::Values(StatusCase{"version", "--version", 0,
                                                      "varnock-cli " VARNOCK_PROGRAMS_VERSION},
                                           StatusCase{"info", "info IN --json", 0, "\"frames\": 1"},
                                           StatusCase{"missing_file", "convert no-such.dlt -o OUT",
                                                      1, "Cannot open deltafile: no-such.dlt"},
                                           StatusCase{"no_png_here", "convert IN -o OUT --png", 1,
                                                      "PNG pictures are not available"},
                                           StatusCase{"usage", "convert IN", 2, "-o"},
                                           StatusCase{"data_ends_in_a_frame",
                                                      "convert IN -o OUT -q", 3,
                                                      "out002.PIC; 2 pictures written"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnock::testing
