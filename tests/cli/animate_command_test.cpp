// End-to-end tests of `varnock-cli animate`. Delta files are built here in
// code and converted with `convert`; every GIF and WebP that animate writes
// is read back by Pillow (tests/support/animation_frames.py), a reader that
// is not ours, and compared pixel by pixel with convert's pictures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "format/delta_encoder.h"
#include "format/frame_image.h"
#include "resio/byte_order.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Numbers = std::vector<long>;

// An absolute path, because readerMissing tests for the file itself before running it.
constexpr const char* python = "/usr/bin/python3";

// Pillow with animated WebP, or why the reading tests are skipped.
std::string readerMissing() {
  // The static holds the answer for the life of the process, so Python is probed once however many
  // tests ask. An empty string means that the reader can be used; any other value is the reason
  // shown for the skip.
  static const std::string missing = [] {
    if (!fs::exists(python)) return std::string("no ") + python;
    // A failed import and a failed assert both end Python with a non-zero exit code, so a missing
    // Pillow and a Pillow without animated WebP give the same reason.
    const CommandResult probe =
        runChild({python, "-c", "from PIL import features; assert features.check('webp_anim')"});
    return probe.exitCode == 0 ? std::string() : "Pillow with WebP is not installed (python3-pil)";
  }();
  return missing;
}

// ---------------------------------------------------------------------------
// Animations built in code

struct Animation {
  // The whole delta file, ready for put(). It has to describe the same pictures as `areas`, since
  // visibleChanges counts from `areas` while the program under test reads only these bytes.
  Bytes file;
  std::vector<Bytes> areas;  // the pixel area of each picture, the key frame first
};

// Turns the list of areas into a delta file with runs from the encoder;
// `cut` bytes are left off the end of the stream.
Animation encode(std::int32_t width, std::int32_t height, int elementBytes,
                 std::vector<Bytes> areas, std::size_t cut = 0) {
  // The first area becomes the key frame's BMP, and each later one is stored as its difference
  // from the area before, so n areas give n - 1 frames in the stream. `areas` must not be empty.
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 1; i < areas.size(); ++i)
    appendFrameRuns(stream, areas[i - 1], areas[i], elementBytes);
  // `cut` may be no larger than the stream: the subtraction is unsigned and would wrap round to a
  // huge size.
  stream.resize(stream.size() - cut);
  // The header's code for the element size: 1 byte gives 0, 2 bytes give 1, and 4 bytes give 2.
  const int elementWidth = elementBytes == 1 ? 0 : elementBytes == 2 ? 1 : 2;
  // Braces evaluate their parts from left to right, so bmpImage has read areas[0] before the move
  // empties the vector. In the arguments of an ordinary function call that order would not be
  // guaranteed.
  return {simpleDeltaFile(elementWidth, bmpImage(width, height, areas[0]),
                          Bytes(stream.begin(), stream.end())),
          std::move(areas)};
}

// The cases that matter to an animation, in one stream: one pixel, nothing,
// a run that writes the values already there, everything, all 256 indexes
// among the changed pixels, only the row padding, the two far corners.
Animation mixedAnimation(std::int32_t width, std::int32_t height, int elementBytes) {
  // BMP pads every row to a multiple of 4 bytes, so a row of 5 pixels takes 8. All offsets below
  // are counted in strides, not widths.
  const std::int32_t stride = static_cast<std::int32_t>(rowStride(width));
  std::vector<Bytes> areas{patternArea(width, height, 1)};
  // Appends a copy of the last picture for the caller to change. The pointer holds only until the
  // next call, because push_back may move the vector's elements; each reference taken below is
  // finished with before next() runs again.
  auto next = [&] {
    areas.push_back(areas.back());
    return &areas.back();
  };
  (*next())[static_cast<std::size_t>(height / 2) * stride + width / 2] ^= 0x5A;
  // This is areas[2], equal to areas[1]. The indexes matter: the stream is rebuilt by hand further
  // down and refers to pictures 2 and 3 by number.
  next();  // nothing
  next();  // the same values again (below, as a run of their own)
  *next() = patternArea(width, height, 77);
  Bytes& all = *next();
  // 5 is odd, so i * 5 + 1 takes 256 different values over any 256 bytes in a row. Every seventh
  // byte is left alone, yet in the 512 bytes of a 64 x 8 picture no value is lost: 256 % 7 is 4,
  // so of i and i + 256 at most one is skipped.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (i % 7 != 3) all[i] = static_cast<std::uint8_t>(i * 5 + 1);
  // Only bytes to the right of the visible pixels change here. With a width of 64 there is no
  // padding, the inner loop never runs, and the picture equals the one before.
  Bytes& padding = *next();
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = width; x < stride; ++x)
      padding[static_cast<std::size_t>(y) * stride + x] ^= 0xFF;
  // In a 1 x 1 picture both corners are byte 0. The two masks differ, so together they flip 0x33
  // and the pixel still changes.
  Bytes& corners = *next();
  corners[0] ^= 0x11;  // bottom left, as BMP stores it
  corners[static_cast<std::size_t>(height - 1) * stride + width - 1] ^= 0x22;  // top right

  // encode gets a copy, because `areas` is read again below. Its file is replaced at the end; what
  // stays from this call is the list of areas.
  Animation animation = encode(width, height, elementBytes, areas);
  // Frames 2 and 3 made again: no runs at all, and one run of unchanged values.
  std::vector<std::uint8_t> stream;
  appendFrameRuns(stream, areas[0], areas[1], elementBytes);
  // A frame end with no run before it is a frame that changes nothing: picture 2.
  const Bytes none = frameEnd();
  stream.insert(stream.end(), none.begin(), none.end());
  // Picture 3 writes the first stored row over itself. A whole stride is taken, padding included,
  // so that the run is a whole number of elements for 1, 2 and 4 bytes alike.
  const Bytes row(areas[2].begin(), areas[2].begin() + stride);
  const Bytes same = cat({run(0, row, elementBytes), frameEnd()});
  stream.insert(stream.end(), same.begin(), same.end());
  // Frames 1 to 3 are already in the stream, so the encoder goes on from picture 4.
  for (std::size_t i = 4; i < areas.size(); ++i)
    appendFrameRuns(stream, areas[i - 1], areas[i], elementBytes);
  const int elementWidth = elementBytes == 1 ? 0 : elementBytes == 2 ? 1 : 2;
  animation.file = simpleDeltaFile(elementWidth, bmpImage(width, height, areas[0]),
                                   Bytes(stream.begin(), stream.end()));
  return animation;
}

