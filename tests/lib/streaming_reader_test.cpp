// The library's streaming reader: every source (memory, a path, a pipe,
// callbacks giving 1 or 7 bytes at a time, with and without seeking) gives
// the same frames and the same failures; salvage gives what a damaged file
// still holds and says what was lost; the limits for untrusted input hold;
// callbacks that misbehave fail the read and nothing leaves the library;
// opening reads the key frame and no more.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "format/frame_image.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"
#include "varnock/delta_file.h"

namespace varnock::testing {
namespace {

using lib::DeltaFile;
using lib::Error;
using lib::OpenOptions;

// What one reading of a file came to: how it opened, how it counted, and
// every picture it gave.
struct Reading {
  int openStatus = -1;
  int countStatus = -1;
  std::int64_t pictures = 0;
  bool complete = false;
  std::int64_t breakOffset = -1;
  std::vector<Bytes> frames;
  std::string describe() const {
    return "open " + std::to_string(openStatus) + ", count " + std::to_string(countStatus) + ", " +
           std::to_string(pictures) + " pictures";
  }
};

Reading readAll(std::unique_ptr<DeltaFile> file, const Error& opened) {
  Reading r;
  r.openStatus = opened.status;
  if (!file) return r;
  Error error;
  r.countStatus = file->countPictures(r.pictures, error) ? VARNOCK_OK : error.status;
  r.complete = file->info().complete;
  r.breakOffset = file->info().breakOffset;
  // Forward, then back: the kept pictures and the restarts give the same.
  for (std::int64_t n = 0; n < r.pictures; ++n) {
    lib::Frame frame;
    if (!file->read(n, frame, error)) break;
    r.frames.push_back(frame.indexes);
  }
  for (std::int64_t n = static_cast<std::int64_t>(r.frames.size()) - 1; n >= 0; --n) {
    lib::Frame frame;
    EXPECT_TRUE(file->read(n, frame, error)) << error.describe();
    EXPECT_EQ(frame.indexes, r.frames[static_cast<std::size_t>(n)]) << "picture " << n;
  }
  return r;
}

// The bytes through a callback, at most `step` at a time.
lib::ReadCallback piecesOf(const Bytes& bytes, std::size_t step,
                           std::shared_ptr<std::size_t> at = std::make_shared<std::size_t>(0)) {
  return [&bytes, step, at](void* buffer, std::size_t count) -> std::int64_t {
    const std::size_t n = std::min({count, bytes.size() - *at, step});
    if (n != 0) std::memcpy(buffer, bytes.data() + *at, n);
    *at += n;
    return static_cast<std::int64_t>(n);
  };
}

struct Source {
  const char* name;
  std::function<std::unique_ptr<DeltaFile>(const Bytes&, Error&, const OpenOptions&)> open;
};

std::vector<Source> everySource(const TempDir& dir) {
  std::vector<Source> sources = {
      {"memory", [](const Bytes& b, Error& e,
                    const OpenOptions& o) { return DeltaFile::open(b.data(), b.size(), e, o); }},
      {"1 byte at a time",
       [](const Bytes& b, Error& e, const OpenOptions& o) {
         return DeltaFile::open(piecesOf(b, 1), e, o);
       }},
      {"7 bytes at a time",
       [](const Bytes& b, Error& e, const OpenOptions& o) {
         return DeltaFile::open(piecesOf(b, 7), e, o);
       }},
      {"a callback that seeks",
       [](const Bytes& b, Error& e, const OpenOptions& o) {
         auto at = std::make_shared<std::size_t>(0);
         return DeltaFile::open(piecesOf(b, 1000, at), e, o, [&b, at](std::int64_t offset) {
           if (offset < 0 || static_cast<std::size_t>(offset) > b.size()) return false;
           *at = static_cast<std::size_t>(offset);
           return true;
         });
       }},
      {"a path",
       [&dir](const Bytes& b, Error& e, const OpenOptions& o) {
         writeFile(dir.file("in.dlt"), b);
         return DeltaFile::open(dir.file("in.dlt"), e, o);
       }},
  };
#ifndef _WIN32
  sources.push_back({"a pipe", [](const Bytes& b, Error& e, const OpenOptions& o) {
                       int ends[2];
                       if (pipe(ends) != 0) return std::unique_ptr<DeltaFile>();
                       // The writer goes on while the reader reads, as a real pipe's does.
                       std::thread writer([&b, w = ends[1]] {
                         for (std::size_t at = 0; at < b.size();) {
                           const ssize_t put = write(w, b.data() + at, b.size() - at);
                           if (put <= 0) break;
                           at += static_cast<std::size_t>(put);
                         }
                         close(w);
                       });
                       auto file = DeltaFile::openDescriptor(ends[0], e, o);
                       // A pipe is read once: everything the reading needs is taken now.
                       if (file) (void)file->pictures();
                       writer.join();
                       close(ends[0]);
                       return file;
                     }});
#endif
  return sources;
}

Bytes key(std::int32_t width, std::int32_t height) {
  return bmpImage(width, height, patternArea(width, height, 3));
}

TEST(StreamingReader, EverySourceGivesTheSameFramesAndTheSameFailures) {
  const Bytes whole = scatteredAnimation(13, 5, 1, 12, 4);
  Bytes cutInKeyFrame = simpleDeltaFile(0, key(16, 8), {});
  cutInKeyFrame.resize(cutInKeyFrame.size() - 50);
  const Bytes frames = cat({run(0, Bytes(5, 1)), frameEnd(), run(7, Bytes(9, 2)), frameEnd()});
  // The stream over several chunks of odd sizes, between unknown chunks.
  const Bytes split = DeltaFileBuilder()
                          .header(0)
                          .version()
                          .keyFrame(key(9, 4))
                          .delta(Bytes(frames.begin(), frames.begin() + 3))
                          .chunk("JUNK", text("odd"))
                          .delta(Bytes(frames.begin() + 3, frames.begin() + 17))
                          .delta(Bytes(frames.begin() + 17, frames.end()))
                          .build();
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"whole, 1-byte elements", whole},
      {"whole, 4-byte elements", scatteredAnimation(9, 7, 4, 10, 2)},
      {"cut inside its last frame", scatteredAnimation(13, 5, 2, 9, 5, true)},
      {"the stream over several chunks", split},
      {"a key frame cut short", cutInKeyFrame},
      {"cut by its last byte", Bytes(whole.begin(), whole.end() - 1)},
      {"a run past the picture",
       simpleDeltaFile(0, key(4, 2), cat({run(0, Bytes(2, 9)), frameEnd(), run(6, Bytes(5, 1))}))},
      {"an element width without a decoder", simpleDeltaFile(7, key(4, 2), frames)},
      {"empty", {}},
      {"not a delta file", text("hello, world, hello")},
      {"no key frame", DeltaFileBuilder().header(0).build()},
      {"delta data before the key frame",
       DeltaFileBuilder().header(0).delta(frames).keyFrame(key(4, 2)).build()},
      {"a chunk declaring 2 GiB after the key frame",
       cat({simpleDeltaFile(0, key(4, 2), frames), text("JUNK"), bigEndian32(0x80000000u)})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    const Reading reference = readAll(DeltaFile::open(c.file.data(), c.file.size(), error), error);
    for (const Source& source : everySource(dir)) {
      SCOPED_TRACE(source.name);
      Error opened;
      const Reading r = readAll(source.open(c.file, opened, {}), opened);
      EXPECT_EQ(r.describe(), reference.describe());
      EXPECT_EQ(r.complete, reference.complete);
      EXPECT_EQ(r.breakOffset, reference.breakOffset);
      EXPECT_EQ(r.frames, reference.frames);
    }
  }
}

// A damaged file under salvage: every complete frame before the cut, the
// cut told by the counts and a warning; without salvage the cut is an
// error, and the pictures before it are counted all the same.
TEST(StreamingReader, SalvageGivesWhatADamagedFileStillHolds) {
  const Bytes frames = cat({run(0, Bytes(5, 1)), frameEnd(), run(7, Bytes(9, 2)), frameEnd(),
                            run(3, Bytes(2, 7)), frameEnd()});
  const Bytes whole = simpleDeltaFile(0, key(9, 4), frames);
  const std::size_t streamStart = whole.size() - frames.size() - 8;  // the ODLT header
  const std::size_t keyEnd = streamStart;
  const Bytes afterKeyDeclaringMore = [&] {
    Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keyEnd));
    return b;  // its FORM still declares the whole file
  }();
  const struct {
    const char* name;
    Bytes file;
    std::int64_t pictures;  // under salvage
    int withoutSalvage;     // the count's status
    bool salvaged;          // salvage ended the stream at a cut
  } cases[] = {
      {"a cut in the key frame", Bytes(whole.begin(), whole.begin() + 200), 1, VARNOCK_OK, false},
      {"right after the key frame, the FORM declaring more", afterKeyDeclaringMore, 1, VARNOCK_OK,
       false},
      {"inside the ODLT chunk's header", Bytes(whole.begin(), whole.begin() + keyEnd + 5), 1,
       VARNOCK_OK, false},
      {"between frames", Bytes(whole.begin(), whole.begin() + streamStart + 8 + 17 + 4), 2,
       VARNOCK_CUT_SHORT, true},
      {"inside a frame",
       Bytes(whole.end() - 6, whole.end()).empty() ? whole : Bytes(whole.begin(), whole.end() - 6),
       3, VARNOCK_CUT_SHORT, true},
      {"by the last byte", Bytes(whole.begin(), whole.end() - 1), 3, VARNOCK_CUT_SHORT, true},
  };
  Error error;
  auto intact = DeltaFile::open(whole.data(), whole.size(), error);
  ASSERT_TRUE(intact);
  ASSERT_EQ(intact->pictures(), 4);
  ASSERT_TRUE(intact->info().complete);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenOptions salvage;
    salvage.salvage = true;
    auto file = DeltaFile::open(c.file.data(), c.file.size(), error, salvage);
    ASSERT_TRUE(file) << error.describe();
    std::int64_t pictures = 0;
    ASSERT_TRUE(file->countPictures(pictures, error)) << error.describe();
    EXPECT_EQ(pictures, c.pictures);
    const lib::Info& info = file->info();
    EXPECT_FALSE(info.complete);
    EXPECT_EQ(info.salvaged, c.salvaged);
    EXPECT_EQ(info.declaredBytes, static_cast<std::int64_t>(whole.size()));
    EXPECT_EQ(info.heldBytes, static_cast<std::int64_t>(c.file.size()));
    ASSERT_FALSE(file->warnings().empty());
    // The last warning says what was declared and what is there.
    const std::string said = file->warnings().back().reason;
    EXPECT_NE(said.find("declares " + std::to_string(whole.size())), std::string::npos) << said;
    EXPECT_NE(said.find("holds " + std::to_string(c.file.size())), std::string::npos) << said;
    for (std::int64_t n = 0; n < pictures; ++n) {
      lib::Frame got, expected;
      ASSERT_TRUE(file->read(n, got, error)) << n << ": " << error.describe();
      ASSERT_TRUE(intact->read(n, expected, error));
      // A key frame cut short is zero-filled; every other picture is the whole file's.
      if (info.keyFrameComplete) {
        EXPECT_EQ(got.indexes, expected.indexes) << n;
      }
    }
    lib::Frame past;
    EXPECT_FALSE(file->read(pictures, past, error));
    EXPECT_EQ(error.status, VARNOCK_NO_SUCH_FRAME);

    auto strict = DeltaFile::open(c.file.data(), c.file.size(), error);
    ASSERT_TRUE(strict);
    const bool counted = strict->countPictures(pictures, error);
    EXPECT_EQ(counted ? VARNOCK_OK : error.status, c.withoutSalvage) << error.describe();
    EXPECT_EQ(pictures, c.pictures);
    if (!counted) {
      EXPECT_EQ(error.name, "deltaFileReadError");
    }
  }
}

