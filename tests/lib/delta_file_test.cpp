// libvarnock's reader against what a conversion writes: the same failures
// by name, the same pixels for every element width and odd widths, every
// complete frame before a break, the same file from a path, memory or a
// callback, and files read at once from many threads.
#include "varnock/delta_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "run/deconversion_run.h"
#include "format/delta_encoder.h"
#include "format/frame_image.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"
#include "app/run_fields.h"

namespace varnock::testing {
namespace {

using lib::DeltaFile;
using lib::Error;
using lib::Frame;

// Pairs a delta file with the pictures it was built from: `areas[n]` is what picture n should
// decode to. The areas keep their row padding, so tests pass them through topDown before comparing
// them with what the reader gives.
struct Animation {
  Bytes file;
  std::vector<Bytes> areas;  // stored rows, bottom first, the key frame first
  std::int32_t width = 0, height = 0;
};

// `frames` frames after a key frame of noise, each repainting a few runs;
// every palette index is used.
// `cut` bytes are left off the end of the stream.
Animation noisyAnimation(std::int32_t width, std::int32_t height, int frames, int elementBytes,
                         unsigned seed = 1, std::size_t cut = 0) {
  // A fixed seed gives the same noise and the same runs on each run with one standard library, so
  // a failing case can be repeated.
  std::mt19937 random(seed);
  // Rows are padded to a multiple of four bytes, so the area can be larger than width times
  // height: a width of 13 takes 16 bytes a row.
  const auto stride = static_cast<std::size_t>(rowStride(width));
  Animation a{{}, {}, width, height};
  Bytes area(stride * static_cast<std::size_t>(height));
  // Counting up before the shuffle puts each of the 256 values into an area of at least 256 bytes;
  // 64 by 9, for example, gives 576.
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<std::uint8_t>(i % 256);
  std::shuffle(area.begin(), area.end(), random);
  a.areas.push_back(area);
  std::vector<std::uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    // Each frame starts as a copy of the one before, so only the painted runs can differ. Runs may
    // overlap, fall on padding or repaint a byte with its old value.
    Bytes next = a.areas.back();
    for (int k = 0; k < 5; ++k) {
      const std::size_t at = random() % next.size();
      // The limit is drawn afresh on each pass, so the run ends at the first draw that does not
      // reach past `i`. It is at least 1 byte long, since the first limit is at least `at + 1`,
      // and at most 40, and it stops at the end of the area.
      for (std::size_t i = at; i < std::min(next.size(), at + 1 + random() % 40); ++i)
        next[i] = static_cast<std::uint8_t>(random());
    }
    // The frame is encoded as the difference from the last stored area, so this must come before
    // `next` is pushed; after that, `back()` would be `next` itself and there would be no
    // difference to encode.
    appendFrameRuns(stream, a.areas.back(), next, elementBytes);
    a.areas.push_back(next);
  }
  // `cut` must not exceed the stream's length, or the unsigned subtraction wraps. `areas` still
  // holds the frames that the cut damages, so it can have more entries than the file has complete
  // pictures.
  stream.resize(stream.size() - cut);
  // The header stores a code, not a byte count: 1, 2 and 4 bytes become 0, 1 and 2.
  const std::int32_t elementWidth = elementBytes == 1 ? 0 : elementBytes == 2 ? 1 : 2;
  // `area` is still the key frame here, because the loop changes only its copies.
  a.file = simpleDeltaFile(elementWidth, bmpImage(width, height, area),
                           Bytes(stream.begin(), stream.end()));
  return a;
}

// The picture's indexes top row first, without padding.
Bytes topDown(const Bytes& area, std::int32_t width, std::int32_t height) {
  const auto stride = static_cast<std::size_t>(rowStride(width));
  Bytes out;
  // Stored rows run bottom first, so the last one is the top of the picture. At 13 by 7, y = 6
  // starts at byte 96; 13 bytes are copied and the 3 bytes of padding are left behind.
  for (std::int32_t y = height - 1; y >= 0; --y)
    out.insert(out.end(), area.begin() + y * stride, area.begin() + y * stride + width);
  return out;
}

TEST(DeltaFileReader, GivesEveryFrameOfEveryElementWidthInAnyOrder) {
  // Widths 1, 7 and 64 leave 3, 1 and 0 bytes of padding a row, so elements of 2 and 4 bytes meet
  // rows that do not end on an element boundary as well as rows that do.
  for (const int elementBytes : {1, 2, 4})
    for (const std::int32_t width : {1, 7, 64}) {
      SCOPED_TRACE(std::to_string(elementBytes) + " bytes, width " + std::to_string(width));
      const Animation a = noisyAnimation(width, 9, 20, elementBytes);
      Error error;
      auto file = DeltaFile::open(a.file, error);
      ASSERT_TRUE(file) << error.describe();
      // The key frame counts as a picture: 20 frames and the key frame make 21.
      EXPECT_EQ(file->pictures(), 21);
      EXPECT_TRUE(file->info().complete);
      EXPECT_EQ(file->info().elementBytes, elementBytes);
      // Forward, then back and about: stepping back starts again from a kept frame.
      for (const std::int64_t n : {0, 1, 2, 20, 3, 19, 8, 9, 0, -1, -21}) {
        // A new Frame for each read keeps an earlier picture from standing in for one that was not
        // filled in.
        Frame frame;
        ASSERT_TRUE(file->read(n, frame, error)) << error.describe();
        // Negative numbers count back from the end: -1 is picture 20 and -21 is picture 0. The
        // reader reports the resolved index, not the number it was asked for.
        const std::int64_t index = n < 0 ? n + 21 : n;
        EXPECT_EQ(frame.number, index);
        EXPECT_EQ(frame.indexes, topDown(a.areas[index], width, 9)) << "frame " << n;
        // The view is the same picture where the file holds it, after a
        // read from wherever the reader stood before.
        lib::FrameView view;
        ASSERT_TRUE(file->view(n, view, error)) << error.describe();
        EXPECT_EQ(view.number, index);
        EXPECT_EQ(view.changed, frame.changed);
        ASSERT_EQ(view.width, width);
        ASSERT_EQ(view.height, 9);
        // The view may have a stride of its own, so its rows are gathered one by one through
        // `row(y)`, top row first and `width` bytes each, to match the unpadded layout of
        // `frame.indexes`.
        Bytes viewed;
        for (std::int32_t y = 0; y < view.height; ++y)
          viewed.insert(viewed.end(), view.row(y), view.row(y) + view.width);
        EXPECT_EQ(viewed, frame.indexes) << "frame " << n;
      }
    }
}

// What the library gives is what a conversion writes: the pictures' rows
// and the key frame's palette, for every element width and odd widths.
class DeltaFileAgainstConvert : public CoreTest {};

TEST_F(DeltaFileAgainstConvert, FramesArePicturesConvertWrites) {
  for (const int elementBytes : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(elementBytes) + " bytes");
    // The process state is shared by the three passes, so each one starts from a reset. The dialog
    // is attached after it, so that the reset cannot undo that.
    resetProcessState();
    process.mainDialog = &ui;
    const Animation a = noisyAnimation(13, 7, 10, elementBytes, 5);
    useDeltaFile(a.file);
    ui.texts[control::deltaField] = process.runSettings.deltaPath;
    ui.texts[control::pictureField] = dir.file("p");
    ui.texts[control::formatField] = "%d.bmp";
    ui.texts[control::fromField] = "0";
    // The range runs past the last picture, number 10, and the run must still succeed and write
    // the pictures there are.
    ui.texts[control::toField] = "99";
    ASSERT_NE(runFromFields(ui), 0);
    Error error;
    auto file = DeltaFile::open(a.file, error);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->pictures(), 11);
    for (std::int64_t n = 0; n < file->pictures(); ++n) {
      const Bytes picture = readFile(dir.file("p" + std::to_string(n) + ".bmp"));
      // Width 13 is stored as 16 bytes a row, so 7 rows make 112 bytes after the pixel offset.
      ASSERT_EQ(picture.size(), static_cast<std::size_t>(picturePixelOffset) + 16 * 7);
      Frame frame;
      ASSERT_TRUE(file->read(n, frame, error));
      EXPECT_EQ(frame.indexes,
                topDown(Bytes(picture.begin() + picturePixelOffset, picture.end()), 13, 7))
          << n;
      // The palette belongs to the file and not to a frame, so comparing it with the first picture
      // is enough.
      if (n != 0) continue;
      for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
          // A bitmap's colour table starts after its 14 and 40 byte headers and holds blue, green,
          // red and a spare byte for each entry, while `info().palette` holds red, green, blue.
          // For i = 1 and c = 0, the red at `palette[3]` is matched with `picture[60]`.
          EXPECT_EQ(file->info().palette[i * 3 + c], picture[54 + i * 4 + 2 - c]);
        }
      }
    }
  }
}

