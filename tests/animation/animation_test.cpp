// The pieces of `animate` that need no reader of their own: start times
// from frame rates, the changed rectangle, the LZW coder (against giflib's
// own encoder), and the frame sink's hand-over from a real conversion run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "animation/animation_plan.h"
#include "run/animation_sink.h"
#include "run/deconversion_run.h"
#include "format/delta_decoder.h"
#include "animation/frame_timing.h"
#include "animation/gif_animation.h"
#include "animation/gif_lzw.h"
#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "run/run_decoders.h"
#include "app/run_fields.h"

#ifdef VARNOCK_TEST_GIF
#include <gif_lib.h>
#endif

namespace varnock::testing {
namespace {

// ---------------------------------------------------------------------------
// Timing

std::vector<std::int64_t> delays(const FrameTiming& timing, int pictures, std::int64_t units) {
  std::vector<std::int64_t> out;
  for (int i = 0; i < pictures; ++i) out.push_back(timing.at(i + 1, units) - timing.at(i, units));
  return out;
}

TEST(FrameTiming, DelaysAreRoundedSoThatTheirSumStaysExact) {
  const FrameTiming three = *timingForFps("3");
  EXPECT_EQ(delays(three, 6, 100), (std::vector<std::int64_t>{33, 34, 33, 33, 34, 33}));
  EXPECT_EQ(delays(three, 3, 1000), (std::vector<std::int64_t>{333, 334, 333}));
  EXPECT_EQ(three.at(300, 100), 10000);  // 100 s, to the hundredth

  const FrameTiming ntsc = *timingForFps("29.97");
  EXPECT_EQ(ntsc.at(2997, 1000), 100000);
  EXPECT_EQ(ntsc.at(1, 100), 3);  // 3.34 hundredths
  const FrameTiming quarter = *timingForDelay(25);
  EXPECT_EQ(delays(quarter, 4, 100), (std::vector<std::int64_t>{3, 2, 3, 2}));  // halves up
  EXPECT_EQ(delays(quarter, 2, 1000), (std::vector<std::int64_t>{25, 25}));
  EXPECT_EQ(timingForFps("0.5")->at(1, 1000), 2000);
  // The largest times asked for still fit.
  EXPECT_EQ(timingForDelay(maxDelayMilliseconds)->at(std::int64_t{1} << 30, 1000),
            maxDelayMilliseconds << 30);
}

TEST(FrameTiming, ATimingFasterThanViewersShowIsSlowedToTheFastestTheyDo) {
  struct Case {
    FrameTiming asked;
    std::int64_t units, shortest;
    FrameTiming playable;
  };
  const std::vector<Case> cases = {
      {*timingForFps("60"), 100, 2, FrameTiming{2, 100}},
      {*timingForFps("50"), 100, 2, *timingForFps("50")},
      {*timingForFps("1000"), 100, 2, FrameTiming{2, 100}},
      {*timingForDelay(15), 100, 2, FrameTiming{2, 100}},
      {*timingForDelay(25), 100, 2, *timingForDelay(25)},
      {*timingForFps("100"), 1000, 11, FrameTiming{11, 1000}},
      {*timingForFps("90.909"), 1000, 11, *timingForFps("90.909")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked.numerator) + "/" + std::to_string(c.asked.denominator));
    EXPECT_EQ(playableTiming(c.asked, c.units, c.shortest), c.playable);
  }
  // What is kept never rounds a delay below the shortest.
  for (int hundredths = 1000; hundredths <= 5000; hundredths += 7) {
    const FrameTiming timing =
        *timingForFps(std::to_string(hundredths / 100) + "." +
                      std::to_string(hundredths % 100 / 10) + std::to_string(hundredths % 10));
    const FrameTiming kept = playableTiming(timing, 100, 2);
    for (int i = 0; i < 500; ++i) ASSERT_GE(kept.at(i + 1, 100) - kept.at(i, 100), 2) << hundredths;
  }
}

TEST(FrameTiming, RefusesWhatIsNoFrameRate) {
  for (const char* text : {"", "0", "0.000", "-1", "+3", "1e3", "abc", "1.2.3", ".", "3.", "1001",
                           "0.0001", "10 ", "1000.001"}) {
    const bool accepted = timingForFps(text).has_value();
    const bool shouldBe = std::string(text) == "3.";  // a trailing point is still 3
    EXPECT_EQ(accepted, shouldBe) << '"' << text << '"';
  }
  for (const char* text : {"1000", "0.001", "12.5", ".5", "007"})
    EXPECT_TRUE(timingForFps(text)) << text;
  EXPECT_FALSE(timingForDelay(0));
  EXPECT_FALSE(timingForDelay(maxDelayMilliseconds + 1));
}

// ---------------------------------------------------------------------------
// The changed rectangle

struct RectCase {
  const char* name;
  std::vector<std::pair<int, int>> changes;  // (x, y from the top)
  WrittenSpan written;                       // empty: the whole area
  PixelRect expected;
};

class ChangedRect : public ::testing::TestWithParam<RectCase> {};

TEST_P(ChangedRect, HoldsExactlyTheChangedPixels) {
  const std::int32_t width = 7, height = 5, stride = 8;
  Bytes before = patternArea(width, height);
  Bytes after = before;
  for (auto [x, y] : GetParam().changes) after[(height - 1 - y) * stride + x] ^= 0x80;
  const IndexedFrame frame{after.data(), stride, width, height};
  const WrittenSpan written =
      GetParam().written.empty() ? WrittenSpan{0, after.size()} : GetParam().written;
  EXPECT_EQ(changedRect(frame, before.data(), written), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedRect,
    ::testing::Values(RectCase{"Nothing", {}, {}, {}},
                      RectCase{"OnePixel", {{3, 2}}, {}, {3, 2, 1, 1}},
                      RectCase{"Corners", {{0, 0}, {6, 4}}, {}, {0, 0, 7, 5}},
                      RectCase{"TopRightBottomLeft", {{6, 0}, {0, 4}}, {}, {0, 0, 7, 5}},
                      RectCase{"TwoRowsApart", {{2, 1}, {4, 3}}, {}, {2, 1, 3, 3}},
                      // Only the padding byte of the bottom row changes: nothing to show.
                      RectCase{"PaddingOnly", {{7, 4}}, {}, {}},
                      // The rows the span touches: stored rows 1 to 2, that is y 2 to 3.
                      RectCase{"LooksOnlyWhereWritten", {{1, 0}, {5, 3}}, {8, 24}, {5, 3, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// LZW, against giflib's encoder

#ifdef VARNOCK_TEST_GIF
int collect(GifFileType* gif, const GifByteType* bytes, int length) {
  auto& out = *static_cast<Bytes*>(gif->UserData);
  out.insert(out.end(), bytes, bytes + length);
  return length;
}

// giflib's codes for one width x height image of `pixels`: the image data
// sub-blocks of its file, joined.
Bytes giflibCodes(const Bytes& pixels, int width) {
  Bytes file;
  int error = 0;
  GifFileType* gif = EGifOpen(&file, collect, &error);
  ColorMapObject* colours = GifMakeMapObject(256, nullptr);
  EGifPutScreenDesc(gif, width, static_cast<int>(pixels.size()) / width, 8, 0, colours);
  const std::size_t start = file.size();
  EGifPutImageDesc(gif, 0, 0, width, static_cast<int>(pixels.size()) / width, false, nullptr);
  Bytes line(pixels);
  for (std::size_t at = 0; at < line.size(); at += width) EGifPutLine(gif, line.data() + at, width);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(colours);
  Bytes codes;
  std::size_t at = start + 10 + 1;  // image descriptor, code size
  while (file[at] != 0) {
    codes.insert(codes.end(), file.begin() + at + 1, file.begin() + at + 1 + file[at]);
    at += file[at] + 1;
  }
  return codes;
}

Bytes ourCodes(GifLzwEncoder& lzw, const Bytes& pixels, std::size_t piece) {
  Bytes codes;
  lzw.start(codes, static_cast<std::int64_t>(pixels.size()));
  for (std::size_t at = 0; at < pixels.size(); at += piece)
    EXPECT_TRUE(lzw.add(pixels.data() + at, std::min(piece, pixels.size() - at)));
  EXPECT_TRUE(lzw.finish());
  return codes;
}

TEST(GifLzw, WritesGiflibsCodesForEveryKindOfImage) {
  std::mt19937 random(7);
  auto noise = [&](std::size_t n, int values) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random() % values);
    return out;
  };
  // Runs of one value between noise, long enough to fill the table with
  // run strings and pass several clear codes.
  Bytes runs;
  for (int i = 0; i < 3000; ++i) {
    runs.insert(runs.end(), random() % 700, static_cast<std::uint8_t>(i % 3 == 0 ? 7 : random()));
    const Bytes bits = noise(random() % 9, 256);
    runs.insert(runs.end(), bits.begin(), bits.end());
  }
  const std::vector<std::pair<const char*, Bytes>> images = {
      {"one pixel", Bytes{42}},          {"two", Bytes{0, 255}},
      {"flat", Bytes(100000, 9)},        {"noise", noise(300000, 256)},
      {"four values", noise(200000, 4)}, {"runs and noise", runs},
  };
  GifLzwEncoder lzw;  // one coder for all: nothing may carry over from image to image
  for (const auto& [name, pixels] : images) {
    SCOPED_TRACE(name);
    const int width = pixels.size() % 100 == 0 ? 100 : 1;
    const Bytes expected = giflibCodes(pixels, width);
    EXPECT_EQ(ourCodes(lzw, pixels, pixels.size()), expected);
    EXPECT_EQ(ourCodes(lzw, pixels, 13), expected);  // fed in pieces, as rows are
  }
}
#endif

TEST(GifLzw, GivesUpPastItsLimitAndSaysHowFarItGot) {
  std::mt19937 random(3);
  Bytes noise(50000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  GifLzwEncoder lzw;
  Bytes codes;
  lzw.start(codes, 50000, 1000);
  bool added = true;
  for (std::size_t at = 0; at < noise.size() && added; at += 100)
    added = lzw.add(noise.data() + at, 100);
  EXPECT_FALSE(added);
  EXPECT_FALSE(lzw.finish());
  EXPECT_GT(codes.size(), 1000u);
  EXPECT_LT(codes.size(), 1500u);
  EXPECT_GT(lzw.consumed(), 500);
  EXPECT_LT(lzw.consumed(), 1200);
  EXPECT_EQ(lzw.total(), 50000);
}

// ---------------------------------------------------------------------------
// The frame sink in a conversion run

// A conversion run whose frames go to `sink`, for pictures 0 to `to`.
class SinkRun : public CoreTest {
 protected:
  int runInto(AnimationSink& sink, const char* to) {
    ui.texts[control::deltaField] = process.runSettings.deltaPath;
    ui.texts[control::pictureField] = "picture ";
    ui.texts[control::formatField] = "%d";
    ui.texts[control::fromField] = "0";
    ui.texts[control::toField] = to;
    return runDeconversion(ui, readRunSettings(ui), {.frameSink = &sink});
  }
};

class AnimationRun : public SinkRun {
 protected:
  // Runs the conversion of `file` with a plan writer; returns the frames.
  std::vector<PlannedFrame> plan(const Bytes& file, const char* to = "99") {
    useDeltaFile(file);
    std::vector<PlannedFrame> frames;
    // The plan needs only a format's name and limit.
    struct Format : AnimationWriter {
      const char* formatName() const override { return "test"; }
      std::int32_t maxSide() const override { return 100; }
      std::int64_t unitsPerSecond() const override { return 1000; }
      std::int64_t shortestDelay() const override { return 1; }
      bool begin(const AnimationCanvas&) override { return true; }
      bool addFrame(const IndexedFrame&, const IndexedFrame*, const PixelRect&,
                    std::int64_t) override {
        return true;
      }
      bool finish(std::int64_t) override { return true; }
    } format;
    AnimationPlanWriter writer(format, [&](const PlannedFrame& f) { frames.push_back(f); });
    AnimationCanvas canvas;
    canvas.scale = 2;
    AnimationSink sink(writer, canvas);
    result = runInto(sink, to);
    if (result != 0) {
      EXPECT_TRUE(sink.finish());
    }
    pictures = sink.pictures();
    return frames;
  }
  int result = 0;
  std::int64_t pictures = 0;
};

TEST_F(AnimationRun, HandsOverOnlyFramesThatChangeSomethingWithTheirRectangles) {
  // 6 x 3, stride 8. Frame 1 rewrites a row with its own values, frame 2
  // changes one pixel (x 2, top row), frame 3 only padding, frame 4 two pixels.
  const Bytes key = bmpImage(6, 3);
  const Bytes area = patternArea(6, 3);
  const Bytes sameRow(area.begin() + 8, area.begin() + 14);
  const auto flip = [&](std::size_t at) { return static_cast<std::uint8_t>(area[at] ^ 1); };
  const Bytes stream = cat({run(8, sameRow), frameEnd(),       //
                            run(18, {flip(18)}), frameEnd(),   //
                            run(6, {0x11, 0x22}), frameEnd(),  //
                            run(0, {flip(0)}), run(13, {flip(13)}), frameEnd()});
  const std::vector<PlannedFrame> frames = plan(simpleDeltaFile(0, key, stream));
  EXPECT_EQ(result, frameWritten);
  EXPECT_EQ(pictures, 5);
  EXPECT_EQ(process.picturesWritten, 5);
  ASSERT_EQ(frames.size(), 3u);
  // Scaled by 2; rectangles from the top row.
  EXPECT_EQ(frames[0].rect, (PixelRect{0, 0, 12, 6}));
  EXPECT_EQ(frames[0].delay, 200);  // the key frame and the frame that rewrote its row
  EXPECT_EQ(frames[1].rect, (PixelRect{4, 0, 2, 2}));
  EXPECT_EQ(frames[1].firstPicture, 2);
  EXPECT_EQ(frames[1].endPicture, 4);  // padding only: nothing to show
  EXPECT_EQ(frames[1].delay, 200);
  EXPECT_EQ(frames[2].rect, (PixelRect{0, 2, 12, 4}));  // x 0..5 of rows 1 and 2
  EXPECT_EQ(frames[2].delay, 100);
  EXPECT_EQ(frames[2].start, 400);
}

// A noisy key frame, then frames that each paint a rectangle of noise:
// small, covering most of the picture, or most of it with every third
// pixel only: images that keep their codes and images that spill past a
// small hold, transparent and plain ones.
Bytes noisyAnimation(std::int32_t width, std::int32_t height, int frames) {
  std::mt19937 random(11);
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
  Bytes area(stride * static_cast<std::size_t>(height));
  for (auto& b : area) b = static_cast<std::uint8_t>(random());
  const Bytes key = bmpImage(width, height, area);
  Bytes stream;
  for (int f = 0; f < frames; ++f) {
    const bool large = f % 3 != 0;
    const bool sparse = f % 3 == 2;
    const std::int32_t w = large ? width - 2 : 1 + static_cast<std::int32_t>(random() % 9);
    const std::int32_t h = large ? height - 3 : 1 + static_cast<std::int32_t>(random() % 7);
    const std::int32_t x = static_cast<std::int32_t>(random() % (width - w + 1));
    const std::int32_t y = static_cast<std::int32_t>(random() % (height - h + 1));
    const Bytes firstRowBefore(area.begin() + y * stride + x, area.begin() + y * stride + x + w);
    for (std::int32_t row = y; row < y + h; ++row) {
      const std::uint8_t* before = area.data() + row * stride + x;
      Bytes values(before, before + w);
      for (std::int32_t i = 0; i < w; ++i)
        if (!sparse || (row + i) % 3 == 0)
          values[i] = static_cast<std::uint8_t>(f % 2 ? random() % 4 : random());
      std::copy(values.begin(), values.end(), area.begin() + row * stride + x);
      stream = cat({stream, run(static_cast<std::uint32_t>(row * stride + x), values)});
    }
    if (sparse) {
      // A run over the first row again, half of it as it was before the
      // frame: runs that overlap and go back.
      Bytes again(area.begin() + y * stride + x, area.begin() + y * stride + x + w);
      std::copy(firstRowBefore.begin(), firstRowBefore.begin() + w / 2, again.begin());
      std::copy(again.begin(), again.end(), area.begin() + y * stride + x);
      stream = cat({stream, run(static_cast<std::uint32_t>(y * stride + x), again)});
    }
    stream = cat({stream, frameEnd()});
  }
  return simpleDeltaFile(0, key, stream);
}

class GifRun : public SinkRun {
 protected:
  // The GIF of a conversion of `file`, coded by `jobs` threads that keep at
  // most `held` bytes of an image's codes.
  Bytes gif(const Bytes& file, int jobs, std::size_t held, std::int32_t scale,
            std::int64_t maxFileBytes = 0, bool asPixels = false) {
    resetProcessState();
    process.mainDialog = &ui;
    useDeltaFile(file);
    Bytes out;
    GifAnimationWriter writer(
        [&](const std::uint8_t* bytes, std::size_t count) {
          out.insert(out.end(), bytes, bytes + count);
          return 0;
        },
        jobs, held);
    AnimationCanvas canvas;
    canvas.scale = scale;
    canvas.timing = *timingForFps("10");
    canvas.maxFileBytes = maxFileBytes;
    // A run that holds no stream: the frames go to the writer as pixels.
    RunState noStream;
    AnimationSink sink(writer, canvas, asPixels ? noStream : process);
    finished = runInto(sink, "999") != 0 && sink.finish();
    frames = sink.frames();
    return out;
  }
  bool finished = false;
  std::int64_t frames = 0;
};

TEST_F(GifRun, FramesGivenAsRunsOrAsPixelsMakeTheSameFileAndCountTheSameFrames) {
  if (!gifAnimationsAvailable()) GTEST_SKIP() << "no GIF in this build";
  // 6 x 3, stride 8: a frame that rewrites a row with its own values, one
  // pixel, padding only, two pixels far apart, then noise over all.
  const Bytes area = patternArea(6, 3);
  const auto flip = [&](std::size_t at) { return static_cast<std::uint8_t>(area[at] ^ 1); };
  const Bytes stream =
      cat({run(8, Bytes(area.begin() + 8, area.begin() + 14)), frameEnd(), run(18, {flip(18)}),
           frameEnd(), run(6, {0x11, 0x22}), frameEnd(), run(0, {flip(0)}), run(13, {flip(13)}),
           frameEnd(), run(0, Bytes(22, 0x5A)), frameEnd()});
  const Bytes file = simpleDeltaFile(0, bmpImage(6, 3, area), stream);
  const Bytes expected = gif(file, 1, gifHeldCodeBytes, 2, 0, true);
  EXPECT_EQ(frames, 4);  // the key frame and the three that change a pixel
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    EXPECT_EQ(gif(file, jobs, gifHeldCodeBytes, 2), expected);
    EXPECT_TRUE(finished);
    EXPECT_EQ(frames, 4);
  }
}

TEST_F(GifRun, TheFileIsTheSameWhateverTheThreadsAndHowMuchOfTheCodesIsKept) {
  if (!gifAnimationsAvailable()) GTEST_SKIP() << "no GIF in this build";
  const Bytes file = noisyAnimation(61, 37, 12);
  for (const std::int32_t scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const Bytes expected = gif(file, 1, gifHeldCodeBytes, scale);
    ASSERT_TRUE(finished);
    // A hold of one sub-block spills nearly every image; 1000 only the large ones.
    for (const auto& [jobs, held] : std::vector<std::pair<int, std::size_t>>{
             {1, 255}, {1, 1000}, {2, 255}, {3, 1000}, {8, gifHeldCodeBytes}}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", held " + std::to_string(held));
      EXPECT_EQ(gif(file, jobs, held, scale), expected);
      EXPECT_TRUE(finished);
      // Frames given as pixels (as the page gives them) are coded as runs are.
      EXPECT_EQ(gif(file, jobs, held, scale, 0, true), expected);
      EXPECT_TRUE(finished);
    }
  }
}

TEST_F(GifRun, AFileThatWouldPassItsLimitStopsBeforeItAndSaysSo) {
  if (!gifAnimationsAvailable()) GTEST_SKIP() << "no GIF in this build";
  const Bytes file = noisyAnimation(61, 37, 12);
  const std::size_t whole = gif(file, 1, gifHeldCodeBytes, 2).size();
  for (const int jobs : {1, 2}) {
    for (const std::int64_t limit : {std::int64_t{100}, static_cast<std::int64_t>(whole) - 1}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", limit " + std::to_string(limit));
      ui.boxes.clear();
      ui.reasons.clear();
      const Bytes cut = gif(file, jobs, 255, 2, limit);
      EXPECT_FALSE(finished);
      EXPECT_LE(cut.size(), static_cast<std::size_t>(limit));
      EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{"Animation file too large", BoxStyle::error}}));
      EXPECT_EQ(ui.reasons, (std::vector<std::string>{"it would pass the limit of " +
                                                      std::to_string(limit) + " bytes"}));
    }
  }
  EXPECT_EQ(gif(file, 2, 255, 2, static_cast<std::int64_t>(whole)).size(), whole);
  EXPECT_TRUE(finished);
}

