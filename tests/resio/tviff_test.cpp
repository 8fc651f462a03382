// The IFF chunk reader and writer: which chunks a walk hands over and where
// the stream stands for each, what ends a walk and with which result, and
// the exact bytes the writer leaves, also when a write fails halfway.
#include "resio/tviff.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "resio/diagnostics.h"
#include "resio/tvconv.h"
#include "tests/support/delta_file_builder.h"
#include "tevrin/my_fwrite.h"
#include "tests/support/resio_fixture.h"

namespace {

using varnock::testing::contentsOf;
using varnock::testing::Diagnostic;
using varnock::testing::ResioParamTest;
using varnock::testing::ResioTest;
using varnock::testing::Stream;
using varnock::testing::streamHolding;

using varnock::ChunkHeader;
using varnock::IffContext;
using varnock::testing::bigEndian32;
using varnock::testing::Bytes;
using varnock::testing::cat;
using varnock::testing::DeltaFileBuilder;
using varnock::testing::text;

// Chunk and element routines report under different paths, so a test can tell which layer a
// diagnostic came from, and in which order.
constexpr const char* tviffPath = "\\v3\\resio\\tviff";
constexpr const char* tvconvPath = "\\v3\\resio\\tvconv";

// A stream that reads `bytes` but cannot tell its position: the read end of a
// pipe that already holds them.
Stream untellableStreamHolding(const Bytes& bytes) {
  // ends[0] is the end to read from, ends[1] the one to write to. The bytes go in before anything
  // reads, so they must fit the pipe's buffer or the write would block.
  int ends[2];
#ifdef _WIN32
  // Binary mode keeps the C runtime from changing line ends in the chunk data. 4096 is the buffer
  // size asked for, far above the small file passed in.
  if (_pipe(ends, 4096, _O_BINARY) != 0) throw std::runtime_error("no pipe");
  const bool written = _write(ends[1], bytes.data(), static_cast<unsigned>(bytes.size())) ==
                       static_cast<int>(bytes.size());
  // With the write end closed, the reader meets end of file after the last byte instead of waiting
  // for more.
  _close(ends[1]);
  Stream stream(_fdopen(ends[0], "rb"));
#else
  if (pipe(ends) != 0) throw std::runtime_error("no pipe");
  const bool written =
      write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(ends[1]);
  Stream stream(fdopen(ends[0], "rb"));
#endif
  if (!written || !stream) throw std::runtime_error("pipe not filled");
  return stream;
}

// Letters A to Z over and over, so pattern(5) is ABCDE. No byte is zero, which keeps data apart
// from pad bytes and unpatched sizes.
Bytes pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i % 26);
  return bytes;
}

Diagnostic fromTviff(int code) { return {tviffPath, code, std::nullopt, std::nullopt}; }
Diagnostic fromTvconv(int code) { return {tvconvPath, code, std::nullopt, std::nullopt}; }
// The form type diagnostic carries two texts, the container id and the form type found; the two
// helpers above leave both unset.
Diagnostic wrongFormType(const std::string& containerId, const std::string& formType) {
  return {tviffPath, varnock::RESIO_ERR_FORM_TYPE, containerId, formType};
}

// --- walking -------------------------------------------------------------------

std::string idOf(const ChunkHeader& header) {
  // Built from the whole range, so the string has all four bytes even if one of them is zero.
  return std::string(header.id.begin(), header.id.end());
}

// What the handler saw of one chunk.
struct Visit {
  std::string id;
  std::int32_t size;
  std::int64_t chunkStart;
  // This is chunkStart + size without the pad byte: an odd chunk of 5 at 32 ends at 37. It is 64
  // bits wide because the sum can pass 2^31.
  std::int64_t chunkEnd;
  long position;  // of the stream when the handler was called
  bool operator==(const Visit&) const = default;
};

void PrintTo(const Visit& v, std::ostream* os) {
  *os << "{" << v.id << " size " << v.size << " start " << v.chunkStart << " end " << v.chunkEnd
      << " at " << v.position << "}";
}

// `nothing` leaves the stream at the chunk's data, for a chunk that declares far more bytes than
// the file holds.
enum class Consume { skip, read, nothing };

struct Walk {
  int result = 0;
  std::vector<Visit> visits;
  // Whatever ftell gives after the walk, so -1 on a stream that cannot tell its position.
  long endPosition = 0;