TEST(DeltaFileReader, TheChangedRectangleHoldsEveryChangedPixel) {
  const Animation a = noisyAnimation(30, 20, 12, 1, 3);
  Error error;
  auto file = DeltaFile::open(a.file, error);
  ASSERT_TRUE(file);
  // Starts at 1 because the check needs the picture before, and the key frame has none.
  for (std::int64_t n = 1; n < file->pictures(); ++n) {
    Frame frame;
    ASSERT_TRUE(file->read(n, frame, error));
    const Bytes before = topDown(a.areas[n - 1], 30, 20);
    const lib::Rect r = frame.changed;
    for (std::int32_t y = 0; y < 20; ++y)
      for (std::int32_t x = 0; x < 30; ++x) {
        // The rectangle is in top-down coordinates and its right and bottom edges are exclusive.
        // Only pixels outside it are compared, so it may be larger than the change, but an empty
        // one demands an unchanged picture.
        const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        if (!inside) {
          EXPECT_EQ(frame.indexes[y * 30 + x], before[y * 30 + x]) << n << " " << x << "," << y;
        }
      }
  }
}

TEST(DeltaFileReader, ABrokenStreamGivesEveryCompleteFrameThenTheBreak) {
  const Animation a = noisyAnimation(16, 4, 6, 2, 1, 7);  // into the last frame
  Error error;
  auto file = DeltaFile::open(a.file, error);
  ASSERT_TRUE(file) << error.describe();
  // Nothing past the key frame is known before the frames are counted.
  EXPECT_FALSE(file->info().counted);
  EXPECT_EQ(file->info().frames, -1);
  // This call does the counting, so the checks for the uncounted state have to come before it. The
  // key frame and 5 whole frames make 6 pictures; the sixth frame lacks its last 7 bytes.
  ASSERT_EQ(file->pictures(), 6);
  EXPECT_TRUE(file->info().counted);
  EXPECT_FALSE(file->info().complete);
  EXPECT_GE(file->info().breakOffset, 0);
  Frame frame;
  ASSERT_TRUE(file->read(5, frame, error));
  EXPECT_EQ(frame.indexes, topDown(a.areas[5], 16, 4));
  // The damaged frame is refused as if it did not exist, rather than given in part.
  EXPECT_FALSE(file->read(6, frame, error));
  EXPECT_EQ(error.name, "noSuchFrame");
}

