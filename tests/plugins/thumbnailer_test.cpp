// varnock-thumbnailer run as a desktop's thumbnail service runs it: the
// Exec line of its .thumbnailer file with %s, %i (or %u) and %o filled in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/common/desktop_reading.h"
#include "plugins/thumbnailer/thumbnail.h"
#include "tests/plugins/plugin_files.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reader.h"
#include "ui/messages.h"

namespace varnock::testing {
namespace {

using plugins::ThumbnailSize;

// The entry's keys, as a thumbnail service reads them.
std::string entryValue(const std::string& key) {
  std::ifstream in(VARNOCK_THUMBNAILER_ENTRY);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

class Thumbnailer : public ::testing::Test {
 protected:
  // The Exec line with its codes replaced, the program named by it found
  // in the build (where PATH would find the installed one).
  CommandResult thumbnail(const std::string& input, int size, const std::string& output = "out.png",
                          ChildOptions options = {}) {
    std::vector<std::string> argv;
    for (const std::string& word : words(entryValue("Exec"))) {
      if (word == "%s")
        argv.push_back(std::to_string(size));
      else if (word == "%i")
        argv.push_back(input);
      else if (word == "%u")
        argv.push_back("file://" + input);
      else if (word == "%o")
        argv.push_back(output);
      else
        argv.push_back(word);
    }
    EXPECT_EQ(argv.at(0), "varnock-thumbnailer");
    argv[0] = VARNOCK_THUMBNAILER_PATH;
    options.workDir = work.path();
    return runChild(argv, options);
  }
  std::string put(const std::string& name, const Bytes& bytes) {
    writeFile(work.file(name), bytes);
    return work.file(name);
  }
  TempDir work;
};

// A delta file holding every row of a width x height key frame.
Bytes wholeKeyFrame(std::int32_t width, std::int32_t height) {
  return deltaFileOf({width, height, Bytes(static_cast<std::size_t>(width) * height, 3)});
}

// Thumbnail pixel (x, y) as RGB.
std::array<std::uint8_t, 3> pixelOf(const DecodedPng& png, std::uint32_t x, std::uint32_t y) {
  const Bytes& row = png.rows.at(y);
  return {row.at(x * 3), row.at(x * 3 + 1), row.at(x * 3 + 2)};
}

std::array<std::uint8_t, 3> colourOf(const Pictures& file, std::uint8_t index) {
  return {file.palette[index * 3u], file.palette[index * 3u + 1], file.palette[index * 3u + 2]};
}

TEST(ThumbnailSize, FitsTheSquareKeepingTheAspectAndEnlargesOnlyByWholeFactors) {
  struct Case {
    std::int32_t width, height, size, expectedWidth, expectedHeight;
  };
  for (const Case& c : std::vector<Case>{
           {81, 61, 128, 81, 61},     // the sample: no whole factor fits, left as it is
           {81, 61, 256, 243, 183},   // three times, sharp
           {16, 16, 128, 128, 128},   // a sprite, eight times
           {200, 100, 128, 128, 64},  // smaller, aspect kept
           {100, 200, 128, 64, 128},
           {81, 61, 40, 40, 30},  // 30.1 rounds to 30
           {1000, 1, 64, 64, 1},  // never less than one pixel
           {1, 1000, 64, 1, 64},
           {3, 2, 1, 1, 1},
           {16384, 16384, 1024, 1024, 1024},
       }) {
    const ThumbnailSize got = plugins::thumbnailSize(c.width, c.height, c.size);
    EXPECT_EQ(got.width, c.expectedWidth) << c.width << "x" << c.height << " in " << c.size;
    EXPECT_EQ(got.height, c.expectedHeight) << c.width << "x" << c.height << " in " << c.size;
  }
}

TEST(ThumbnailSize, TheEntryNamesTheProgramAndTheFileType) {
  EXPECT_EQ(entryValue("TryExec"), "varnock-thumbnailer");
  EXPECT_EQ(entryValue("MimeType"), "application/x-varnock-delta;");
  const std::vector<std::string> exec = words(entryValue("Exec"));
  EXPECT_EQ(exec, (std::vector<std::string>{"varnock-thumbnailer", "-s", "%s", "%i", "%o"}));
}

// The sample at its own size and three times it: every pixel is the key frame's.
TEST_F(Thumbnailer, TheSampleKeepsEveryPixelOfItsKeyFrame) {
  const Pictures sample = picturesOf(VARNOCK_SAMPLE_PATH);
  const TopRows& key = sample.pictures.at(0);
  for (int size : {128, 81, 256, 300}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const CommandResult r = thumbnail(VARNOCK_SAMPLE_PATH, size);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const DecodedPng png = readPng(work.file("out.png"));
    ASSERT_TRUE(png.ok);
    const std::uint32_t factor = size >= 243 ? 3 : 1;
    ASSERT_EQ(png.width, 81 * factor);
    ASSERT_EQ(png.height, 61 * factor);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
    int wrong = 0;
    for (std::uint32_t y = 0; y < png.height; ++y)
      for (std::uint32_t x = 0; x < png.width; ++x)
        wrong +=
            pixelOf(png, x, y) != colourOf(sample, key.at(static_cast<std::int32_t>(x / factor),
                                                          static_cast<std::int32_t>(y / factor)));
    EXPECT_EQ(wrong, 0);
  }
}

// Made smaller, each thumbnail pixel is the average of the area it covers:
// 2 x 2 blocks of one colour stay that colour, a checkerboard of two
// colours becomes their mean (a nearest-pixel scaler gives one of them).
TEST_F(Thumbnailer, ASmallerThumbnailAveragesTheAreaEachPixelCovers) {
  TopRows blocks{64, 32, Bytes(64 * 32)}, checkers = blocks;
  for (std::int32_t y = 0; y < 32; ++y)
    for (std::int32_t x = 0; x < 64; ++x) {
      blocks.indexes[static_cast<std::size_t>(y * 64 + x)] =
          static_cast<std::uint8_t>(x / 2 * 5 + y / 2 * 3);
      checkers.indexes[static_cast<std::size_t>(y * 64 + x)] = (x + y) % 2 ? 10 : 30;
    }
  const std::string blockFile = put("blocks.dlt", deltaFileOf(blocks));
  const std::string checkerFile = put("checkers.dlt", deltaFileOf(checkers));
  const Pictures read = picturesOf(blockFile);

  ASSERT_EQ(thumbnail(blockFile, 32).exitCode, 0);
  DecodedPng png = readPng(work.file("out.png"));
  ASSERT_EQ(png.width, 32u);
  ASSERT_EQ(png.height, 16u);
  int wrong = 0;
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x)
      wrong += pixelOf(png, x, y) != colourOf(read, blocks.at(static_cast<std::int32_t>(x * 2),
                                                              static_cast<std::int32_t>(y * 2)));
  EXPECT_EQ(wrong, 0);

  for (int size : {32, 7}) {  // halves, and an odd size that splits pixels
    ASSERT_EQ(thumbnail(checkerFile, size).exitCode, 0);
    png = readPng(work.file("out.png"));
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(size));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(size == 32 ? 16 : 4));
    const auto a = colourOf(read, 10), b = colourOf(read, 30);
    for (std::uint32_t y = 0; y < png.height; ++y)
      for (std::uint32_t x = 0; x < png.width; ++x)
        for (int c = 0; c < 3; ++c) {
          const int mean = (a[c] + b[c]) / 2, got = pixelOf(png, x, y)[c];
          // A pixel that covers an odd number of source pixels leans a little.
          EXPECT_LE(std::abs(got - mean), size == 32 ? 0 : 2) << x << "," << y;
        }
  }
}