// How many frames a file needs: the pictures whose visible pixels differ
// from the picture before, and the key frame.
long visibleChanges(const Animation& animation, std::int32_t width, std::int32_t height) {
  // Only `width` bytes of each row are compared, never the padding. Of mixedAnimation's pictures,
  // number 2 (nothing), 3 (the same values) and 6 (padding alone) therefore add no frame.
  const auto stride = static_cast<std::size_t>(rowStride(width));
  long frames = 1;
  for (std::size_t i = 1; i < animation.areas.size(); ++i) {
    bool changed = false;
    for (std::int32_t y = 0; y < height && !changed; ++y)
      changed = !std::equal(animation.areas[i].begin() + y * stride,
                            animation.areas[i].begin() + y * stride + width,
                            animation.areas[i - 1].begin() + y * stride);
    frames += changed;
  }
  return frames;
}

// `pictures` pictures of width x height, each changing one pixel.
Animation stepAnimation(int pictures, std::int32_t width = 4, std::int32_t height = 3,
                        std::size_t cut = 0) {
  // Each step flips one bit of a visible pixel in the first stored row, so no picture equals its
  // neighbour. With a width of 4, picture 5 flips the pixel of picture 1 back, which is again a
  // change.
  std::vector<Bytes> areas{patternArea(width, height)};
  for (int i = 1; i < pictures; ++i) {
    areas.push_back(areas.back());
    areas.back()[static_cast<std::size_t>(i) % static_cast<std::size_t>(width)] ^= 0x40;
  }
  return encode(width, height, 1, areas, cut);
}

// ---------------------------------------------------------------------------
// Reading back

// The fields of the reader's JSON answer that the tests look at.
struct Reading {
  // Kept as it stands in the JSON, quotes included, so tests compare it with "\"GIF\"" and not
  // with a bare GIF.
  std::string format;
  // -1 means that the answer had no such field, which no real frame count can be mistaken for.
  long frames = -1;
  Numbers size, durations, shown;
  std::string loop;
  bool ok = false;
  std::string why, text;
};

// Takes the text after the name: a list up to its closing bracket, a string with its quotes, or a
// bare value up to the next comma or brace. From "size": [15, 9] it returns [15, 9]; a name that
// is not there gives an empty string. Nested lists and escaped quotes are beyond it, and exactly
// one space must follow the colon.
std::string field(const std::string& json, const std::string& name) {
  const std::regex pattern("\"" + name + "\": (\\[[^\\]]*\\]|\"[^\"]*\"|[^,}]*)");
  std::smatch match;
  return std::regex_search(json, match, pattern) ? match[1].str() : std::string();
}

// Collects the whole numbers in a list's text, so "[750, 500]" gives 750 and 500. A fraction would
// come out as two numbers, so this suits only fields that hold integers.
Numbers numbers(const std::string& list) {
  Numbers out;
  const std::regex number("-?[0-9]+");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), number);
       it != std::sregex_iterator(); ++it)
    out.push_back(std::stol(it->str()));
  return out;
}

// The shared path of these tests: put() a delta file, let convertPictures make the reference
// pictures, run animate through cli(), then let read() have the animation compared with those
// pictures. Tests that need no reader derive from this class directly and so still run where
// Pillow is missing.
class Animate : public CliInFolder {
 protected:
  // convert's pictures of `delta` as p%03d.bmp (the same --from and --to).
  Names convertPictures(const std::string& delta, std::vector<std::string> numbers = {},
                        int expectedExit = 0) {
    // Prefix and pattern together name the files: picture 5 becomes p005.bmp. The filter below
    // depends on that p and on the extension, so a test's own files should not match both.
    std::vector<std::string> args{"convert", delta, "-o", "p", "-f", "%03d.bmp", "-q"};
    args.insert(args.end(), numbers.begin(), numbers.end());
    const CommandResult result = cli(args);
    // EXPECT and not ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value. The callers check the number of pictures where it matters.
    EXPECT_EQ(result.exitCode, expectedExit) << describe(result);
    Names pictures;
    for (const std::string& name : files())
      if (name.starts_with("p") && name.ends_with(".bmp")) pictures.push_back(name);
    return pictures;
  }