  std::vector<std::string> ids() const {
    std::vector<std::string> all;
    for (const Visit& v : visits) all.push_back(v.id);
    return all;
  }
};

// Walks the container at the stream's position with a handler that records
// each chunk, consumes its data as told and answers `answer`.
Walk walkStream(std::FILE* stream, Consume how = Consume::skip, int answer = 1) {
  IffContext context{};
  Walk walk;
  const varnock::ChunkHandler handler = [&](std::FILE* s, ChunkHeader& header, IffContext& c) {
    EXPECT_EQ(&c, &context);
    // Recorded before any data is consumed, so `position` is where the walk itself left the
    // stream.
    walk.visits.push_back({idOf(header), header.size, c.chunkStart, c.chunkEnd, std::ftell(s)});
    if (how == Consume::skip) {
      EXPECT_EQ(varnock::skipChunk(header, s, c), 1);
    } else if (how == Consume::read && header.size > 0) {
      // Reads exactly `size` bytes and leaves an odd chunk's pad byte to the walk. An empty chunk
      // does not come here, as it has nothing to read.
      Bytes data(static_cast<std::size_t>(header.size));
      EXPECT_EQ(std::fread(data.data(), 1, data.size(), s), data.size());
    }
    return answer;
  };
  walk.result = varnock::walkIff(stream, handler, context);
  walk.endPosition = std::ftell(stream);
  return walk;
}

Walk walkFile(const Bytes& file, Consume how = Consume::skip, int answer = 1) {
  Stream stream = streamHolding(file);
  return walkStream(stream.get(), how, answer);
}

DeltaFileBuilder withChunks() { return DeltaFileBuilder(); }

// Every chunk in file order, the stream at its data, for both container
// kinds and whether the handler reads or skips; an odd chunk's pad byte is
// consumed either way, and a nested FORM is just another chunk.
class IffReaderWalk : public ResioParamTest<std::tuple<const char*, Consume>> {};

TEST_P(IffReaderWalk, HandsOverEveryChunkAtItsData) {
  const auto [kind, how] = GetParam();
  // Container header (8) and form type (4) put the first chunk header at 12 and its data at 20.
  // The data of the odd chunk runs from 32 to 37 and its pad byte is at 37, so the next header
  // starts at 38 and that data at 46. The nested FORM ends at 58, and the last chunk runs from 66
  // to 366.
  const Bytes file = withChunks()
                         .chunk("OHDR", pattern(4))
                         .chunk("ODD ", pattern(5))
                         .chunk("FORM", cat({text("ORVO"), text("ABCD"), bigEndian32(0)}))
                         .chunk("BIG ", pattern(300))
                         .build(kind, "ORVO");
  const Walk walk = walkFile(file, how);
  EXPECT_EQ(walk.result, 1);
  EXPECT_EQ(walk.visits, (std::vector<Visit>{{"OHDR", 4, 20, 24, 20},
                                             {"ODD ", 5, 32, 37, 32},
                                             {"FORM", 12, 46, 58, 46},
                                             {"BIG ", 300, 66, 366, 66}}));
  EXPECT_EQ(walk.endPosition, 366);
  EXPECT_TRUE(diagnostics().empty());
}

INSTANTIATE_TEST_SUITE_P(KindsAndHandlers, IffReaderWalk,
                         ::testing::Combine(::testing::Values("FORM", "LIST"),
                                            ::testing::Values(Consume::read, Consume::skip)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Consume::read ? "Read" : "Skipped");
                         });

// How far a walk goes: the remaining count falls by size + 8 per chunk (a pad
// byte is not counted), and the end of the file or an empty header stops it
// early. Each of these walks ends with 1.
struct ExtentCase {
  const char* name;
  Bytes file;
  std::vector<std::string> ids;
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.name; }

class IffReaderExtent : public ResioParamTest<ExtentCase> {};

TEST_P(IffReaderExtent, WalksAsFarAsCountAndFileAllow) {
  const Walk walk = walkFile(GetParam().file);
  EXPECT_EQ(walk.result, 1);
  EXPECT_EQ(walk.ids(), GetParam().ids);
  EXPECT_TRUE(diagnostics().empty());
}