TEST_F(Thumbnailer, TakesAFileUriAndSizesDownToOnePixel) {
  const std::string spaced = put("a walk in the park.dlt", readFile(VARNOCK_SAMPLE_PATH));
  std::string uri = "file://";
  for (char c : spaced) uri += c == ' ' ? std::string("%20") : std::string(1, c);
  CommandResult r = runChild({VARNOCK_THUMBNAILER_PATH, "-s", "64", uri, work.file("uri.png")});
  ASSERT_EQ(r.exitCode, 0) << describe(r);
  EXPECT_EQ(readPng(work.file("uri.png")).width, 64u);
  ASSERT_EQ(thumbnail(spaced, 1).exitCode, 0);
  const DecodedPng png = readPng(work.file("out.png"));
  EXPECT_EQ(png.width, 1u);
  EXPECT_EQ(png.height, 1u);
}

// Whatever lies in a folder: a picture when the key frame could be read,
// else no file, a message and exit status 1; never a hang.
TEST_F(Thumbnailer, DamagedFilesGiveWhatCouldBeReadOrNothing) {
  const Bytes sample = readFile(VARNOCK_SAMPLE_PATH);
  TopRows key{8, 4, Bytes(32, 40)}, next = key;
  next.indexes[3] = 90;
  const Bytes broken = deltaFileOf(key, {next, key}, 3);
  const Bytes large = wholeKeyFrame(2048, 2048);  // 4 MiB of pixels
  ::mkfifo(work.file("fifo.dlt").c_str(), 0600);
  // A FIFO with a writer that never writes: a read would wait for ever.
  ::mkfifo(work.file("held fifo.dlt").c_str(), 0600);
  const int writer = ::open(work.file("held fifo.dlt").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // One chunk more than the library walks, all of them before the key frame.
  Bytes chunks;
  for (int n = 0; n <= 1 << 20; ++n) chunks.insert(chunks.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  const Bytes manyChunks = DeltaFileBuilder()
                               .header(0)
                               .version()
                               .raw(chunks)
                               .keyFrame(bmpImage(8, 8, Bytes(64, 5)))
                               .build();
  struct Case {
    std::string name;
    Bytes bytes;  // empty: the file is there already, or not at all
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"stream breaking in its last frame", broken, 0, ""},
      // A thumbnail is the key frame: what is cut after it does not matter.
      {"file cut by its last byte", Bytes(sample.begin(), sample.end() - 1), 0, ""},
      {"file cut inside a frame", Bytes(sample.begin(), sample.end() - 600), 0, ""},
      {"key frame cut short", Bytes(sample.begin(), sample.begin() + 1600), 0, ""},
      {"not a delta file", text("GIF89a and some more bytes of no delta file"), 1,
       "Invalid deltafile"},
      {"empty", Bytes{}, 1, "Error reading deltafile"},
      {"header only", Bytes(sample.begin(), sample.begin() + 40), 1, ""},
      {"huge picture declared in 1 KB", hugeDeclaredPicture(16384, 16384), 1, "Picture too large"},
      // A key frame cut short may declare 16 times what its file holds, and
      // 1 MiB (1024 x 1024) whatever it holds.
      {"8192 x 8192 declared in 1 KB", hugeDeclaredPicture(8192, 8192), 1, "Picture too large"},
      {"1024 x 1024 declared in 1 KB", hugeDeclaredPicture(1024, 1024), 0, ""},
      {"2048 x 2048 cut to 300 KB", Bytes(large.begin(), large.begin() + 300'000), 0, ""},
      {"2048 x 2048 cut to 200 KB", Bytes(large.begin(), large.begin() + 200'000), 1,
       "Picture too large"},
      {"a key frame without rows", hugeDeclaredPicture(64, 0), 1, "cannot be empty"},
      // Its rows all there: 64 MiB and one row more than a thumbnail is made of.
      {"a key frame of 8192 x 8193", wholeKeyFrame(8192, 8193), 1, "Picture too large"},
      {"8 MiB of empty chunks before the key frame", manyChunks, 1, "more than 1048576 chunks"},
      {"fifo.dlt",
       {},
       1,
       "Cannot open deltafile: " + work.file("fifo.dlt") + ": not a regular file"},
      {"held fifo.dlt", {}, 1, "not a regular file"},
      {"missing.dlt", {}, 1, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(work.file("out.png"));
    const std::string path = c.name.ends_with(".dlt") ? work.file(c.name) : put("in.dlt", c.bytes);
    ChildOptions options;
    options.timeout = std::chrono::seconds(10);
    const CommandResult r = thumbnail(path, 128, "out.png", options);
    EXPECT_EQ(r.exitCode, c.status) << describe(r);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::exists(work.file("out.png")), c.status == 0);
  }
  ::close(writer);
  // The key frame cut short shows its rows that are there (the bottom ones);
  // the missing ones are palette entry 0.
  ASSERT_EQ(thumbnail(put("cut.dlt", Bytes(sample.begin(), sample.begin() + 2600)), 128).exitCode,
            0);
  const DecodedPng png = readPng(work.file("out.png"));
  const Pictures whole = picturesOf(VARNOCK_SAMPLE_PATH);
  ASSERT_EQ(png.height, 61u);
  EXPECT_EQ(pixelOf(png, 5, 60), colourOf(whole, whole.pictures[0].at(5, 60)));
  EXPECT_EQ(pixelOf(png, 5, 0), colourOf(whole, 0));
}

// A file cut anywhere after its key frame gives the whole file's thumbnail.
TEST_F(Thumbnailer, AFileCutAfterItsKeyFrameGivesTheWholeFilesThumbnail) {
  const Bytes sample = readFile(VARNOCK_SAMPLE_PATH);
  ASSERT_EQ(thumbnail(VARNOCK_SAMPLE_PATH, 256, "whole.png").exitCode, 0);
  for (std::size_t cut : {std::size_t{1}, std::size_t{600}, sample.size() - 6400}) {
    SCOPED_TRACE("the last " + std::to_string(cut) + " bytes cut");
    const CommandResult r =
        thumbnail(put("cut.dlt", Bytes(sample.begin(), sample.end() - static_cast<long>(cut))), 256,
                  "cut.png");
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(readFile(work.file("cut.png")), readFile(work.file("whole.png")));
  }
}

// What the thumbnailer holds besides the key frame is in proportion to
// the thumbnail: a key frame of millions of columns (or rows) is
// thumbnailed in a few MiB of address space, where a table of each source
// column's share took 24 bytes a column (96 MB for 4,000,000 columns), and
// a whole key frame too large for a thumbnail is refused before its rows
// are read.
TEST_F(Thumbnailer, ItsMemoryFollowsTheThumbnailNotThePicture) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space themselves";
#else
  struct Case {
    std::int32_t width, height;
    std::uint32_t thumbnailWidth, thumbnailHeight;  // 0: refused
  };
  for (const Case& c :
       {Case{4'000'000, 1, 256, 1}, Case{1, 2'000'000, 1, 256}, Case{8192, 8193, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TopRows picture{c.width, c.height, Bytes(static_cast<std::size_t>(c.width) * c.height)};
    // Stripes of 1/8 of the picture each, so the thumbnail's pixels differ.
    for (std::size_t i = 0; i < picture.indexes.size(); ++i)
      picture.indexes[i] = static_cast<std::uint8_t>(i * 8 / picture.indexes.size() * 20);
    const std::string path = put("long.dlt", deltaFileOf(picture));
    ChildOptions options;
    options.memoryBytes = rlim_t{32} << 20;
    std::filesystem::remove(work.file("out.png"));
    const CommandResult r = thumbnail(path, 256, "out.png", options);
    if (c.thumbnailWidth == 0) {
      EXPECT_EQ(r.exitCode, 1) << describe(r);
      EXPECT_NE(r.err.find("Picture too large"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const DecodedPng png = readPng(work.file("out.png"));
    ASSERT_EQ(png.width, c.thumbnailWidth);
    ASSERT_EQ(png.height, c.thumbnailHeight);
    const Pictures read = picturesOf(path);
    // The first and the last thumbnail pixels lie inside a stripe each.
    EXPECT_EQ(pixelOf(png, 0, 0), colourOf(read, 0));
    EXPECT_EQ(pixelOf(png, png.width - 1, png.height - 1), colourOf(read, 140));
  }
#endif
}

// The texts the plug points print for failures of their own are the
// programs' texts for the same messages, word for word.
TEST(PlugPointMessages, AreWordedAsTheProgramsWordThem) {
  std::map<std::string, std::string> programs;
  for (int m = 0; m <= static_cast<int>(Message::readOnlyFileRefused); ++m)
    programs[messageName(static_cast<Message>(m))] = messageText(static_cast<Message>(m));
  for (const plugins::OwnMessage& own : plugins::ownMessages) {
    ASSERT_TRUE(programs.count(own.name)) << own.name;
    EXPECT_EQ(own.text, programs[own.name]) << own.name;
  }
}

TEST_F(Thumbnailer, RefusesBadUsageAndAnOutputItCannotWrite) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-s", "0", VARNOCK_SAMPLE_PATH, "a.png"},
           {"-s", "big", VARNOCK_SAMPLE_PATH, "a.png"},
           {"-s", "100000", VARNOCK_SAMPLE_PATH, "a.png"},
           {"-s", "128", VARNOCK_SAMPLE_PATH},
           {VARNOCK_SAMPLE_PATH, "a.png"},
           {"-s", "128", "--what", VARNOCK_SAMPLE_PATH, "a.png"}}) {
    std::vector<std::string> argv{VARNOCK_THUMBNAILER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.workDir = work.path();
    const CommandResult r = runChild(argv, options);
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_NE(r.err.find("usage: varnock-thumbnailer -s SIZE INPUT OUTPUT.png"), std::string::npos);
  }
  EXPECT_TRUE(work.fileNames().empty());
  const CommandResult r = thumbnail(VARNOCK_SAMPLE_PATH, 128, work.file("no/such/folder/out.png"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error opening output file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varnock::testing