TEST(DeltaFileReader, EveryLoadFailureNamesItsMessage) {
  const Bytes key = bmpImage(4, 2);
  Bytes fourBit = key;
  // Byte 28 of a bitmap is the low byte of its bits per pixel.
  fourBit[28] = 4;
  Bytes huge = key;
  // Bytes 18 and 22 hold the width and the height. At one byte a pixel the header now declares 1.6
  // billion bytes, while the data is still that of a 4 by 2 picture.
  storeLittleEndian32(huge.data() + 18, 40000);
  storeLittleEndian32(huge.data() + 22, 40000);
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"Empty", {}, "errorReadingDeltaFile"},
      {"NotIff", text("hello, world"), "invalidDeltaFile"},
      {"NotBitmap", simpleDeltaFile(0, text("no bitmap here at all, none"), {}),
       "keyFrameNotBitmap"},
      {"FourBit", simpleDeltaFile(0, fourBit, {}), "onlyEightBitDelta"},
      {"Huge", simpleDeltaFile(0, huge, {}), "pictureTooLarge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_FALSE(DeltaFile::open(c.file, error));
    EXPECT_EQ(error.name, c.message) << error.describe();
    EXPECT_FALSE(error.text.empty());
    // Inspecting fails alike.
    lib::Info info;
    // A separate Error, so the name left by `open` cannot pass for one set by `inspect`.
    Error inspected;
    EXPECT_FALSE(DeltaFile::inspect(c.file, info, inspected));
    EXPECT_EQ(inspected.name, c.message) << inspected.describe();
  }
  Error error;
  EXPECT_FALSE(DeltaFile::open(std::string("/no/such/file.dlt"), error));
  EXPECT_EQ(error.name, "cannotOpenDeltaFile");
  EXPECT_EQ(error.describe(), "Cannot open deltafile: No such file or directory");
  lib::Info info;
  EXPECT_FALSE(DeltaFile::inspect(std::string("/no/such/file.dlt"), info, error));
  EXPECT_EQ(error.describe(), "Cannot open deltafile: No such file or directory");
  // The limit is the caller's.
  lib::OpenOptions tight;
  // The picture declares 40 rows of 52 bytes, far over 8. A key frame cut short does not by itself
  // stop a file from opening, so it is the limit that refuses this one.
  tight.maxPictureBytes = 8;
  Bytes cut = bmpImage(50, 40);
  cut.resize(cut.size() - 100);
  EXPECT_FALSE(DeltaFile::open(simpleDeltaFile(0, cut, {}), error, tight));
  EXPECT_EQ(error.name, "pictureTooLarge");
}