TEST(GifCodingThreads, FewerForLargePicturesNoneForTheLargest) {
  if (!gifAnimationsAvailable()) GTEST_SKIP() << "no GIF in this build";
  EXPECT_EQ(gifCodingThreads(8, 1920, 1080, 1), 8);
  EXPECT_EQ(gifCodingThreads(64, 320, 200, 8), 64);
  const int large = gifCodingThreads(16, 8191, 8191, 1);
  EXPECT_GT(large, 1);
  EXPECT_LT(large, 8);
  EXPECT_EQ(gifCodingThreads(64, 16384, 16384, 1), 1);
  EXPECT_EQ(gifCodingThreads(1, 16, 16, 1), 1);
}

TEST_F(AnimationRun, AStreamCutInsideAFrameKeepsTheCompleteOnes) {
  const Bytes key = bmpImage(4, 2);
  const Bytes stream = cat({run(1, {0x55}), frameEnd(), run(2, {0x66, 0x67})});
  const std::vector<PlannedFrame> frames = plan(simpleDeltaFile(0, key, stream));
  EXPECT_EQ(result, streamEnded);
  EXPECT_EQ(pictures, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].endPicture, 2);
}

TEST_F(AnimationRun, ACanvasBeyondTheFormatsLimitIsRefusedBeforeAnyFrame) {
  const std::vector<PlannedFrame> frames = plan(simpleDeltaFile(0, bmpImage(51, 2), {}));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{"Animation too large", BoxStyle::error}}));
  EXPECT_EQ(ui.reasons,
            (std::vector<std::string>{"102 x 4 pixels; test allows at most 100 x 100"}));
}

}  // namespace
}  // namespace varnock::testing