  // `scale` tells the reader how many times larger the animation is than the pictures, which
  // convert always writes at their own size here. Without pictures the call serves to get the
  // fields, such as the loop count or the times.
  Reading read(const std::string& animation, const Names& pictures = {}, int scale = 1) {
    std::vector<std::string> args{python, VARNOCK_ANIMATION_READER, "--scale",
                                  std::to_string(scale), animation};
    args.insert(args.end(), pictures.begin(), pictures.end());
    ChildOptions options;
    // The names passed are relative to the test's folder, so the reader has to run there.
    options.workDir = work.path();
    options.timeout = std::chrono::seconds(60);
    const CommandResult result = runChild(args, options);
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    Reading r;
    r.text = result.out;
    r.format = field(result.out, "format");
    const std::string frames = field(result.out, "frames");
    // std::stol throws on an empty string, so a missing field is caught first and the test fails
    // on its comparison instead of on an exception.
    r.frames = frames.empty() ? -1 : std::stol(frames);
    r.size = numbers(field(result.out, "size"));
    r.durations = numbers(field(result.out, "durations"));
    r.shown = numbers(field(result.out, "shown"));
    r.loop = field(result.out, "loop");
    // Anything but a plain true, a missing field included, counts as a mismatch.
    r.ok = field(result.out, "ok") == "true";
    r.why = field(result.out, "why");
    return r;
  }
};

class AnimateReadBack : public Animate {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps gtest from running the test's body, so no test of this class has to
    // ask for the reader itself.
    if (const std::string missing = readerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  }
};

// ---------------------------------------------------------------------------
// Every frame, read back by Pillow

struct Size {
  std::int32_t width, height;
};

// The parameter is the size in bytes of one element in the delta stream, as encode takes it.
class EveryFrame : public AnimateReadBack, public ::testing::WithParamInterface<int> {};