TEST(StreamingReader, TheLimitsForUntrustedInputHold) {
  const Bytes frames = cat({run(0, Bytes(30, 1)), frameEnd()});
  Bytes manyChunks = DeltaFileBuilder().header(0).keyFrame(key(8, 8)).body();
  for (int i = 0; i < 300; ++i) manyChunks = cat({manyChunks, text("NULL"), bigEndian32(0)});
  manyChunks = cat({text("FORM"), bigEndian32(static_cast<std::uint32_t>(manyChunks.size() + 4)),
                    text("ORVO"), manyChunks});
  Bytes cutKey = simpleDeltaFile(0, key(64, 64), {});
  cutKey.resize(cutKey.size() - 3000);  // 4096 pixel bytes declared, about 1.2 KB held
  const auto with = [](auto change) {
    OpenOptions options;
    change(options);
    return options;
  };
  const struct {
    const char* name;
    Bytes file;
    OpenOptions options;
    int openStatus, countStatus;
  } cases[] = {
      {"chunks past the limit", manyChunks, with([](OpenOptions& o) { o.maxChunks = 100; }),
       VARNOCK_OK, VARNOCK_TOO_LARGE},
      {"chunks within the limit", manyChunks, with([](OpenOptions& o) { o.maxChunks = 1000; }),
       VARNOCK_OK, VARNOCK_OK},
      {"a frame longer than the stream limit", simpleDeltaFile(0, key(8, 8), frames),
       with([](OpenOptions& o) { o.maxStreamBytes = 20; }), VARNOCK_OK, VARNOCK_TOO_LARGE},
      {"a file longer than the file limit", simpleDeltaFile(0, key(8, 8), frames),
       with([](OpenOptions& o) { o.maxFileBytes = 1300; }), VARNOCK_OK, VARNOCK_TOO_LARGE},
      {"a key frame cut short, amplified past 1 MiB",
       simpleDeltaFile(0, key(2048, 1024), {}),
       {},
       VARNOCK_OK,
       VARNOCK_OK},
      {"a key frame cut short within the amplification", cutKey,
       with([](OpenOptions& o) { o.maxAmplification = 16; }), VARNOCK_OK, VARNOCK_OK},
      {"the picture limit", cutKey, with([](OpenOptions& o) { o.maxPictureBytes = 1000; }),
       VARNOCK_TOO_LARGE, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    auto file = DeltaFile::open(c.file.data(), c.file.size(), error, c.options);
    EXPECT_EQ(error.status, c.openStatus) << error.describe();
    if (!file) continue;
    std::int64_t pictures = 0;
    const bool counted = file->countPictures(pictures, error);
    EXPECT_EQ(counted ? VARNOCK_OK : error.status, c.countStatus) << error.describe();
    if (!counted) {
      EXPECT_FALSE(error.reason.empty());
    }
  }
  // 2 MiB declared, 1 KB held: within 16 times the file and 1 MiB it is not.
  Bytes huge = simpleDeltaFile(0, key(2048, 1024), {});
  huge.resize(2000);
  Error error;
  OpenOptions amplified;
  amplified.maxAmplification = 16;
  EXPECT_FALSE(DeltaFile::open(huge.data(), huge.size(), error, amplified));
  EXPECT_EQ(error.status, VARNOCK_TOO_LARGE);
  EXPECT_EQ(error.name, "pictureTooLarge");
  EXPECT_FALSE(DeltaFile::open(piecesOf(huge, 7), error, amplified));
  EXPECT_EQ(error.status, VARNOCK_TOO_LARGE);
}

TEST(StreamingReader, CallbacksThatMisbehaveFailTheReadAndNothingEscapes) {
  const Bytes file = scatteredAnimation(9, 4, 1, 5, 2);
  const struct {
    const char* name;
    std::function<std::int64_t(std::size_t& at, void* buffer, std::size_t count)> read;
  } cases[] = {
      {"throws",
       [](std::size_t& at, void*, std::size_t) -> std::int64_t {
         if (at > 0) throw std::runtime_error("the disk is gone");
         return 0;
       }},
      {"gives more than asked",
       [](std::size_t&, void*, std::size_t count) -> std::int64_t {
         return static_cast<std::int64_t>(count) + 1;
       }},
      {"fails", [](std::size_t&, void*, std::size_t) -> std::int64_t { return -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t at = 0;
    bool turned = false;
    // Whole until 500 bytes are given, then misbehaving.
    lib::ReadCallback read = [&](void* buffer, std::size_t count) -> std::int64_t {
      if (at < 500) {
        const std::size_t n = std::min({count, std::size_t{500} - at, file.size() - at});
        std::memcpy(buffer, file.data() + at, n);
        at += n;
        return static_cast<std::int64_t>(n);
      }
      turned = true;
      return c.read(at, buffer, count);
    };
    Error error;
    EXPECT_FALSE(DeltaFile::open(read, error));
    EXPECT_TRUE(turned);
    EXPECT_EQ(error.status, VARNOCK_CALLBACK_FAILED) << error.describe();
    EXPECT_FALSE(error.reason.empty());
  }
}

TEST(StreamingReader, ASourceThatNeverEndsIsReadNoFurtherThanItsContainer) {
  const Bytes file = simpleDeltaFile(0, key(4, 2), cat({run(0, Bytes(3, 1)), frameEnd()}));
  std::int64_t given = 0;
  lib::ReadCallback endless = [&](void* buffer, std::size_t count) -> std::int64_t {
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i, ++given)
      out[i] = given < static_cast<std::int64_t>(file.size()) ? file[given] : 0xAB;
    return static_cast<std::int64_t>(count);
  };
  Error error;
  auto read = DeltaFile::open(endless, error);
  ASSERT_TRUE(read) << error.describe();
  EXPECT_EQ(read->pictures(), 2);
  EXPECT_TRUE(read->info().complete);
  EXPECT_EQ(given, static_cast<std::int64_t>(file.size()));
}

TEST(StreamingReader, OpeningReadsTheKeyFrameAloneAndOneByteCallsCostTheBytes) {
  // A key frame, then a long stream: opening takes the key frame and a
  // read-ahead at most, and reading it all one byte a call takes a call a byte.
  Bytes frames;
  for (int f = 0; f < 2000; ++f)
    frames = cat({frames,
                  run(static_cast<std::uint32_t>(f % 60), Bytes(40, static_cast<std::uint8_t>(f))),
                  frameEnd()});
  const Bytes file = simpleDeltaFile(0, key(40, 30), frames);
  std::size_t at = 0, calls = 0;
  lib::ReadCallback counted = [&](void* buffer, std::size_t count) -> std::int64_t {
    ++calls;
    const std::size_t n = std::min<std::size_t>({count, file.size() - at, 1});
    std::memcpy(buffer, file.data() + at, n);
    at += n;
    return static_cast<std::int64_t>(n);
  };
  Error error;
  auto read = DeltaFile::open(counted, error);
  ASSERT_TRUE(read) << error.describe();
  const std::size_t keyFrameEnd = file.size() - frames.size() - 8;
  EXPECT_LE(at, keyFrameEnd + 8);
  EXPECT_EQ(read->pictures(), 2001);
  EXPECT_EQ(at, file.size());
  EXPECT_LE(calls, file.size() + 2);
  // Stepping back and about with a tiny budget for kept pictures.
  OpenOptions tight;
  tight.maxKeptBytes = 3000;
  auto reference = DeltaFile::open(file.data(), file.size(), error);
  auto stepping = DeltaFile::open(file.data(), file.size(), error, tight);
  ASSERT_TRUE(reference && stepping);
  for (const std::int64_t n : {1500, 20, 1999, 1000, 1001, 3, 2000, 0, 1600}) {
    lib::Frame a, b;
    ASSERT_TRUE(stepping->read(n, a, error)) << error.describe();
    ASSERT_TRUE(reference->read(n, b, error));
    EXPECT_EQ(a.indexes, b.indexes) << n;
  }
}

// Once pictures are kept, a jump forward past a kept one starts from it:
// what the source is asked for is that picture's frames, not the file.
TEST(StreamingReader, AJumpForwardStartsFromTheNearestKeptPicture) {
  Bytes frames;
  for (int f = 0; f < 2000; ++f)
    frames = cat(
        {frames, run(static_cast<std::uint32_t>(f % 800), Bytes(400, static_cast<std::uint8_t>(f))),
         frameEnd()});
  const Bytes file = simpleDeltaFile(0, key(40, 30), frames);
  auto at = std::make_shared<std::size_t>(0);
  std::size_t given = 0;
  lib::ReadCallback read = [&, at](void* buffer, std::size_t count) -> std::int64_t {
    const std::size_t n = std::min(count, file.size() - *at);
    std::memcpy(buffer, file.data() + *at, n);
    *at += n;
    given += n;
    return static_cast<std::int64_t>(n);
  };
  Error error;
  auto reader = DeltaFile::open(read, error, {}, [&, at](std::int64_t offset) {
    *at = static_cast<std::size_t>(offset);
    return true;
  });
  ASSERT_TRUE(reader) << error.describe();
  lib::Frame frame;
  // Forward to the end, back to the start, then forward again: the second
  // pass keeps pictures on its way.
  for (const std::int64_t n : {1999, 5, 1999, 100}) ASSERT_TRUE(reader->read(n, frame, error)) << n;
  given = 0;
  ASSERT_TRUE(reader->read(1994, frame, error)) << error.describe();
  EXPECT_LT(given, file.size() / 8) << "read " << given << " bytes of " << file.size();
  auto reference = DeltaFile::open(file.data(), file.size(), error);
  lib::Frame expected;
  ASSERT_TRUE(reference->read(1994, expected, error));
  EXPECT_EQ(frame.indexes, expected.indexes);
}

#ifndef _WIN32
TEST(StreamingReader, AFifoIsReadAsAStreamAndOneWithoutAWriterEndsAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("in.dlt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer: a blocking open would wait for ever.
  Error error;
  EXPECT_FALSE(DeltaFile::open(fifo, error));
  EXPECT_EQ(error.status, VARNOCK_NOT_DELTA_FILE) << error.describe();
  // With one, the file is read as it comes. A reader of the test's own
  // lets the writer open at once.
  const Bytes file = scatteredAnimation(9, 4, 1, 5, 2);
  const int keeper = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int out = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(keeper, 0);
  ASSERT_GE(out, 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < file.size();) {
      const ssize_t put =
          write(out, file.data() + at, std::min<std::size_t>(100, file.size() - at));
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    close(out);
  });
  auto read = DeltaFile::open(fifo, error);
  const std::int64_t pictures = read ? read->pictures() : 0;
  writer.join();
  close(keeper);
  ASSERT_TRUE(read) << error.describe();
  EXPECT_EQ(pictures, 6);
}
#endif

}  // namespace
}  // namespace varnock::testing