// An opened file must have had `pictures()` called before it is passed here: until then its frame
// count is -1 and cannot match what inspecting reports. `counted` is not compared.
void expectSameInfo(const lib::Info& a, const lib::Info& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.stride, b.stride);
  EXPECT_EQ(a.elementBytes, b.elementBytes);
  EXPECT_EQ(a.palette, b.palette);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.streamBytes, b.streamBytes);
  EXPECT_EQ(a.keyFrameComplete, b.keyFrameComplete);
  EXPECT_EQ(a.keyFrameMissingBytes, b.keyFrameMissingBytes);
  EXPECT_EQ(a.complete, b.complete);
  EXPECT_EQ(a.breakOffset, b.breakOffset);
  // Stops this helper when the lengths differ, so the loop cannot index past the end of
  // `b.chunks`.
  ASSERT_EQ(a.chunks.size(), b.chunks.size());
  for (std::size_t i = 0; i < a.chunks.size(); ++i) {
    EXPECT_EQ(a.chunks[i].id, b.chunks[i].id);
    EXPECT_EQ(a.chunks[i].offset, b.chunks[i].offset);
    EXPECT_EQ(a.chunks[i].size, b.chunks[i].size);
  }
}

// Inspecting tells what opening tells, the key frame's rows unread: whole
// files, a stream that breaks, a key frame cut short.
TEST(DeltaFileReader, InspectingTellsWhatOpeningTells) {
  Bytes cutKey = noisyAnimation(21, 6, 0, 1).file;
  cutKey.resize(cutKey.size() - 30);  // into the key frame's last row; no stream
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"1-byte elements", noisyAnimation(7, 9, 6, 1).file},
      {"2-byte elements", noisyAnimation(64, 3, 6, 2, 4).file},
      {"4-byte elements, a broken stream", noisyAnimation(13, 5, 6, 4, 5, 3).file},
      {"a key frame cut short", cutKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    auto file = DeltaFile::open(c.file, error);
    ASSERT_TRUE(file) << error.describe();
    (void)file->pictures();
    lib::Info info;
    ASSERT_TRUE(DeltaFile::inspect(c.file, info, error)) << error.describe();
    EXPECT_FALSE(error);
    expectSameInfo(info, file->info());
  }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A small file declaring a picture of 1.5 GB, within a limit raised to