// The last argument of build is the size the container declares, which includes the 4-byte form
// type. With 14, 10 are left after it and EVEN takes 8 + 2, so XTRA is not reached. With 18, ODD1
// takes 13 of 14, and the 1 left over admits XTRA; with 17 nothing is left. The 20-byte chunk
// takes 28 where 10 are left, and a count below zero ends the walk as well.
std::vector<ExtentCase> extentCases() {
  const Bytes two = {0x01, 0x02};
  // A complete chunk with a fitting size but a zero id: the walk must stop at it, not step over it
  // to the XTRA chunk behind.
  const Bytes zeroIdChunk = cat({Bytes(4, 0), bigEndian32(2), two});
  return {
      {"FormTypeOnly", withChunks().chunk("XTRA", two).build("FORM", "ORVO", 4), {}},
      {"EvenChunkUsesUpCount",
       withChunks().chunk("EVEN", two).chunk("XTRA", two).build("FORM", "ORVO", 14),
       {"EVEN"}},
      // 18 counts the pad byte, the walk only 13 of it: what follows the
      // container is taken for one more chunk.
      {"PadByteNotCounted",
       withChunks().chunk("ODD1", pattern(5)).chunk("XTRA", two).build("FORM", "ORVO", 18),
       {"ODD1", "XTRA"}},
      {"OddChunkWithoutPadUsesUpCount",
       withChunks().chunk("ODD1", pattern(5)).chunk("XTRA", two).build("FORM", "ORVO", 17),
       {"ODD1"}},
      {"ChunkLargerThanRestOfContainer",
       withChunks().chunk("BIG ", pattern(20)).chunk("XTRA", two).build("FORM", "ORVO", 14),
       {"BIG "}},
      {"FileEndsBetweenChunks",
       withChunks().chunk("EVEN", two).build("FORM", "ORVO", 100),
       {"EVEN"}},
      {"FileEndsInsideChunkHeader",
       withChunks().chunk("EVEN", two).raw(cat({text("XTRA"), {0x00}})).build("FORM", "ORVO", 100),
       {"EVEN"}},
      {"ZeroIdEndsWalk",
       withChunks().chunk("EVEN", two).raw(zeroIdChunk).chunk("XTRA", two).build(),
       {"EVEN"}},
      {"PadByteMissingAtEndOfFile",
       withChunks().chunkDeclaring("ODD1", 5, pattern(5)).build("FORM", "ORVO", 18),
       {"ODD1"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Counts, IffReaderExtent, ::testing::ValuesIn(extentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A handler's answer of 0 or less ends the walk with that very value, before
// the pad byte of its chunk; a positive answer only lets the walk go on.
struct AnswerCase {
  const char* name;
  int answer;
  // Equal to `answer` unless that is positive; then the walk runs to its own end and gives 1.
  int result;
  std::vector<std::string> ids;
  long endPosition;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class IffReaderHandlerAnswer : public ResioParamTest<AnswerCase> {};

TEST_P(IffReaderHandlerAnswer, DecidesWhetherWalkGoesOn) {
  const AnswerCase& c = GetParam();
  const Bytes file = withChunks().chunk("ODD1", pattern(5)).chunk("XTRA", {1, 2}).build();
  // Reading leaves the stream just behind the data, so the end position shows whether the pad byte
  // was passed.
  const Walk walk = walkFile(file, Consume::read, c.answer);
  EXPECT_EQ(walk.result, c.result);
  EXPECT_EQ(walk.ids(), c.ids);
  EXPECT_EQ(walk.endPosition, c.endPosition);
  EXPECT_TRUE(diagnostics().empty());
}

// The data of ODD1 runs from 20 to 25, so an end at 25 means the pad byte was left alone. Answer 7
// lets the walk pass it: the header of XTRA is at 26, its data runs from 34 to 36, and the result
// is 1, not 7.
INSTANTIATE_TEST_SUITE_P(Answers, IffReaderHandlerAnswer,
                         ::testing::Values(AnswerCase{"Zero", 0, 0, {"ODD1"}, 25},
                                           AnswerCase{"MinusTwo", -2, -2, {"ODD1"}, 25},
                                           AnswerCase{"Positive", 7, 1, {"ODD1", "XTRA"}, 36}),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks that fail with 0 before any chunk is handed over, with the
// diagnostics each one leaves (most leave none).
struct RefusalCase {
  const char* name;
  Bytes file;
  std::vector<Diagnostic> diagnostics;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class IffReaderRefusal : public ResioParamTest<RefusalCase> {};

TEST_P(IffReaderRefusal, FailsWithoutHandlingAChunk) {
  const Walk walk = walkFile(GetParam().file);
  EXPECT_EQ(walk.result, 0);
  EXPECT_TRUE(walk.visits.empty());
  EXPECT_EQ(diagnostics(), GetParam().diagnostics);
}

std::vector<RefusalCase> refusalCases() {
  // `one` is built again for many rows, each with another container id, form type or size, so its
  // single chunk stays well formed while the container varies.
  const auto one = withChunks().chunk("EVEN", {1, 2});
  const auto notIff = std::vector<Diagnostic>{fromTviff(varnock::RESIO_ERR_NOT_IFF)};
  // In this table files that end too early, zero ids and sizes from 2^31 up fail silently. A
  // complete id other than FORM or LIST, or a form type other than ORVO, is reported, and letter
  // case counts. Strings with a zero byte are given their length of 4, or they would be cut at the
  // zero.
  return {
      {"EmptyFile", {}, {}},
      {"PartialContainerHeader", cat({text("FORM"), {0, 0, 0}}), {}},
      {"ZeroContainerId", cat({Bytes(4, 0), bigEndian32(4), text("ORVO")}), {}},
      {"FormTypeMissing", cat({text("FORM"), bigEndian32(4)}), {}},
      {"FormTypePartial", cat({text("FORM"), bigEndian32(4), text("OR")}), {}},
      {"ZeroFormType", cat({text("FORM"), bigEndian32(4), Bytes(4, 0)}), {}},
      // Sizes of 2^31 and more would count backwards; they are refused.
      {"ContainerSize2Pow31", one.build("FORM", "ORVO", 0x80000000u), {}},
      {"ContainerSizeAllOnes", one.build("LIST", "ORVO", 0xFFFFFFFFu), {}},
      {"ChunkSize2Pow31", withChunks().chunkDeclaring("HUGE", 0x80000000u, {1, 2}).build(), {}},
      {"ChunkSizeAllOnes", withChunks().chunkDeclaring("HUGE", 0xFFFFFFFFu, {1, 2}).build(), {}},
      {"CatIsNotAContainer", one.build("CAT ", "ORVO"), notIff},
      {"LowerCaseForm", one.build("form", "ORVO"), notIff},
      {"RiffIsNotIff", one.build("RIFF", "ORVO"), notIff},
      {"OtherFormType", one.build("FORM", "ILBM"), {wrongFormType("FORM", "ILBM")}},
      {"LowerCaseFormTypeInList", one.build("LIST", "orvo"), {wrongFormType("LIST", "orvo")}},
      {"FormTypeTextStopsAtZero",
       one.build("FORM", std::string("OR\0O", 4)),
       {wrongFormType("FORM", "OR")}},
      {"FormTypeStartingWithZero",
       one.build("FORM", std::string("\0RVO", 4)),
       {wrongFormType("FORM", "")}},
  };
}

INSTANTIATE_TEST_SUITE_P(BadFiles, IffReaderRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class IffReader : public ResioTest {};

TEST_F(IffReader, ChunkPositionThatCannotBeToldIsReported) {
  // The container header and form type can be read without knowing a position, so the failure
  // comes at the first chunk, before the handler is called.
  Stream stream = untellableStreamHolding(withChunks().chunk("EVEN", {1, 2}).build());
  const Walk walk = walkStream(stream.get());
  EXPECT_EQ(walk.result, 0);
  EXPECT_TRUE(walk.visits.empty());
  EXPECT_EQ(diagnostics(), std::vector<Diagnostic>{fromTviff(varnock::RESIO_ERR_CHUNK_START)});
}

TEST_F(IffReader, LargestChunkSizeIsHandedOverWithItsEndPast2GiB) {
  // The file holds just 2 of the declared bytes, so the handler touches no data and ends the walk
  // with its answer of 0.
  const Walk walk = walkFile(withChunks().chunkDeclaring("HUGE", 0x7FFFFFFFu, {1, 2}).build(),
                             Consume::nothing, 0);
  EXPECT_EQ(walk.result, 0);
  // 20 + 2147483647 is 2147483667, more than a signed 32-bit integer holds, so the end has to be
  // computed in 64 bits.
  EXPECT_EQ(walk.visits,
            (std::vector<Visit>{{"HUGE", 0x7FFFFFFF, 20, std::int64_t{20} + 0x7FFFFFFF, 20}}));
}

TEST_F(IffReader, ChunkHeaderGivesIdWordAndHostOrderSize) {
  struct Case {
    const char* name;
    Bytes bytes;
    // The four id bytes as a big-endian number, so OHDR gives 0x4F484452; 0 means that no header
    // was read.
    std::uint32_t word;
    std::int32_t size;  // looked at only when there is a header
  };
  // The size bytes 00 00 01 2C give 300. 0xFFFFFFFE comes out as -2 together with a valid id word:
  // readChunkHeader hands such a size on, and refusing it is left to the walk.
  const std::vector<Case> cases = {
      {"BigEndianSize", cat({text("OHDR"), {0x00, 0x00, 0x01, 0x2C}}), 0x4F484452u, 300},
      {"SizeOf2Pow31OrMoreIsNegative", cat({text("LIST"), bigEndian32(0xFFFFFFFEu)}), 0x4C495354u,
       -2},
      {"SevenBytes", cat({text("OHDR"), {0x00, 0x00, 0x01}}), 0, 0},
      {"ZeroId", cat({Bytes(4, 0), bigEndian32(6)}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream = streamHolding(c.bytes);
    ChunkHeader header;
    EXPECT_EQ(varnock::readChunkHeader(header, stream.get()), c.word);
    if (c.word != 0) {
      EXPECT_EQ(idOf(header), std::string(c.bytes.begin(), c.bytes.begin() + 4));
      EXPECT_EQ(header.size, c.size);
    }
  }
}

TEST_F(IffReader, FormTypeLowersContainerSizeOnlyWhenRead) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t word;
    std::int32_t sizeAfter;
  };
  const std::vector<Case> cases = {
      {"Read", text("ORVO"), 0x4F52564Fu, 8},
      {"Partial", text("ORV"), 0, 12},
      {"AllZero", Bytes(4, 0), 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream = streamHolding(c.bytes);
    ChunkHeader container;
    // Set by hand in place of a header read from a file. Reading the form type takes its 4 bytes
    // off, so 12 becomes 8; a partial or all-zero one returns 0 and leaves 12.
    container.size = 12;
    EXPECT_EQ(varnock::readFormType(container, stream.get()), c.word);
    EXPECT_EQ(container.size, c.sizeAfter);
  }
}

// --- writing -------------------------------------------------------------------

// A chunk's size counts its data and pad byte; the stream ends up past both.
// Written after a few other bytes so that the positions are not the file's.
class IffWriterChunk : public ResioParamTest<std::size_t> {};

TEST_P(IffWriterChunk, SizeCountsDataAndPadByte) {
  const std::size_t length = GetParam();
  const Bytes data = pattern(length);
  Stream stream = streamHolding(text("pre"));
  // Writing starts behind "pre", so the chunk header is at 3 and its data at 3 + 8 = 11.
  std::fseek(stream.get(), 0, SEEK_END);
  IffContext chunk{};
  ASSERT_EQ(varnock::beginChunk(chunk, stream.get(), "ODAT"), 1);
  EXPECT_EQ(chunk.chunkStart, 11);
  // endChunk is not told how much was written here, so it has to find the length from the stream
  // itself.
  if (length > 0) std::fwrite(data.data(), 1, length, stream.get());
  ASSERT_EQ(varnock::endChunk(chunk, stream.get()), 1);

  // Length 5 gives size 6, the five bytes and a zero; length 4 gives size 4 and no pad byte.
  const Bytes expected =
      cat({text("pre"), text("ODAT"), bigEndian32(static_cast<std::uint32_t>(length + length % 2)),
           data, Bytes(length % 2, 0)});
  EXPECT_EQ(contentsOf(stream.get()), expected);
  // The size field lies before the data, so endChunk has to return to the end after filling it in;
  // the next chunk would otherwise be written over this one.
  EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(expected.size()));
  EXPECT_TRUE(diagnostics().empty());
}

INSTANTIATE_TEST_SUITE_P(DataLengths, IffWriterChunk, ::testing::Values(0, 1, 4, 5),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

class IffWriter : public ResioTest {};

TEST_F(IffWriter, ContainerCountsFormTypeAndChunksWithTheirPadBytes) {
  Stream stream = streamHolding({});
  // Container and chunk are open at the same time, so each needs a context of its own, and the
  // chunk is ended before the form.
  IffContext form{};
  IffContext chunk{};
  ASSERT_EQ(varnock::beginForm(form, stream.get(), "FORM"), 1);
  // 8 is right behind the container header, where the form type stands, so the form type falls
  // into the container's size.
  EXPECT_EQ(form.chunkStart, 8);
  ASSERT_EQ(varnock::beginChunk(chunk, stream.get(), "ODAT"), 1);
  ASSERT_EQ(varnock::writeElements1(pattern(5).data(), 5, stream.get()), 1);
  ASSERT_EQ(varnock::endChunk(chunk, stream.get()), 1);
  ASSERT_EQ(varnock::endForm(form, stream.get()), 1);

  // The chunk size is 5 + 1 = 6 and the container size 4 + 8 + 6 = 18; with the container's own
  // 8-byte header the file has 26 bytes.
  EXPECT_EQ(contentsOf(stream.get()), cat({text("FORM"),
                                           bigEndian32(18),
                                           text("ORVO"),
                                           text("ODAT"),
                                           bigEndian32(6),
                                           pattern(5),
                                           {0x00}}));
  EXPECT_EQ(std::ftell(stream.get()), 26);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(IffWriter, OddDataStraightInContainerGetsContainerPadByte) {
  Stream stream = streamHolding({});
  IffContext form{};
  ASSERT_EQ(varnock::beginForm(form, stream.get(), "LIST"), 1);
  std::fwrite("abc", 1, 3, stream.get());
  ASSERT_EQ(varnock::endForm(form, stream.get()), 1);
  // The container adds and counts a pad byte itself: 4 + 3 + 1 = 8, which puts the end at 16.
  EXPECT_EQ(contentsOf(stream.get()),
            cat({text("LIST"), bigEndian32(8), text("ORVO"), text("abc"), {0x00}}));
  EXPECT_EQ(std::ftell(stream.get()), 16);
}

TEST_F(IffWriter, WrittenContainerReadsBackChunkForChunk) {
  struct Piece {
    char id[5];
    Bytes data;
  };
  const std::vector<Piece> pieces = {
      {"OHDR", pattern(96)}, {"OVRS", pattern(5)}, {"EMPT", {}}, {"ODLT", pattern(7)}};

  Stream stream = streamHolding({});
  IffContext form{};
  ASSERT_EQ(varnock::beginForm(form, stream.get(), "FORM"), 1);
  for (const Piece& piece : pieces) {
    IffContext chunk{};
    ASSERT_EQ(varnock::beginChunk(chunk, stream.get(), piece.id), 1);
    ASSERT_EQ(varnock::writeElements1(piece.data.data(),
                                      static_cast<std::int32_t>(piece.data.size()), stream.get()),
              1);
    ASSERT_EQ(varnock::endChunk(chunk, stream.get()), 1);
  }
  ASSERT_EQ(varnock::endForm(form, stream.get()), 1);
  // Whatever follows the container must not be taken for part of it.
  const Bytes trailer = cat({text("XTRA"), bigEndian32(2), {1, 2}});
  std::fwrite(trailer.data(), 1, trailer.size(), stream.get());
  // Besides going back to the start, this is the positioning call that C requires between writing
  // to a stream and reading from it.
  std::rewind(stream.get());

  std::vector<std::pair<std::string, Bytes>> read;
  IffContext context{};
  const int result = varnock::walkIff(
      stream.get(),
      [&](std::FILE* s, ChunkHeader& header, IffContext&) {
        Bytes data(static_cast<std::size_t>(header.size));
        // A short read shrinks the data, so it shows up in the comparison below.
        if (!data.empty()) data.resize(std::fread(data.data(), 1, data.size(), s));
        read.emplace_back(idOf(header), data);
        return 1;
      },
      context);

  EXPECT_EQ(result, 1);
  std::vector<std::pair<std::string, Bytes>> expected;
  // The written size counts the pad byte, so the 5 bytes of OVRS come back as 6, the last one
  // zero.
  for (const Piece& piece : pieces)
    expected.emplace_back(piece.id, cat({piece.data, Bytes(piece.data.size() % 2, 0)}));
  EXPECT_EQ(read, expected);
  EXPECT_TRUE(diagnostics().empty());
}

// A write that fails inside a chunk-writing step: the step returns 0, the
// failure is reported once by the chunk routine, and a second time first by
// the typed writer where the step goes through one; the file keeps what was
// written, an unpatched size its placeholder 0.
struct Writing {
  std::FILE* stream;
  // A begin step fills the context that the matching end step needs, so all steps of a case run on
  // one Writing.
  IffContext form{};
  IffContext chunk{};
};

using Step = std::function<int(Writing&)>;

int openForm(Writing& w) { return varnock::beginForm(w.form, w.stream, "FORM"); }
int closeForm(Writing& w) { return varnock::endForm(w.form, w.stream); }
int openChunk(Writing& w) { return varnock::beginChunk(w.chunk, w.stream, "ODAT"); }
int closeChunk(Writing& w) { return varnock::endChunk(w.chunk, w.stream); }
// Captures the bytes by value, as the step runs long after the table of cases was built.
Step writeData(const std::string& bytes) {
  return [bytes](Writing& w) {
    return varnock::writeElements1(bytes.data(), static_cast<std::int32_t>(bytes.size()), w.stream);
  };
}

struct WriteFailureCase {
  const char* name;
  std::vector<Step> before;
  long itemsLeft;  // whole items the writes may still store
  Step failing;
  std::vector<Diagnostic> diagnostics;
  Bytes fileAfter;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class IffWriterFailure : public ResioParamTest<WriteFailureCase> {};

TEST_P(IffWriterFailure, StepFailsAndLeavesFileAsWritten) {
  const WriteFailureCase& c = GetParam();
  Stream stream = streamHolding({});
  Writing writing{stream.get()};
  for (const Step& step : c.before) ASSERT_EQ(step(writing), 1);
  // The limit starts after the preparing steps, so itemsLeft counts just the writes of the failing
  // step.
  varnock::failWritesAfterItems(c.itemsLeft);
  EXPECT_EQ(c.failing(writing), 0);
  // Lifted before the file is looked at, and so that the next case can run its preparing steps.
  varnock::failWritesAfterItems(-1);
  EXPECT_EQ(diagnostics(), c.diagnostics);
  EXPECT_EQ(contentsOf(stream.get()), c.fileAfter);
}

std::vector<WriteFailureCase> writeFailureCases() {
  using varnock::RESIO_ERR_WRITE;
  // The order is compared too: the typed writer reports first, the chunk routine after it. The
  // failures of closeChunk below are reported `once`, as those writes do not go through the typed
  // writer; openForm, openChunk and closeForm give `twice`.
  const std::vector<Diagnostic> twice = {fromTvconv(RESIO_ERR_WRITE), fromTviff(RESIO_ERR_WRITE)};
  const std::vector<Diagnostic> once = {fromTviff(RESIO_ERR_WRITE)};
  const Bytes openedForm = cat({text("FORM"), bigEndian32(0), text("ORVO")});
  const Bytes openedChunk = cat({openedForm, text("ODAT"), bigEndian32(0)});
  // Single bytes count as items here: 5 let through FORM and the first byte of the size.
  // EndChunkSize grants 1, which the pad byte uses up, so the chunk's size stays 0. In EndFormSize
  // the chunk's size of 4 is already filled in and the container's remains 0.
  return {
      {"BeginForm", {}, 0, openForm, twice, {}},
      {"BeginFormPartly", {}, 5, openForm, twice, cat({text("FORM"), {0x00}})},
      {"BeginChunk", {openForm}, 0, openChunk, twice, openedForm},
      {"EndChunkPadByte",
       {openForm, openChunk, writeData("abc")},
       0,
       closeChunk,
       once,
       cat({openedChunk, text("abc")})},
      {"EndChunkSize",
       {openForm, openChunk, writeData("abc")},
       1,
       closeChunk,
       once,
       cat({openedChunk, text("abc"), {0x00}})},
      {"EndFormPadByte",
       {openForm, writeData("abc")},
       0,
       closeForm,
       twice,
       cat({openedForm, text("abc")})},
      {"EndFormSize",
       {openForm, openChunk, writeData("abcd"), closeChunk},
       0,
       closeForm,
       twice,
       cat({openedForm, text("ODAT"), bigEndian32(4), text("abcd")})},
  };
}

INSTANTIATE_TEST_SUITE_P(FailingWrites, IffWriterFailure, ::testing::ValuesIn(writeFailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