TEST_P(EveryFrame, ShowsExactlyTheConvertedPictures) {
  const int elementBytes = GetParam();
  // Widths 1, 3, 5 and 33 leave padding at the end of each row, and 64 leaves none.
  for (const Size size : {Size{1, 1}, Size{3, 2}, Size{5, 17}, Size{33, 9}, Size{64, 8}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const Animation animation = mixedAnimation(size.width, size.height, elementBytes);
    put("in.dlt", animation.file);
    const Names pictures = convertPictures("in.dlt");
    // Ties convert's output to the pictures built in code. If the counts differed, the comparisons
    // below would be against the wrong reference.
    ASSERT_EQ(pictures.size(), animation.areas.size());
    for (const char* out : {"a.gif", "a.webp"}) {
      SCOPED_TRACE(out);
      const CommandResult made = cli({"animate", "in.dlt", "-o", out, "-q"});
      ASSERT_EQ(made.exitCode, 0) << describe(made);
      EXPECT_EQ(made.err, "");
      const Reading r = read(out, pictures);
      EXPECT_TRUE(r.ok) << r.why << "\n" << r.text;
      // The frame count is worked out from the areas alone, so this also fails when animate stores
      // a frame that shows nothing new, which the pixel comparison would let pass.
      EXPECT_EQ(r.frames, visibleChanges(animation, size.width, size.height)) << r.text;
      EXPECT_EQ(r.size, (Numbers{size.width, size.height}));
      // Pictures that change nothing are merged into the frame before, but their time has to
      // remain: the 8 pictures of mixedAnimation at the default 100 ms last 800 ms, however few
      // frames hold them.
      long total = 0;
      for (long d : r.durations) total += d;
      EXPECT_EQ(total, 100 * static_cast<long>(pictures.size()));
    }
    // The next size starts with an empty folder, since convertPictures picks up every matching
    // picture it finds.
    for (const std::string& name : files()) fs::remove(work.path() / name);
  }
}

INSTANTIATE_TEST_SUITE_P(ElementBytes, EveryFrame, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

// Many pictures, enough to go round the coding threads' slots several
// times: small and large rectangles of new values (some using all 256
// indexes), runs that change nothing, and frames that change everything.
Animation busyAnimation(std::int32_t width, std::int32_t height, int pictures) {
  const auto stride = static_cast<std::size_t>(rowStride(width));
  std::vector<Bytes> areas{patternArea(width, height, 9)};
  // A fixed seed, so that every run builds the same animation and a failure can be repeated.
  std::uint32_t random = 12345;
  auto next = [&](std::uint32_t below) {
    random = random * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after a few steps, so they are shifted out. The
    // result lies between 0 and below - 1, and `below` must not be 0.
    return (random >> 8) % below;
  };
  for (int i = 1; i < pictures; ++i) {
    areas.push_back(areas.back());
    Bytes& area = areas.back();
    const std::uint32_t kind = next(8);
    // The copy is already in the list, so leaving here gives a picture equal to the one before.
    if (kind == 0) continue;  // nothing changes
    if (kind == 1) {
      area = patternArea(width, height, static_cast<std::uint8_t>(i));
      continue;
    }
    // The size is drawn first and the corner from what is left, so the rectangle always fits: with
    // a width of 61 and w = 61, x0 comes from next(1) and is 0.
    const auto w = static_cast<std::int32_t>(1 + next(static_cast<std::uint32_t>(width)));
    const auto h = static_cast<std::int32_t>(1 + next(static_cast<std::uint32_t>(height)));
    const auto x0 = static_cast<std::int32_t>(next(static_cast<std::uint32_t>(width - w + 1)));
    const auto y0 = static_cast<std::int32_t>(next(static_cast<std::uint32_t>(height - h + 1)));
    // Kind 2 fills the whole rectangle. Kinds 3 to 7 write about one pixel in three, kind 3 with
    // random values and the others with a value made from position and picture number.
    for (std::int32_t y = y0; y < y0 + h; ++y)
      for (std::int32_t x = x0; x < x0 + w; ++x)
        if (kind == 2 || next(3) == 0)  // all of it, or scattered pixels
          area[static_cast<std::size_t>(y) * stride + x] =
              static_cast<std::uint8_t>(kind == 3 ? next(256) : (x * 7 + y + i) & 0xFF);
  }
  return encode(width, height, 1, std::move(areas));
}

// Frames are coded by several threads at once: the file must not depend on
// how many, and must still show every picture exactly.
TEST_F(AnimateReadBack, TheFileIsTheSameWhateverTheNumberOfJobs) {
  // `options` are added to animate's arguments only; convert's pictures stay at their own size.
  struct Case {
    std::string name;
    Animation animation;
    std::vector<std::string> options;
  };
  std::vector<Case> cases;
  for (int elementBytes : {1, 2, 4}) {
    cases.push_back({"mixed 33x9, " + std::to_string(elementBytes) + " bytes",
                     mixedAnimation(33, 9, elementBytes),
                     {}});
    cases.push_back({"mixed 5x17, " + std::to_string(elementBytes) + " bytes",
                     mixedAnimation(5, 17, elementBytes),
                     {}});
  }
  cases.push_back({"busy 61x23", busyAnimation(61, 23, 300), {}});
  cases.push_back({"busy 61x23, scale 3", busyAnimation(61, 23, 120), {"--scale", "3"}});
  cases.push_back({"busy 1x1", busyAnimation(1, 1, 50), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("in.dlt", c.animation.file);
    const Names pictures = convertPictures("in.dlt");
    for (const std::string out : {"a.gif", "a.webp"}) {
      SCOPED_TRACE(out);
      // Holds the file made with --jobs 1, which has to come first in the list; the files of the
      // later counts are compared with it byte for byte.
      Bytes single;
      for (const char* jobs : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::vector<std::string> args{"animate", "in.dlt", "-o", out, "-q", "--jobs", jobs};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult made = cli(args);
        ASSERT_EQ(made.exitCode, 0) << describe(made);
        const Bytes file = readFile(work.file(out));
        if (single.empty())
          single = file;
        else
          EXPECT_TRUE(file == single) << file.size() << " bytes, " << single.size() << " with one";
      }
      // Derived from whether there are options at all, as --scale 3 is the only one in use. A case
      // with any other option needs this line changed too.
      const int scale = c.options.empty() ? 1 : 3;
      // Reading one file is enough: it is the one from --jobs 8, and the comparison above has
      // already tied it to the others.
      const Reading r = read(out, pictures, scale);
      EXPECT_TRUE(r.ok) << r.why << "\n" << r.text;
    }
    // Needed because the cases differ in length: after the 300 pictures of one busy case, p120.bmp
    // to p299.bmp would otherwise be counted among the 120 of the next.
    for (const std::string& name : files()) fs::remove(work.path() / name);
  }
}

TEST_F(AnimateReadBack, TheSampleMatchesInBothFormats) {
  const Names pictures = convertPictures(VARNOCK_SAMPLE_PATH);
  for (const char* out : {"walk.gif", "walk.webp"}) {
    ASSERT_EQ(cli({"animate", VARNOCK_SAMPLE_PATH, "-o", out, "-q"}).exitCode, 0);
    const Reading r = read(out, pictures);
    EXPECT_TRUE(r.ok) << out << ": " << r.why;
    EXPECT_EQ(r.loop, "0") << out;  // forever
  }
}

TEST_F(AnimateReadBack, ScaleEnlargesEveryPixel) {
  const Animation animation = mixedAnimation(5, 3, 1);
  put("in.dlt", animation.file);
  // These pictures are 5 x 3. The reader is told the scale, so it can hold the 15 x 9 animation
  // against them.
  const Names pictures = convertPictures("in.dlt");
  for (const char* out : {"big.gif", "big.webp"}) {
    const CommandResult made = cli({"animate", "in.dlt", "-o", out, "--scale", "3", "-q"});
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    const Reading r = read(out, pictures, 3);
    EXPECT_TRUE(r.ok) << out << ": " << r.why;
    EXPECT_EQ(r.size, (Numbers{15, 9}));
  }
}

TEST_F(AnimateReadBack, FromAndToPickTheSameFramesAsConvert) {
  put("in.dlt", stepAnimation(10).file);
  // --from sets the number of the key frame and skips nothing: in the dry-run test below, a file
  // of four pictures with --from 10 gives pictures 10 to 13. Both ends count, so 5 to 8 keeps the
  // first four of these ten pictures.
  const Names pictures = convertPictures("in.dlt", {"--from", "5", "--to", "8"});
  ASSERT_EQ(pictures, (Names{"p005.bmp", "p006.bmp", "p007.bmp", "p008.bmp"}));
  for (const char* out : {"a.gif", "a.webp"}) {
    const CommandResult made = cli({"animate", "in.dlt", "-o", out, "--from", "5", "--to", "8"});
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    const Reading r = read(out, pictures);
    EXPECT_TRUE(r.ok) << out << ": " << r.why;
    EXPECT_EQ(r.frames, 4);
  }
}

TEST_F(AnimateReadBack, AStreamCutInsideAFrameKeepsEveryCompleteOneAndExits3) {
  put("cut.dlt", stepAnimation(6, 4, 3, 6).file);  // into the last frame's run
  // The file holds pictures 0 to 5 and the cut spoils only the last, so 0 to 4 remain. Exit code 3
  // is expected from both commands: output was written, but the input was incomplete.
  const Names pictures = convertPictures("cut.dlt", {}, 3);
  ASSERT_EQ(pictures.size(), 5u);
  for (const char* out : {"a.gif", "a.webp"}) {
    const CommandResult made = cli({"animate", "cut.dlt", "-o", out, "-q"});
    EXPECT_EQ(made.exitCode, 3) << describe(made);
    EXPECT_EQ(made.err,
              "varnock-cli: the delta data ends inside the frame for picture 5; the animation "
              "holds the 5 pictures before it\n");
    const Reading r = read(out, pictures);
    EXPECT_TRUE(r.ok) << out << ": " << r.why;
  }
}

struct DelayCase {
  const char* name;
  std::vector<std::string> options;
  Numbers gif, webp;  // what each image is shown for, in ms
};

class Delays : public AnimateReadBack, public ::testing::WithParamInterface<DelayCase> {};

// Four pictures that each change one pixel.
TEST_P(Delays, AreRoundedSoThatTheirRunningSumStaysExact) {
  put("in.dlt", stepAnimation(4).file);
  for (const char* out : {"a.gif", "a.webp"}) {
    std::vector<std::string> args{"animate", "in.dlt", "-o", out, "-q"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const CommandResult made = cli(args);
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    // `shown` is compared and not `durations`, because a long GIF delay is spread over several
    // images, while the table gives one time for each picture.
    EXPECT_EQ(read(out).shown, std::string(out).ends_with("gif") ? GetParam().gif : GetParam().webp)
        << out;
  }
}

// The end time of each picture is rounded, not its length. At 3 fps the ends fall at 333.3, 666.7,
// 1000 and 1333.3 ms; GIF counts in steps of 10 ms, so they become 330, 670, 1000 and 1330, and
// the differences are 330, 340, 330, 330. WebP counts in whole milliseconds and gets 333, 334,
// 333, 333. A half rounds up: 25 ms in GIF ends at 30, 50, 80 and 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, Delays,
    ::testing::Values(DelayCase{"Default", {}, {100, 100, 100, 100}, {100, 100, 100, 100}},
                      DelayCase{"Fps3", {"--fps", "3"}, {330, 340, 330, 330}, {333, 334, 333, 333}},
                      DelayCase{"Fps12_5", {"--fps", "12.5"}, {80, 80, 80, 80}, {80, 80, 80, 80}},
                      DelayCase{
                          "Delay25", {"--delay-ms", "25"}, {30, 20, 30, 20}, {25, 25, 25, 25}},
                      // Faster than viewers show: GIF at 20 ms, WebP at 11 ms a picture.
                      DelayCase{"Fps60", {"--fps", "60"}, {20, 20, 20, 20}, {17, 16, 17, 17}},
                      DelayCase{"Fps100", {"--fps", "100"}, {20, 20, 20, 20}, {11, 11, 11, 11}},
                      DelayCase{"Delay5", {"--delay-ms", "5"}, {20, 20, 20, 20}, {11, 11, 11, 11}},
                      // Beyond GIF's 16-bit delay: carried on by images that show nothing new.
                      DelayCase{"OneHour",
                                {"--delay-ms", "3600000"},
                                {3600000, 3600000, 3600000, 3600000},
                                {3600000, 3600000, 3600000, 3600000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Animate, ATimingFasterThanViewersShowIsSlowedAndSaidSoOnARunAndADryRun) {
  put("in.dlt", stepAnimation(4).file);
  // The figures follow from the 20 ms limit: 1000 / 60 is 16.667 ms, 1000 / 20 is 50 frames a
  // second, and 20 / 16.667 is 1.2.
  const std::string gifWarning =
      "varnock-cli: warning: GIF viewers show no frame for less than 20 ms: every picture shows "
      "for 20 ms instead of 16.667 ms, 50 frames a second instead of 60 (the animation lasts 1.2 "
      "times as long)\n";
  for (const bool dryRun : {false, true}) {
    // -q is given on purpose: it silences progress, but the warning has to appear all the same.
    std::vector<std::string> args{"animate", "in.dlt", "-o", "a.gif", "-q", "--fps", "60"};
    if (dryRun) args.push_back("--dry-run");
    const CommandResult r = cli(args);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, gifWarning) << dryRun;
  }
  // As fast as they show: nothing to say.
  for (const char* fps : {"50", "45"}) {
    const CommandResult r = cli({"animate", "in.dlt", "-o", "a.gif", "-q", "--fps", fps});
    EXPECT_EQ(r.err, "") << fps;
  }
  // 16.667 ms is above the 11 ms at which WebP is slowed, so the same rate brings no warning here.
  const CommandResult webp = cli({"animate", "in.dlt", "-o", "a.webp", "-q", "--fps", "60"});
  EXPECT_EQ(webp.err, "");
}

TEST_F(AnimateReadBack, AFrameThatChangesNothingLengthensTheOneBefore) {
  const Bytes key = bmpImage(4, 2);
  // Four frames after the key frame, of which only the third has a run. Pictures 0 to 2 thus look
  // alike, and so do 3 and 4; at 4 fps, or 250 ms each, that makes two frames of 750 and 500 ms.
  const Bytes stream = cat({frameEnd(), frameEnd(), run(1, {0x42}), frameEnd(), frameEnd()});
  put("in.dlt", simpleDeltaFile(0, key, stream));
  const Names pictures = convertPictures("in.dlt");
  ASSERT_EQ(pictures.size(), 5u);
  for (const char* out : {"a.gif", "a.webp"}) {
    ASSERT_EQ(cli({"animate", "in.dlt", "-o", out, "--fps", "4"}).exitCode, 0);
    const Reading r = read(out, pictures);
    EXPECT_TRUE(r.ok) << out << ": " << r.why;
    EXPECT_EQ(r.frames, 2) << out;
    EXPECT_EQ(r.durations, (Numbers{750, 500})) << out;
  }
}

TEST_F(AnimateReadBack, LoopCountsTheTimesPlayed) {
  put("in.dlt", stepAnimation(2).file);
  struct LoopCase {
    const char* loops;
    const char* gif;  // Pillow's "loop": GIF stores the repeats, nothing when played once
    const char* webp;
  };
  // 0 means forever in both formats. For five plays GIF stores the 4 repeats after the first,
  // while WebP stores the 5 plays themselves.
  for (const LoopCase c :
       {LoopCase{"0", "0", "0"}, LoopCase{"1", "null", "1"}, LoopCase{"5", "4", "5"}}) {
    for (const char* out : {"a.gif", "a.webp"}) {
      ASSERT_EQ(cli({"animate", "in.dlt", "-o", out, "--loop", c.loops}).exitCode, 0);
      EXPECT_EQ(read(out).loop, std::string(out).ends_with("gif") ? c.gif : c.webp)
          << out << " --loop " << c.loops;
    }
  }
}

TEST_F(AnimateReadBack, FormatOverridesTheExtension) {
  put("in.dlt", stepAnimation(3).file);
  // The first name has an extension of neither format and the second that of the other format, so
  // both files can come out right only if the option decides.
  ASSERT_EQ(cli({"animate", "in.dlt", "-o", "movie.bin", "--format", "webp", "-q"}).exitCode, 0);
  EXPECT_EQ(read("movie.bin").format, "\"WEBP\"");
  ASSERT_EQ(cli({"animate", "in.dlt", "-o", "movie.WEBP", "--format", "gif", "-q"}).exitCode, 0);
  EXPECT_EQ(read("movie.WEBP").format, "\"GIF\"");
}

// ---------------------------------------------------------------------------
// The dry run

TEST_F(Animate, DryRunPrintsFramesDelaysRectanglesAndTheFilesSizeAndWritesNothing) {
  const Bytes key = bmpImage(6, 3);
  const Bytes area = patternArea(6, 3);
  // Flipping the lowest bit gives a value sure to differ from the pattern's, so each run is a real
  // change.
  const auto flip = [&](std::size_t at) { return static_cast<std::uint8_t>(area[at] ^ 1); };
  // Picture 1 changes x 2 of the top row, picture 2 nothing, picture 3 x 0 of the bottom row.
  const Bytes stream =
      cat({run(18, {flip(18)}), frameEnd(), frameEnd(), run(0, {flip(0)}), frameEnd()});
  put("in.dlt", simpleDeltaFile(0, key, stream));
  // --from 10 renumbers the four pictures as 10 to 13, which is how the expected text names them.
  const std::vector<std::string> gifOptions = {"--fps",   "3", "--from", "10",
                                               "--scale", "2", "--loop", "2"};
  std::vector<std::string> dryGif = {"animate", "in.dlt", "-o", "a.gif", "--dry-run"};
  dryGif.insert(dryGif.end(), gifOptions.begin(), gifOptions.end());
  const CommandResult gif = cli(dryGif);
  EXPECT_EQ(gif.exitCode, 0) << describe(gif);
  // No -o here: for a dry run, --format alone says which kind of file to work out.
  const CommandResult webp = cli({"animate", "in.dlt", "--format", "webp", "--dry-run", "-q"});
  EXPECT_EQ(webp.exitCode, 0) << describe(webp);
  EXPECT_EQ(files(), (Names{"in.dlt"}));

  // The size stated is the size the file gets.
  std::vector<std::string> realGif = {"animate", "in.dlt", "-o", "a.gif", "-q"};
  realGif.insert(realGif.end(), gifOptions.begin(), gifOptions.end());
  ASSERT_EQ(cli(realGif).exitCode, 0);
  ASSERT_EQ(cli({"animate", "in.dlt", "-o", "a.webp", "-q"}).exitCode, 0);
  // A row of 6 pixels takes 8 bytes and the bottom row is stored first, so offset 18 is x 2 in the
  // top row and offset 0 is x 0 in the bottom row. At scale 2 these become 2x2 rectangles at 4,0
  // and 0,4. At 3 fps the pictures last 330, 340, 330 and 330 ms, and frame 2 holds two of them:
  // 670 ms.
  EXPECT_EQ(gif.out,
            "frame 1: picture 10, 330 ms, 12x6 at 0,0\n"
            "frame 2: pictures 11 to 12, 670 ms, 2x2 at 4,0\n"
            "frame 3: picture 13, 330 ms, 2x2 at 0,4\n"
            "4 pictures in 3 frames, 12x6 GIF, 1.330 s, played 2 times, " +
                std::to_string(readFile(work.file("a.gif")).size()) + " bytes; nothing written\n");
  // WebP can place a frame only at even coordinates. 2,0 and 0,2 are even already, so the
  // rectangles stay at a single pixel.
  EXPECT_EQ(webp.out,
            "frame 1: picture 0, 100 ms, 6x3 at 0,0\n"
            "frame 2: pictures 1 to 2, 200 ms, 1x1 at 2,0\n"
            "frame 3: picture 3, 100 ms, 1x1 at 0,2\n"
            "4 pictures in 3 frames, 6x3 WebP, 0.400 s, looping forever, " +
                std::to_string(readFile(work.file("a.webp")).size()) + " bytes; nothing written\n");
}

// ---------------------------------------------------------------------------
// Refusals and failures

TEST_F(Animate, IntegerOptionsAreReadAsPlainDecimalNumbers) {
  put("in.dlt", stepAnimation(2).file);
  // A leading zero is no octal: 0100 ms is 100 ms, 010 loops are 10.
  const CommandResult zeros = cli({"animate", "in.dlt", "--dry-run", "--delay-ms", "0100", "--loop",
                                   "010", "--scale", "02", "-j", "004", "--max-output-mib", "08"});
  EXPECT_EQ(zeros.exitCode, 0) << describe(zeros);
  EXPECT_NE(zeros.out.find("8x6 GIF, 0.200 s, played 10 times"), std::string::npos) << zeros.out;
  // The last pair tells decimal from octal: 010 read as octal would be a scale of 8, which is
  // allowed, while read as ten it is over the limit and refused.
  for (const std::vector<std::string>& refused : {std::vector<std::string>{"--loop", "0x10"},
                                                  {"-j", "0x40"},
                                                  {"--delay-ms", "1e2"},
                                                  {"--scale", "+2"},
                                                  {"--max-memory-mib", "0b11"},
                                                  {"--scale", "010"}}) {
    std::vector<std::string> args{"animate", "in.dlt", "--dry-run"};
    args.insert(args.end(), refused.begin(), refused.end());
    const CommandResult r = cli(args);
    EXPECT_EQ(r.exitCode, 2) << refused[0] << " " << refused[1] << "\n" << describe(r);
  }
}

TEST_F(Animate, UsageErrorsExit2AndTouchNothing) {
  put("in.dlt", stepAnimation(2).file);
  // Some entries sit right at a limit or a rule: a scale of 9 is one above the largest, dir.gif/a
  // has its dot in the folder's name and not the file's, and --fps with --delay-ms sets the timing
  // twice. The empty list gives neither an output nor a format.
  const std::vector<std::vector<std::string>> refused = {
      {"-o", "a.png"},
      {"-o", "noextension"},
      {"-o", "dir.gif/a"},
      {"-o", "a.gif", "--format", "bmp"},
      {"-o", "a.gif", "--fps", "0"},
      {"-o", "a.gif", "--fps", "-2"},
      {"-o", "a.gif", "--fps", "ten"},
      {"-o", "a.gif", "--fps", "1001"},
      {"-o", "a.gif", "--fps", "2.0005"},
      {"-o", "a.gif", "--fps", "5", "--delay-ms", "20"},
      {"-o", "a.gif", "--delay-ms", "0"},
      {"-o", "a.gif", "--scale", "9"},
      {"-o", "a.gif", "--scale", "0"},
      {"-o", "a.gif", "--loop", "-1"},
      {"-o", "a.gif", "--from", "x"},
      {},
  };
  // Taken by copy, since the command and the input file are put in front of the options. `shown`
  // is built before that and names only the options being tried.
  for (std::vector<std::string> args : refused) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    args.insert(args.begin(), {"animate", "in.dlt"});
    const CommandResult result = cli(args);
    EXPECT_EQ(result.exitCode, 2) << shown << describe(result);
    EXPECT_NE(result.err, "") << shown;
  }
  EXPECT_EQ(files(), (Names{"in.dlt"}));
}

// Each failure shows convert's message for the same file, writes nothing
// and leaves no temporary file.
TEST_F(Animate, LoadFailuresSayWhatConvertSaysAndLeaveNothing) {
  put("junk.dlt", text("not a delta file at all"));
  Bytes shortKey = stepAnimation(2).file;
  shortKey.resize(300);
  put("shortkey.dlt", shortKey);
  // A target that already exists, so the test also sees that a failed run leaves its bytes alone.
  put("old.gif", Bytes(7, 'o'));
  for (const char* delta : {"missing.dlt", "junk.dlt", "shortkey.dlt"}) {
    SCOPED_TRACE(delta);
    const CommandResult converted = cli({"convert", delta, "-o", "c", "-q"});
    // Whatever convert wrote under the prefix c goes, so that the list of files below speaks for
    // animate alone. No input's name may start with c.
    for (const std::string& name : files())
      if (name.starts_with("c")) fs::remove(work.path() / name);
    const CommandResult animated = cli({"animate", delta, "-o", "old.gif"});
    EXPECT_EQ(animated.exitCode, 1) << describe(animated);
    ASSERT_NE(converted.err, "");
    // Only the first line has to agree; animate closes with a line of its own, checked below.
    const std::string message = converted.err.substr(0, converted.err.find('\n') + 1);
    EXPECT_TRUE(animated.err.starts_with(message)) << animated.err << "\nconvert:\n"
                                                   << converted.err;
    EXPECT_TRUE(animated.err.ends_with("varnock-cli: no animation written\n")) << animated.err;
    EXPECT_EQ(readFile(work.file("old.gif")), Bytes(7, 'o'));
    EXPECT_EQ(files(), (Names{"junk.dlt", "old.gif", "shortkey.dlt"}));
  }
}

TEST_F(Animate, AWriteFailureNamesTheFileAndLeavesTheOldOne) {
  put("in.dlt", mixedAnimation(200, 100, 1).file);
  ChildOptions small;
  // Limits the size of any file the child writes, so writing fails partway as it would on a full
  // disk. The 200 x 100 animation must need more than these 600 bytes in both formats.
  small.fileBytes = 600;
  for (const char* out : {"a.gif", "a.webp"}) {
    put(out, Bytes(5, 'a'));
    const CommandResult result = cli({"animate", "in.dlt", "-o", out, "-q"}, small);
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, std::string("varnock-cli: Error writing animation: ") + out +
                              ": File too large\nvarnock-cli: no animation written\n");
    EXPECT_EQ(readFile(work.file(out)), Bytes(5, 'a'));
  }
  EXPECT_EQ(files(), (Names{"a.gif", "a.webp", "in.dlt"}));
}

TEST_F(Animate, ATargetThatIsNoRegularFileIsRefusedAtOnce) {
  put("in.dlt", stepAnimation(2).file);
  // Opening a FIFO to write waits for a reader, and here there is none: the target has to be
  // checked before it is opened, or the command would hang.
  ASSERT_EQ(mkfifo(work.file("fifo.gif").c_str(), 0666), 0);
  fs::create_directory(work.path() / "folder.webp");
  for (const std::string target : {"fifo.gif", "folder.webp"}) {
    const CommandResult result = cli({"animate", "in.dlt", "-o", target});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "varnock-cli: " + target + " exists and is not a regular file\n");
  }
  EXPECT_EQ(files(), (Names{"fifo.gif", "folder.webp", "in.dlt"}));
}

TEST_F(Animate, ACanvasTooLargeForTheFormatIsRefused) {
  // 2100 pixels at scale 8 make 16800, over WebP's 16383 but within the 65535 that GIF's 16-bit
  // size fields can hold, so the same input is refused for one format and accepted for the other.
  // The empty stream leaves just the key frame.
  put("wide.dlt", simpleDeltaFile(0, bmpImage(2100, 1), {}));
  const CommandResult webp = cli({"animate", "wide.dlt", "-o", "a.webp", "--scale", "8"});
  EXPECT_EQ(webp.exitCode, 1) << describe(webp);
  EXPECT_EQ(webp.err,
            "varnock-cli: Animation too large: a.webp: 16800 x 8 pixels; WebP allows at most "
            "16383 x 16383\nvarnock-cli: no animation written\n");
  EXPECT_EQ(cli({"animate", "wide.dlt", "-o", "a.gif", "--scale", "8", "-q"}).exitCode, 0);
  EXPECT_EQ(files(), (Names{"a.gif", "wide.dlt"}));
}

// Ctrl-C lets the frame being decoded finish, then gives the file up.
TEST_F(Animate, AStopSignalLeavesTheTargetAsItWasAndNoTemporaryFile) {
  // 200001 pictures, enough that the program is still at work when the signal arrives. They stay
  // small, 128 bytes each, to keep building them cheap.
  std::vector<Bytes> areas{patternArea(16, 8)};
  for (int i = 0; i < 200000; ++i) {
    areas.push_back(areas.back());
    areas.back()[static_cast<std::size_t>(i) % areas.back().size()] ^= 0x5A;
  }
  put("long.dlt", encode(16, 8, 1, std::move(areas)).file);
  put("old.gif", Bytes(3, 'g'));
  for (const int signal : {SIGINT, SIGTERM}) {
    ChildOptions options;
    options.workDir = work.path();
    // Run without -q, since the progress lines on the error stream show when work is under way.
    // Waiting for picture 2000 makes sure the signal comes in the middle of the work and not
    // before it starts.
    Child child({VARNOCK_CLI_PATH, "animate", "long.dlt", "-o", "old.gif"}, options);
    ASSERT_TRUE(child.readErrorUntil(
        [](const std::string& err) { return err.find("picture 2000\n") != std::string::npos; }));
    child.sendSignal(signal);
    const CommandResult result = child.wait();
    // The shell's convention for a program ended by a signal: 130 for SIGINT and 143 for SIGTERM.
    EXPECT_EQ(result.exitCode, 128 + signal) << describe(result);
    // How many pictures are done when the signal lands varies from run to run, so any number will
    // do, but the message must be the last line.
    EXPECT_TRUE(std::regex_search(result.err, std::regex("varnock-cli: cancelled after [0-9]+ "
                                                         "pictures; no animation written\n$")))
        << result.err.substr(result.err.size() - 200);
    EXPECT_EQ(readFile(work.file("old.gif")), Bytes(3, 'g'));
    EXPECT_EQ(files(), (Names{"long.dlt", "old.gif"}));
  }
}

}  // namespace
}  // namespace varnock::testing