// 2 GiB: inspecting it costs nothing, in a child whose address space is
// far smaller than the picture, where opening it cannot allocate the picture.
TEST(DeltaFileReader, InspectingAllocatesNoPicture) {
  Bytes key = bmpImage(4, 2);
  storeLittleEndian32(key.data() + 18, 40000);
  storeLittleEndian32(key.data() + 22, 40000);
  const Bytes file = simpleDeltaFile(0, key, {});
  lib::OpenOptions roomy;
  // 2 GiB is above the 1.6 billion bytes declared, so the limit does not refuse the picture and
  // allocation is what gets tested.
  roomy.maxPictureBytes = std::int64_t{2} << 30;
  // Runs `body` in a forked child, so the address space limit does not touch the test process. The
  // result comes back as an exit code, because a failed expectation in the child would not reach
  // the parent; a child ended by a signal gives -1.
  const auto inChild = [&](auto body) {
    const pid_t child = fork();
    if (child == 0) {
      const rlim_t bytes = rlim_t{256} << 20;
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
      // `_exit` leaves without running exit handlers or flushing output buffers copied from the
      // parent.
      _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(inChild([&] {
              lib::Info info;
              Error error;
              if (!DeltaFile::inspect(file, info, error, roomy)) return 1;
              // Exit code 1 means inspecting failed, 2 that it gave the wrong facts. The key frame
              // is incomplete because the file holds only the rows of a 4 by 2 picture.
              return info.width == 40000 && !info.keyFrameComplete ? 0 : 2;
            }),
            0);
  EXPECT_EQ(
      inChild([&] {
        Error error;
        // The name must be the allocation failure, not `pictureTooLarge`. An allocation exception
        // that escaped `open` would end the child by a signal and give -1 instead.
        return !DeltaFile::open(file, error, roomy) && error.name == "cannotAllocateBitmap" ? 0 : 1;
      }),
      0);
}
#endif

TEST(DeltaFileReader, APathMemoryAndACallbackGiveTheSameFile) {
  const Animation a = noisyAnimation(13, 5, 8, 4);
  TempDir dir;
  writeFile(dir.file("a.dlt"), a.file);
  Error error;
  auto fromPath = DeltaFile::open(dir.file("a.dlt"), error);
  auto fromMemory = DeltaFile::open(a.file, error);
  std::size_t given = 0;
  auto fromCallback = DeltaFile::open(
      lib::ReadCallback([&](void* buffer, std::size_t count) -> std::int64_t {
        // Gives at most 100 bytes a call, often fewer than asked for, so the reader has to go on
        // asking; 0 marks the end.
        const std::size_t n = std::min<std::size_t>({count, a.file.size() - given, 100});
        std::memcpy(buffer, a.file.data() + given, n);
        given += n;
        return static_cast<std::int64_t>(n);
      }),
      error);
  ASSERT_TRUE(fromPath && fromMemory && fromCallback);
  for (DeltaFile* file : {fromPath.get(), fromMemory.get(), fromCallback.get()}) {
    EXPECT_EQ(file->pictures(), 9);
    EXPECT_EQ(file->info().chunks.size(), 4u);
    EXPECT_EQ(file->info().streamBytes, fromPath->info().streamBytes);
    Frame frame;
    ASSERT_TRUE(file->read(-1, frame, error));
    EXPECT_EQ(frame.indexes, topDown(a.areas.back(), 13, 5));
  }
  lib::Info fromPathInfo, fromCallbackInfo;
  ASSERT_TRUE(DeltaFile::inspect(dir.file("a.dlt"), fromPathInfo, error));
  // This callback comes without a seek, so its position is set back by hand; otherwise inspecting
  // would start where the first reader stopped.
  given = 0;
  ASSERT_TRUE(DeltaFile::inspect(
      lib::ReadCallback([&](void* buffer, std::size_t count) -> std::int64_t {
        const std::size_t n = std::min<std::size_t>({count, a.file.size() - given, 100});
        std::memcpy(buffer, a.file.data() + given, n);
        given += n;
        return static_cast<std::int64_t>(n);
      }),
      fromCallbackInfo, error));
  expectSameInfo(fromPathInfo, fromMemory->info());
  expectSameInfo(fromCallbackInfo, fromMemory->info());
}

// Distinct files share nothing: eight threads reading two files at once
// give what one thread gives.
TEST(DeltaFileReader, FilesReadAtOnceFromEightThreadsGiveTheSingleThreadFrames) {
  const Animation first = noisyAnimation(31, 17, 40, 1, 7);
  const Animation second = noisyAnimation(64, 9, 40, 2, 8);
  // One slot for each thread, sized before any starts, so threads write without a lock and the
  // vector does not move under them.
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Even threads read the first file and odd ones the second, so each file is open in four
      // readers at once, each thread with its own DeltaFile.
      const Animation& a = t % 2 ? second : first;
      Error error;
      auto file = DeltaFile::open(a.file, error);
      if (!file) {
        failures[t] = error.describe();
        return;
      }
      // Threads step by 1, 2 or 3 pictures, and each new round goes back to picture 0, so stepping
      // back is exercised alongside reading forward.
      for (int round = 0; round < 3; ++round)
        for (std::int64_t n = 0; n < file->pictures(); n += 1 + t % 3) {
          Frame frame;
          if (!file->read(n, frame, error) ||
              frame.indexes != topDown(a.areas[n], a.width, a.height))
            failures[t] = "frame " + std::to_string(n);
        }
    });
  // All threads must be joined before `failures` is read, since nothing else orders their writes
  // with the checks below.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace varnock::testing
