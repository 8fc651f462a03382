// End-to-end tests of `varnock-cli convert`. Every delta file is built here in
// code; the built program runs in a directory of its own, and what it leaves
// there is compared byte for byte with what the file describes. Expected
// pictures are worked out here from the runs themselves (element position
// times element width, rows padded to a multiple of 4), never with the
// conversion code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Table cases show as their names in test output.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------------------
// Running the program

struct Limits {
  // Whatever a damaged header claims, no picture grows beyond this: the write
  // fails (varnock-cli ignores SIGXFSZ) instead of filling the disk.
  rlim_t fileBytes = rlim_t{64} << 20;
  // 0: no limit. The damage test sets one so that a header describing a huge
  // frame meets a failed allocation rather than exhausting the machine.
  rlim_t memoryBytes = 0;
  std::chrono::milliseconds timeout = 20s;
};

// Runs varnock-cli with `args` in `workDir`; its stdout goes to a file in
// `logDir`. A run that outlasts the timeout is killed, so that a hang fails
// the test instead of blocking it.
CommandResult runCli(const std::vector<std::string>& args, const fs::path& workDir,
                     const fs::path& logDir, const Limits& limits = {}) {
  std::vector<std::string> argv{VARNOCK_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.workDir = workDir;
  options.stdoutPath = (logDir / "stdout.txt").string();
  options.fileBytes = limits.fileBytes;
  options.memoryBytes = limits.memoryBytes;
  options.timeout = limits.timeout;
  return runChild(argv, options);
}

// ---------------------------------------------------------------------------
// Building files and their expected pictures

std::int32_t strideOf(std::int32_t width) { return (width + 3) / 4 * 4; }

Bytes areaOf(std::int32_t width, std::int32_t height, std::uint8_t seed) {
  Bytes area(static_cast<std::size_t>(strideOf(width) * height));
  for (std::size_t i = 0; i < area.size(); ++i)
    area[i] = static_cast<std::uint8_t>(seed + i * 29 + i / 256);
  return area;
}

// New values for the elements from `index` on; elements.size() is a multiple
// of the element width.
struct Patch {
  std::uint32_t index;
  Bytes elements;
};
using Frame = std::vector<Patch>;

int elementBytesOf(std::int32_t elementWidth) { return 1 << elementWidth; }

Bytes encodeFrames(const std::vector<Frame>& frames, int elementBytes) {
  Bytes stream;
  for (const Frame& frame : frames) {
    for (const Patch& patch : frame)
      stream = cat({stream, run(patch.index, patch.elements, elementBytes)});
    stream = cat({stream, frameEnd()});
  }
  return stream;
}

// The pixel area of the key frame and after each frame.
std::vector<Bytes> areasAfter(Bytes area, const std::vector<Frame>& frames, int elementBytes) {
  std::vector<Bytes> areas{area};
  for (const Frame& frame : frames) {
    for (const Patch& patch : frame)
      std::copy(patch.elements.begin(), patch.elements.end(),
                area.begin() + static_cast<std::ptrdiff_t>(patch.index) * elementBytes);
    areas.push_back(area);
  }
  return areas;
}

// "P" + n as "%03d.PIC" formats it, for the n >= 0 of most tests.
std::string pictureName(int n, const std::string& prefix = "P") {
  std::string digits = std::to_string(n);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return prefix + digits + ".PIC";
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  from = std::min(from, bytes.size());
  count = std::min(count, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Ways of laying a key frame and a stream out in a delta file; the pictures
// must not depend on which one is used.
using Layout = Bytes (*)(std::int32_t elementWidth, const Bytes& key, const Bytes& stream);

Bytes oneDeltaChunk(std::int32_t elementWidth, const Bytes& key, const Bytes& stream) {
  return simpleDeltaFile(elementWidth, key, stream);
}

// Pieces of 3, 5, 1 and 7 bytes, each with its pad byte, then the rest:
// counts, indexes and elements are cut in the middle, and short streams give
// empty chunks.
Bytes oddDeltaChunks(std::int32_t elementWidth, const Bytes& key, const Bytes& stream) {
  DeltaFileBuilder builder;
  builder.header(elementWidth).version().keyFrame(key);
  std::size_t at = 0;
  for (std::size_t piece : {3, 5, 1, 7}) {
    builder.delta(slice(stream, at, piece));
    at += piece;
  }
  return builder.delta(slice(stream, at, stream.size())).build();
}

// Chunks the loader must pass over unread: an odd-sized unknown one, an empty
// one, an id that differs from ODLT only in case, and a nested FORM holding
// delta data of its own. All but the first stand between two halves of the
// stream.
Bytes foreignChunks(std::int32_t elementWidth, const Bytes& key, const Bytes& stream) {
  DeltaFileBuilder nested;
  nested.delta(cat({run(0, Bytes(4, 0xEE), elementBytesOf(elementWidth)), frameEnd()}));
  DeltaFileBuilder builder;
  builder.header(elementWidth)
      .chunk("ANNO", text("odd!x"))
      .version()
      .keyFrame(key)
      .delta(slice(stream, 0, stream.size() / 2))
      .raw(nested.build())
      .chunk("ODLt", cat({frameEnd(), frameEnd()}))
      .chunk("(c) ", {})
      .chunk("XYZW", {1, 2, 3})
      .delta(slice(stream, stream.size() / 2, stream.size()));
  return builder.build();
}

// No OHDR at all: byte elements.
Bytes noHeaderChunk(std::int32_t, const Bytes& key, const Bytes& stream) {
  return DeltaFileBuilder().keyFrame(key).delta(stream).build();
}

Bytes headerAfterKeyFrame(std::int32_t elementWidth, const Bytes& key, const Bytes& stream) {
  return DeltaFileBuilder().version().keyFrame(key).header(elementWidth).delta(stream).build();
}

// A first key frame with delta data of its own, which the second key frame
// replaces.
Bytes secondKeyFrame(std::int32_t elementWidth, const Bytes& key, const Bytes& stream) {
  DeltaFileBuilder builder;
  builder.header(elementWidth)
      .keyFrame(bmpImage(3, 2, areaOf(3, 2, 99)))
      .delta(cat({frameEnd(), frameEnd()}))
      .keyFrame(key)
      .delta(stream);
  return builder.build();
}

// Delta data after the end the container declares is not part of it (for
// streams of even length, so that no uncounted pad byte is in between).
Bytes chunkAfterContainerEnd(std::int32_t elementWidth, const Bytes& key, const Bytes& stream) {
  DeltaFileBuilder after;
  after.delta(cat({frameEnd(), frameEnd()}));
  return cat({simpleDeltaFile(elementWidth, key, stream), after.body()});
}

// Frames for the usual key frames; each names its geometry.
// 5 x 3 pixels, stride 8, 24 one-byte elements.
std::vector<Frame> byteFrames() {
  return {
      {{10, {7, 8, 9}}},
      {},                                           // only the end marker
      {{0, {1}}, {23, {0xEE}}, {0, {2}}},           // last byte of the area; the later run wins
      {{4, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}}},  // bytes 5-7 are row padding
  };
}
// 6 x 4 pixels, stride 8, 16 two-byte elements.
std::vector<Frame> wordFrames() {
  return {
      {{5, {0x34, 0x12}}},
      {{15, {0xAB, 0xCD}}, {0, {1, 2, 3, 4}}},
      {{3, {9, 8, 7, 6, 5, 4}}},  // bytes 6-11: padding of row 1, then row 2
  };
}
// 7 x 2 pixels, stride 8, 4 four-byte elements.
std::vector<Frame> doubleWordFrames() {
  Bytes whole(16);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(0x10 + i);
  return {
      {{2, {1, 2, 3, 4}}},
      {{0, whole}},
      {},
      {{3, {0xDE, 0xAD, 0xBE, 0xEF}}},
  };
}

// Offsets of the container's size field and of every top-level chunk's size
// field, as far as the headers can be followed.
std::vector<std::size_t> sizeFieldOffsets(const Bytes& file) {
  std::vector<std::size_t> offsets;
  if (file.size() >= 8) offsets.push_back(4);
  for (std::size_t at = 12; at + 8 <= file.size();) {
    offsets.push_back(at + 4);
    const std::uint64_t size = std::uint64_t{file[at + 4]} << 24 |
                               std::uint64_t{file[at + 5]} << 16 |
                               std::uint64_t{file[at + 6]} << 8 | file[at + 7];
    at += 8 + size + (size & 1);
  }
  return offsets;
}

std::optional<Bytes> topLevelChunk(const Bytes& file, const std::string& id) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t size = std::size_t{file[at + 4]} << 24 | std::size_t{file[at + 5]} << 16 |
                             std::size_t{file[at + 6]} << 8 | file[at + 7];
    if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 4)) == id)
      return slice(file, at + 8, size);
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// The bytes in hex, to rebuild a damaged file that failed.
std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at byte " << (a - actual.begin());
}

// A path of exactly `length` characters: `dir`, then "./" as often as needed,
// then `leaf` (one more leading `pad` character when the parity needs it).
// Returns the path and the leaf it ends in.
std::pair<std::string, std::string> pathOfLength(const fs::path& dir, std::size_t length,
                                                 std::string leaf, char pad = 'W') {
  const std::string base = dir.string() + "/";
  std::size_t fill = length - base.size() - leaf.size();
  if (fill % 2 != 0) {
    leaf.insert(leaf.begin(), pad);
    --fill;
  }
  std::string path = base;
  for (std::size_t i = 0; i < fill / 2; ++i) path += "./";
  return {path + leaf, leaf};
}

// ---------------------------------------------------------------------------
// The fixture

class CliConvert : public ::testing::Test {
 protected:
  std::string deltaPath() const { return inputs.file("in.dlt"); }
  void writeDelta(const Bytes& file) { writeFile(deltaPath(), file); }

  CommandResult invoke(const std::vector<std::string>& args, const Limits& limits = {}) {
    return runCli(args, work.path(), inputs.path(), limits);
  }
  // convert DELTAFILE -o PREFIX, then `extra`.
  CommandResult convert(const std::vector<std::string>& extra, const std::string& prefix = "P") {
    std::vector<std::string> args{"convert", deltaPath(), "-o", prefix};
    args.insert(args.end(), extra.begin(), extra.end());
    return invoke(args);
  }

  // Every file under the working directory (directories left out), relative, sorted.
  Names files() const {
    Names names;
    for (const auto& entry : fs::recursive_directory_iterator(work.path()))
      if (!entry.is_directory())
        names.push_back(entry.path().lexically_relative(work.path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The working directory holds exactly these pictures, with these bytes.
  void expectPictures(const std::vector<std::pair<std::string, Bytes>>& pictures) const {
    Names expectedNames;
    for (const auto& picture : pictures) expectedNames.push_back(picture.first);
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(files(), expectedNames);
    for (const auto& [name, bytes] : pictures)
      EXPECT_TRUE(sameBytes(readFile((work.path() / name).string()), bytes)) << name;
  }

  // The key frame and the frames of `frames`, named by `names` in that order.
  void expectFrames(const Bytes& key, const Bytes& keyArea, const std::vector<Frame>& frames,
                    int elementBytes, const Names& names) const {
    const std::vector<Bytes> areas = areasAfter(keyArea, frames, elementBytes);
    std::vector<std::pair<std::string, Bytes>> pictures;
    for (std::size_t n = 0; n < names.size() && n < areas.size(); ++n)
      pictures.emplace_back(names[n], expectedPicture(key, areas[n]));
    ASSERT_LE(names.size(), areas.size());
    expectPictures(pictures);
  }

  // The delta file and the captured output live apart from the pictures, so
  // the working directory holds nothing but what the command wrote.
  TempDir inputs;
  TempDir work;
};

// ---------------------------------------------------------------------------
// Byte-exact pictures

struct OutputCase {
  const char* name;
  std::int32_t elementWidth;
  std::int32_t width;
  std::int32_t height;
  std::vector<Frame> frames;
  Layout layout;
};

class CliConvertPictures : public CliConvert, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CliConvertPictures, WritesTheKeyFrameAndEveryFrameByteForByte) {
  const OutputCase& c = GetParam();
  const int elementBytes = elementBytesOf(c.elementWidth);
  const Bytes area = areaOf(c.width, c.height, 3);
  const Bytes key = bmpImage(c.width, c.height, area);
  writeDelta(c.layout(c.elementWidth, key, encodeFrames(c.frames, elementBytes)));

  const CommandResult result = convert({"-q"});

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.err, "");
  Names names;
  for (std::size_t n = 0; n <= c.frames.size(); ++n)
    names.push_back(pictureName(static_cast<int>(n)));
  expectFrames(key, area, c.frames, elementBytes, names);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CliConvertPictures,
    ::testing::Values(
        OutputCase{"ByteElements", 0, 5, 3, byteFrames(), oneDeltaChunk},
        OutputCase{"WordElements", 1, 6, 4, wordFrames(), oneDeltaChunk},
        OutputCase{"DoubleWordElements", 2, 7, 2, doubleWordFrames(), oneDeltaChunk},
        // Stride 324: the run crosses the 3 padding bytes into row 2; the
        // last frame rewrites a whole row in one run.
        OutputCase{"Width321",
                   0,
                   321,
                   2,
                   {{{318, {1, 2, 3, 4, 5, 6, 7, 8}}}, {{647, {0x55}}}, {{0, Bytes(324, 0x66)}}},
                   oneDeltaChunk},
        // Stride 4: elements 1-4 are bytes 2-9, over two row ends.
        OutputCase{"Width1",
                   1,
                   1,
                   5,
                   {{{1, {1, 2, 3, 4, 5, 6, 7, 8}}}, {{9, {0xAA, 0xBB}}}},
                   oneDeltaChunk},
        OutputCase{"ZeroHeight", 0, 5, 0, {{}, {}}, oneDeltaChunk},
        OutputCase{"NoDeltaData", 2, 5, 3, {}, oneDeltaChunk},
        OutputCase{"OddSizedDeltaChunks", 1, 6, 4, wordFrames(), oddDeltaChunks},
        OutputCase{"OddSizedDeltaChunksByteElements", 0, 5, 3, byteFrames(), oddDeltaChunks},
        OutputCase{"EmptyDeltaChunks", 0, 5, 3, {{}}, oddDeltaChunks},
        OutputCase{"ForeignChunks", 2, 7, 2, doubleWordFrames(), foreignChunks},
        OutputCase{"ForeignChunksByteElements", 0, 5, 3, byteFrames(), foreignChunks},
        OutputCase{"NoHeaderChunk", 0, 5, 3, byteFrames(), noHeaderChunk},
        OutputCase{"HeaderAfterKeyFrame", 1, 6, 4, wordFrames(), headerAfterKeyFrame},
        OutputCase{"SecondKeyFrameStartsAnew", 0, 5, 3, byteFrames(), secondKeyFrame},
        OutputCase{"ChunkAfterContainerEnd", 2, 7, 2, doubleWordFrames(), chunkAfterContainerEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// A key frame whose header fields disagree with what is read: every picture
// carries them exactly as the key frame had them.
TEST_F(CliConvert, CopiesTheKeyFrameHeadersAndPaletteUnchanged) {
  const std::int32_t width = 3;  // stride 4
  const std::int32_t height = 2;
  // bfSize and bfOffBits are wrong on purpose, the reserved words are not zero.
  const Bytes fileHeader =
      cat({text("BM"), littleEndian32(0x12345678), {0xCD, 0xAB, 0x01, 0x02}, littleEndian32(2000)});
  // biSize 108, biPlanes 7, biBitCount 8, odd resolutions, biClrUsed 16 and
  // biClrImportant 3: none of these may change what is read or written.
  const Bytes infoHeader = cat({littleEndian32(108),
                                littleEndian32(width),
                                littleEndian32(height),
                                {7, 0, 8, 0},
                                littleEndian32(0),
                                littleEndian32(0),
                                littleEndian32(0xFFFFFFFF),
                                littleEndian32(1),
                                littleEndian32(16),
                                littleEndian32(3)});
  Bytes palette(1024);
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<std::uint8_t>(i * 5 + 1);
  const Bytes area{1, 2, 3, 0xF1, 4, 5, 6, 0xF2};
  const Bytes key = cat({fileHeader, infoHeader, palette, area});
  ASSERT_EQ(key.size(), 1078u + 8u);
  writeDelta(simpleDeltaFile(0, key, cat({run(3, {9, 10}), frameEnd()})));

  const CommandResult result = convert({"-q"});

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  const Bytes header(key.begin(), key.begin() + 1078);
  expectPictures({{"P000.PIC", key}, {"P001.PIC", cat({header, {1, 2, 3, 9, 10, 5, 6, 0xF2}})}});
}

// ---------------------------------------------------------------------------
// Numbers, names and limits

struct NamingCase {
  const char* name;
  std::vector<std::string> args;
  std::string prefix;
  Names names;  // the pictures of the key frame and the frames after it, in order
};

class CliConvertNaming : public CliConvert, public ::testing::WithParamInterface<NamingCase> {};

// Four pictures' worth of data: a key frame and three frames.
const std::vector<Frame>& namingFrames() {
  static const std::vector<Frame> frames{{{0, {1}}}, {{1, {2}}}, {{2, {3}}}};
  return frames;
}

TEST_P(CliConvertNaming, NamesAndNumbersThePictures) {
  const NamingCase& c = GetParam();
  const Bytes area = areaOf(5, 3, 11);
  const Bytes key = bmpImage(5, 3, area);
  writeDelta(simpleDeltaFile(0, key, encodeFrames(namingFrames(), 1)));
  const fs::path prefixDir = fs::path(c.prefix).parent_path();
  if (!prefixDir.empty()) fs::create_directories(work.path() / prefixDir);

  std::vector<std::string> args = c.args;
  args.push_back("-q");
  const CommandResult result = convert(args, c.prefix);

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.err, "");
  expectFrames(key, area, namingFrames(), 1, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, CliConvertNaming,
    ::testing::Values(
        NamingCase{"Defaults", {}, "P", {"P000.PIC", "P001.PIC", "P002.PIC", "P003.PIC"}},
        NamingCase{"FromEqualsTo", {"--from", "7", "--to", "7"}, "P", {"P007.PIC"}},
        NamingCase{"ToBelowFrom", {"--from", "5", "--to", "2"}, "P", {"P005.PIC"}},
        NamingCase{"ToStopsEarly", {"--to", "1"}, "P", {"P000.PIC", "P001.PIC"}},
        NamingCase{
            "DefaultToIsInclusive", {"--from", "999999"}, "P", {"P999999.PIC", "P1000000.PIC"}},
        NamingCase{"NegativeFrom",
                   {"--from", "-2"},
                   "P",
                   {"P-02.PIC", "P-01.PIC", "P000.PIC", "P001.PIC"}},
        NamingCase{"NegativeRange", {"--from=-3", "--to=-2", "-f", "%d"}, "P", {"P-3", "P-2"}},
        NamingCase{"SmallestFrom",
                   {"--from", "-99999999", "--to", "-99999998", "-f", "%d"},
                   "P",
                   {"P-99999999", "P-99999998"}},
        NamingCase{"LargestNumber",
                   {"--from", "999999999", "--to", "999999999", "-f", "%d"},
                   "P",
                   {"P999999999"}},
        NamingCase{"PlusAndZeroFlags",
                   {"-f", "%+05d.bmp", "--from", "-1"},
                   "P",
                   {"P-0001.bmp", "P+0000.bmp", "P+0001.bmp", "P+0002.bmp"}},
        NamingCase{"LeftAligned",
                   {"-f", "%-4d|", "--from", "8"},
                   "P",
                   {"P8   |", "P9   |", "P10  |", "P11  |"}},
        NamingCase{"SpaceFlag", {"-f", "% d", "--from", "-1"}, "P", {"P-1", "P 0", "P 1", "P 2"}},
        NamingCase{
            "AlternateHex", {"-f", "%#x", "--from", "9"}, "P", {"P0x9", "P0xa", "P0xb", "P0xc"}},
        NamingCase{
            "AlternateOctal", {"-f", "%#o", "--from", "6"}, "P", {"P06", "P07", "P010", "P011"}},
        NamingCase{"UpperHexWidth",
                   {"-f", "%04X.PIC", "--from", "254"},
                   "P",
                   {"P00FE.PIC", "P00FF.PIC", "P0100.PIC", "P0101.PIC"}},
        NamingCase{"Precision", {"-f", "%.4i", "--to", "1"}, "P", {"P0000", "P0001"}},
        NamingCase{"ZeroFlagYieldsToPrecision",
                   {"-f", "%08.3d", "--from", "5", "--to", "5"},
                   "P",
                   {"P     005"}},
        NamingCase{
            "PrecisionZeroHidesZero", {"-f", "f%.0d.x", "--to", "1"}, "P", {"Pf.x", "Pf1.x"}},
        NamingCase{"UnsignedOfNegative",
                   {"-f", "%u", "--from", "-1", "--to", "0"},
                   "P",
                   {"P4294967295", "P0"}},
        NamingCase{"HexOfNegative", {"-f", "%x", "--from", "-1", "--to", "-1"}, "P", {"Pffffffff"}},
        NamingCase{
            "PercentSigns", {"-f", "%%%d%%.pic", "--to", "1"}, "P", {"P%0%.pic", "P%1%.pic"}},
        NamingCase{
            "PercentSignsEverywhere", {"-f", "100%%_%02d_%%%%", "--to", "0"}, "P", {"P100%_00_%%"}},
        NamingCase{"TemplateLongerThan17",
                   {"-f", "frame_number_%06d_of_the_walk.bmp", "--to", "0"},
                   "P",
                   {"Pframe_number_000000_of_the_walk.bmp"}},
        NamingCase{
            "LongOptionNames", {"--format=%d.b", "--from=2", "--to=3"}, "P", {"P2.b", "P3.b"}},
        NamingCase{"PrefixWithDirectories",
                   {"--to", "1"},
                   "sub/dir/WALK",
                   {"sub/dir/WALK000.PIC", "sub/dir/WALK001.PIC"}},
        NamingCase{"EmptyPrefix", {"--to", "1"}, "", {"000.PIC", "001.PIC"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliConvert, AbsolutePrefixWritesIntoThatDirectory) {
  const Bytes area = areaOf(5, 3, 11);
  const Bytes key = bmpImage(5, 3, area);
  writeDelta(simpleDeltaFile(0, key, encodeFrames(namingFrames(), 1)));

  const CommandResult result = convert({"-q", "--to", "1"}, work.file("WALK"));

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  expectFrames(key, area, namingFrames(), 1, {"WALK000.PIC", "WALK001.PIC"});
}

TEST_F(CliConvert, ShowsEachPictureNameUnlessQuiet) {
  const Bytes key = bmpImage(5, 3, areaOf(5, 3, 11));
  writeDelta(simpleDeltaFile(0, key, encodeFrames(namingFrames(), 1)));

  const CommandResult loud = convert({});
  ASSERT_EQ(loud.exitCode, 0) << describe(loud);
  for (int n = 0; n < 4; ++n)
    EXPECT_NE(loud.err.find(pictureName(n)), std::string::npos)
        << pictureName(n) << " is not named on stderr:\n"
        << loud.err;

  const CommandResult quiet = convert({"-q"});
  ASSERT_EQ(quiet.exitCode, 0) << describe(quiet);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CliConvert, ReplacesPicturesThatExist) {
  const Bytes area = areaOf(5, 3, 11);
  const Bytes key = bmpImage(5, 3, area);
  writeDelta(simpleDeltaFile(0, key, encodeFrames(namingFrames(), 1)));
  writeFile(work.file("P000.PIC"), Bytes(5000, 0x77));  // longer than a picture
  writeFile(work.file("P001.PIC"), Bytes(3, 0x77));

  const CommandResult result = convert({"-q"});

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  expectFrames(key, area, namingFrames(), 1, {"P000.PIC", "P001.PIC", "P002.PIC", "P003.PIC"});
}

// ---------------------------------------------------------------------------
// The delta data ends inside a frame or breaks the run limits

struct EndedCase {
  const char* name;
  std::int32_t elementWidth;
  std::vector<Frame> complete;  // frames before the break
  Bytes rest;                   // where the stream ends or breaks
  const char* endedAt;          // the picture stderr must name; none for exit 0
  std::vector<std::string> args = {};
  int exitCode = 3;
};

class CliConvertDataEnded : public CliConvert, public ::testing::WithParamInterface<EndedCase> {};

// Key frames of 5 x 3 pixels: 24 bytes, so 24, 12 or 6 elements.
TEST_P(CliConvertDataEnded, WritesEveryCompleteFrameAndNamesWhereItEnded) {
  const EndedCase& c = GetParam();
  const int elementBytes = elementBytesOf(c.elementWidth);
  const Bytes area = areaOf(5, 3, 5);
  const Bytes key = bmpImage(5, 3, area);
  writeDelta(
      simpleDeltaFile(c.elementWidth, key, cat({encodeFrames(c.complete, elementBytes), c.rest})));

  std::vector<std::string> args = c.args;
  args.push_back("-q");
  const CommandResult result = convert(args);

  ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
  if (c.endedAt)
    EXPECT_NE(result.err.find(c.endedAt), std::string::npos) << result.err;
  else
    EXPECT_EQ(result.err, "");
  Names names;
  for (std::size_t n = 0; n <= c.complete.size(); ++n)
    names.push_back(pictureName(static_cast<int>(n)));
  expectFrames(key, area, c.complete, elementBytes, names);
}

const Frame byteFrame{{0, {1}}};
const Frame wordFrame{{1, {0x11, 0x22}}};
const Frame doubleWordFrame{{1, {1, 2, 3, 4}}};

INSTANTIATE_TEST_SUITE_P(
    Streams, CliConvertDataEnded,
    ::testing::Values(
        EndedCase{"MissingEndMarker", 0, {byteFrame}, run(3, {4, 5}), "P002.PIC"},
        EndedCase{"OneStrayByte", 0, {byteFrame}, {7}, "P002.PIC"},
        EndedCase{"ThreeStrayBytes", 0, {byteFrame}, {0, 0, 0}, "P002.PIC"},
        EndedCase{"EndsAfterCount", 0, {byteFrame}, littleEndian32(2), "P002.PIC"},
        EndedCase{"EndsInsideIndex", 0, {byteFrame}, cat({littleEndian32(2), {0, 0}}), "P002.PIC"},
        EndedCase{"EndsInsideElements",
                  0,
                  {byteFrame},
                  cat({littleEndian32(3), littleEndian32(0), {1, 2}}),
                  "P002.PIC"},
        EndedCase{"EndsInsideWordElement",
                  1,
                  {wordFrame},
                  cat({littleEndian32(1), littleEndian32(0), {1}}),
                  "P002.PIC"},
        EndedCase{"EndsInsideDoubleWordElement",
                  2,
                  {doubleWordFrame},
                  cat({littleEndian32(1), littleEndian32(0), {1, 2, 3}}),
                  "P002.PIC"},
        EndedCase{"BrokenFirstFrame", 0, {}, cat({run(24, {1}), frameEnd()}), "P001.PIC"},
        EndedCase{"AfterEmptyFrame", 0, {{}}, littleEndian32(5), "P002.PIC"},
        EndedCase{"NegativeCount",
                  0,
                  {byteFrame},
                  cat({littleEndian32(0xFFFFFFFF), littleEndian32(0), {1}, frameEnd(), frameEnd()}),
                  "P002.PIC"},
        EndedCase{"CountMinusTwo",
                  0,
                  {byteFrame},
                  cat({littleEndian32(0xFFFFFFFE), littleEndian32(0), frameEnd(), frameEnd()}),
                  "P002.PIC"},
        EndedCase{"NegativeIndex",
                  0,
                  {byteFrame},
                  cat({run(0xFFFFFFFF, {9}), frameEnd(), frameEnd()}),
                  "P002.PIC"},
        EndedCase{
            "OneBytePastTheArea", 0, {byteFrame}, cat({run(23, {1, 2}), frameEnd()}), "P002.PIC"},
        EndedCase{"OneWordPastTheArea",
                  1,
                  {wordFrame},
                  cat({run(11, {1, 2, 3, 4}, 2), frameEnd()}),
                  "P002.PIC"},
        EndedCase{"OneDoubleWordPastTheArea",
                  2,
                  {doubleWordFrame},
                  cat({run(6, {1, 2, 3, 4}, 4), frameEnd()}),
                  "P002.PIC"},
        EndedCase{"HugeCount",
                  2,
                  {doubleWordFrame},
                  cat({littleEndian32(0x7FFFFFFF), littleEndian32(0), Bytes(16, 1), frameEnd()}),
                  "P002.PIC"},
        EndedCase{
            "LargestIndex", 0, {byteFrame}, cat({run(0x7FFFFFFF, {1}), frameEnd()}), "P002.PIC"},
        // index * 4 is 0 in 32-bit arithmetic.
        EndedCase{"IndexTimesWidthWraps",
                  2,
                  {doubleWordFrame},
                  cat({run(0x40000000, {1, 2, 3, 4}, 4), frameEnd()}),
                  "P002.PIC"},
        EndedCase{"WordIndexTimesWidthWraps",
                  1,
                  {wordFrame},
                  cat({run(0x7FFFFFFF, {1, 2}, 2), frameEnd()}),
                  "P002.PIC"},
        // The frame's first run is sound; the frame is still not written.
        EndedCase{"SoundRunThenBrokenRun",
                  0,
                  {byteFrame},
                  cat({run(0, {9}), run(30, {1}), frameEnd(), frameEnd()}),
                  "P002.PIC"},
        EndedCase{"BrokenFrameAfterTo", 0, {byteFrame}, run(3, {4, 5}), nullptr, {"--to", "1"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files that cannot be loaded

struct LoadCase {
  const char* name;
  std::optional<Bytes> file;  // none: there is no delta file
  const char* message;
};

class CliConvertLoadFailure : public CliConvert, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CliConvertLoadFailure, FailsWithTheMessageAndWritesNothing) {
  const LoadCase& c = GetParam();
  if (c.file) writeDelta(*c.file);

  const CommandResult result = convert({});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(occurrences(result.err, c.message), 1u) << result.err;
  EXPECT_NE(result.err.find(deltaPath()), std::string::npos) << result.err;
  EXPECT_EQ(files(), Names{});
}

const Bytes goodKey = bmpImage(5, 3, areaOf(5, 3, 1));
const Bytes goodStream = cat({run(0, {1}), frameEnd()});

// The good key frame with `value` at `offset`, in a file that is sound otherwise.
Bytes fileWithKeyField(std::size_t offset, const Bytes& value) {
  Bytes key = goodKey;
  std::copy(value.begin(), value.end(), key.begin() + static_cast<std::ptrdiff_t>(offset));
  return simpleDeltaFile(0, key, goodStream);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliConvertLoadFailure,
    ::testing::Values(
        LoadCase{"NoSuchFile", std::nullopt, "Cannot open deltafile"},
        LoadCase{"EmptyFile", Bytes{}, "Error reading deltafile"},
        LoadCase{"ThreeBytes", text("FOR"), "Error reading deltafile"},
        LoadCase{"ListContainer",
                 DeltaFileBuilder()
                     .header(0)
                     .version()
                     .keyFrame(goodKey)
                     .delta(goodStream)
                     .build("LIST", "ORVO"),
                 "Invalid deltafile"},
        LoadCase{"OtherFormType",
                 DeltaFileBuilder()
                     .header(0)
                     .version()
                     .keyFrame(goodKey)
                     .delta(goodStream)
                     .build("FORM", "ILBM"),
                 "Invalid deltafile"},
        LoadCase{"OnlyTheFormId", text("FORM"), "Invalid deltafile"},
        LoadCase{"NoFormType", cat({text("FORM"), bigEndian32(4)}), "Invalid deltafile"},
        LoadCase{"EmptyContainer", DeltaFileBuilder().build(), "Invalid deltafile"},
        LoadCase{"ContainerSizeOf2To31",
                 DeltaFileBuilder().header(0).version().keyFrame(goodKey).build("FORM", "ORVO",
                                                                                0x80000000u),
                 "Invalid deltafile"},
        LoadCase{"ChunkSizeOf2To31",
                 DeltaFileBuilder()
                     .header(0)
                     .chunkDeclaring("ANNO", 0x80000000u, {})
                     .keyFrame(goodKey)
                     .build(),
                 "Invalid deltafile"},
        LoadCase{"ChunkSizeAllOnes",
                 DeltaFileBuilder()
                     .header(0)
                     .chunkDeclaring("ANNO", 0xFFFFFFFFu, {})
                     .keyFrame(goodKey)
                     .build(),
                 "Invalid deltafile"},
        LoadCase{"HeaderCutShort",
                 DeltaFileBuilder().chunkDeclaring("OHDR", 96, Bytes(50, 0)).build(),
                 "Invalid deltafile"},
        LoadCase{"VersionCutShort",
                 DeltaFileBuilder().header(0).chunkDeclaring("OVRS", 16, Bytes(9, 0)).build(),
                 "Invalid deltafile"},
        LoadCase{"NoKeyFrame", DeltaFileBuilder().header(0).version().build(), "Invalid deltafile"},
        LoadCase{"DeltaBeforeKeyFrame",
                 DeltaFileBuilder().header(0).version().delta(goodStream).keyFrame(goodKey).build(),
                 "Invalid deltafile"},
        LoadCase{"KeyFrameNotABitmap", fileWithKeyField(0, text("XM")), "Invalid deltafile"},
        LoadCase{"KeyFrameOf1Bit", fileWithKeyField(28, {1, 0}),
                 "Currently only 8 bit delta supported"},
        LoadCase{"KeyFrameOf4Bits", fileWithKeyField(28, {4, 0}),
                 "Currently only 8 bit delta supported"},
        LoadCase{"KeyFrameOf24Bits", fileWithKeyField(28, {24, 0}),
                 "Currently only 8 bit delta supported"},
        // The whole 16-bit field counts, not its low byte.
        LoadCase{"KeyFrameBitCount264", fileWithKeyField(28, {8, 1}),
                 "Currently only 8 bit delta supported"},
        LoadCase{"ZeroWidth", fileWithKeyField(18, littleEndian32(0)), "Invalid deltafile"},
        LoadCase{"NegativeWidth", fileWithKeyField(18, littleEndian32(0xFFFFFFFB)),
                 "Invalid deltafile"},
        LoadCase{"NegativeHeight", fileWithKeyField(22, littleEndian32(0xFFFFFFFD)),
                 "Invalid deltafile"},
        // 65536 x 32768 bytes: 2^31, beyond signed 32 bits.
        LoadCase{"PixelAreaTooLarge",
                 fileWithKeyField(18, cat({littleEndian32(65536), littleEndian32(32768)})),
                 "Invalid deltafile"},
        LoadCase{"DeltaChunkPastEndOfFile",
                 DeltaFileBuilder()
                     .header(0)
                     .version()
                     .keyFrame(goodKey)
                     .chunkDeclaring("ODLT", 100, goodStream)
                     .build(),
                 "Deltafile read error"},
        LoadCase{"DeltaChunkOfLargestSize",
                 DeltaFileBuilder()
                     .header(0)
                     .version()
                     .keyFrame(goodKey)
                     .chunkDeclaring("ODLT", 0x7FFFFFF0u, goodStream)
                     .build(),
                 "Deltafile read error"},
        LoadCase{"SecondDeltaChunkPastEndOfFile",
                 DeltaFileBuilder()
                     .header(0)
                     .version()
                     .keyFrame(goodKey)
                     .delta(goodStream)
                     .chunkDeclaring("ODLT", 30, goodStream)
                     .build(),
                 "Deltafile read error"},
        // Cut inside the info header: the bit count is not there to be read.
        LoadCase{"KeyFrameCutInsideHeaders",
                 DeltaFileBuilder()
                     .header(0)
                     .version()
                     .chunkDeclaring("OKEY", 1102, slice(goodKey, 0, 20))
                     .build(),
                 "Error reading deltafile"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key frame cut short inside its rows is still a key frame: one message,
// and the missing rows are zero.
// The zero-filled key frame is still written, but a run that showed an
// error never reports success.
TEST_F(CliConvert, KeyFrameCutShortInsideItsRowsIsReportedOnceZeroFilledAndFails) {
  const Bytes area = areaOf(5, 20, 9);  // 20 rows of 8 bytes
  const Bytes key = bmpImage(5, 20, area);
  const Bytes cut = slice(key, 0, 1078 + 10 * 8);
  writeDelta(DeltaFileBuilder()
                 .header(0)
                 .version()
                 .chunkDeclaring("OKEY", static_cast<std::uint32_t>(key.size()), cut)
                 .build());

  const CommandResult result = convert({"-q"});

  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(occurrences(result.err, "Error reading deltafile"), 1u) << result.err;
  EXPECT_NE(result.err.find("1 picture written before the error"), std::string::npos) << result.err;
  Bytes expectedArea = slice(area, 0, 80);
  expectedArea.resize(160, 0);
  expectPictures({{"P000.PIC", expectedPicture(key, expectedArea)}});
}

struct WidthCase {
  const char* name;
  std::int32_t elementWidth;
  bool withDeltaData;
  int exitCode;
};

class CliConvertElementWidth : public CliConvert,
                               public ::testing::WithParamInterface<WidthCase> {};

TEST_P(CliConvertElementWidth, WritesOnlyTheKeyFrameForAnUnsupportedWidth) {
  const WidthCase& c = GetParam();
  const Bytes key = bmpImage(5, 3, areaOf(5, 3, 4));
  writeDelta(simpleDeltaFile(c.elementWidth, key,
                             c.withDeltaData ? cat({frameEnd(), frameEnd()}) : Bytes{}));

  const CommandResult result = convert({"-q"});

  ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
  EXPECT_EQ(occurrences(result.err, "Unsupported delta element width"), c.exitCode == 1 ? 1u : 0u)
      << result.err;
  expectPictures({{"P000.PIC", key}});
}

INSTANTIATE_TEST_SUITE_P(ElementWidths, CliConvertElementWidth,
                         ::testing::Values(WidthCase{"Three", 3, true, 1},
                                           WidthCase{"MinusOne", -1, true, 1},
                                           // 2 in the wrong byte order
                                           WidthCase{"TwoBigEndian", 0x02000000, true, 1},
                                           WidthCase{"ThreeWithoutDeltaData", 3, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Settings refused before anything is loaded

class CliConvertTemplateRefused : public CliConvert,
                                  public ::testing::WithParamInterface<const char*> {};

TEST_P(CliConvertTemplateRefused, FailsBeforeTheDeltaFileIsOpened) {
  // No delta file: a refused template must end the run before it is opened.
  const CommandResult result = convert({"-f", GetParam()});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("Invalid name template"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("deltafile"), std::string::npos) << result.err;
  EXPECT_EQ(files(), Names{});
}

INSTANTIATE_TEST_SUITE_P(Templates, CliConvertTemplateRefused,
                         ::testing::Values("", "abc.PIC", "%%", "%s", "%d%d", "%d%i", "%", "%d%",
                                           "%5", "%-", "%.", "%5.2", "%ld", "%hd", "%lld", "%zd",
                                           "%*d", "%.*d", "%n", "%c", "%f", "%e", "%p", "%D", "%'d",
                                           "%1$d", "%I64d", "% %d"));

struct LengthCase {
  const char* name;
  std::size_t deltaPathChars;  // 0: the usual short path
  std::size_t prefixChars;     // 0: "P"
  std::string nameTemplate;
  std::vector<std::string> args;
  int exitCode;
  const char* message;  // none when the run succeeds
  Names written;        // the pictures written, each without the prefix
};

class CliConvertNameLength : public CliConvert, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CliConvertNameLength, RefusesNamesLongerThan259Characters) {
  const LengthCase& c = GetParam();
  const Bytes area = areaOf(5, 3, 2);
  const Bytes key = bmpImage(5, 3, area);
  const Bytes file = simpleDeltaFile(0, key, encodeFrames({{}, {}}, 1));
  std::string delta = deltaPath();
  if (c.deltaPathChars != 0) {
    const auto [path, leaf] = pathOfLength(inputs.path(), c.deltaPathChars, "in.dlt", 'x');
    ASSERT_EQ(path.size(), c.deltaPathChars);
    writeFile(inputs.file(leaf), file);
    delta = path;
  } else {
    writeDelta(file);
  }
  std::string prefix = "P";
  std::string leaf = "P";
  if (c.prefixChars != 0) {
    std::tie(prefix, leaf) = pathOfLength(work.path(), c.prefixChars, "W");
    ASSERT_EQ(prefix.size(), c.prefixChars);
  }

  std::vector<std::string> args{"convert", delta, "-o", prefix, "-q", "-f", c.nameTemplate};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const CommandResult result = invoke(args);

  ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
  if (c.message)
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  else
    EXPECT_EQ(result.err, "");
  // Every frame of this file looks like the key frame.
  std::vector<std::pair<std::string, Bytes>> pictures;
  for (const std::string& name : c.written)
    pictures.emplace_back(leaf + name, expectedPicture(key, area));
  expectPictures(pictures);
}

const std::string longTemplate = "%d" + std::string(258, 'x');

INSTANTIATE_TEST_SUITE_P(
    Names, CliConvertNameLength,
    ::testing::Values(
        // 252 + "000.PIC": 259 characters.
        LengthCase{"PictureNameOf259", 0, 252, "%03d.PIC", {"--to", "0"}, 0, nullptr, {"000.PIC"}},
        LengthCase{"PictureNameOf260", 0, 253, "%03d.PIC", {}, 1, "Output file name too long", {}},
        LengthCase{"PrefixOf259", 0, 259, "%03d.PIC", {}, 1, "Output file name too long", {}},
        LengthCase{"PrefixOf260", 0, 260, "%03d.PIC", {}, 1, "Picture name too long", {}},
        // "...9" fits, "...10" does not: the key frame is written, then the run fails.
        LengthCase{"SecondPictureNameTooLong",
                   0,
                   258,
                   "%d",
                   {"--from", "9"},
                   1,
                   "Output file name too long",
                   {"9"}},
        LengthCase{"TemplateOf260", 0, 0, longTemplate, {}, 1, "Name template too long", {}},
        LengthCase{"DeltaPathOf259", 259, 0, "%03d.PIC", {"--to", "0"}, 0, nullptr, {"000.PIC"}},
        LengthCase{"DeltaPathOf260", 260, 0, "%03d.PIC", {}, 1, "Deltafile name too long", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pictures that cannot be written

class CliConvertWriteFailure : public CliConvert {
 protected:
  void SetUp() override {
    area = areaOf(5, 3, 11);
    key = bmpImage(5, 3, area);
    writeDelta(simpleDeltaFile(0, key, encodeFrames(namingFrames(), 1)));
  }
  Bytes area;
  Bytes key;
};

TEST_F(CliConvertWriteFailure, KeyFramePictureCannotBeOpened) {
  fs::create_directory(work.path() / "P000.PIC");

  const CommandResult result = convert({"-q"});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("Error opening output file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("P000.PIC"), std::string::npos) << result.err;
  EXPECT_EQ(files(), Names{});
}

// One writer, so that no picture after the failed one is already being written.
TEST_F(CliConvertWriteFailure, LaterPictureCannotBeOpened) {
  fs::create_directory(work.path() / "P002.PIC");

  const CommandResult result = convert({"-q", "--jobs", "1"});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("Error opening output file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("P002.PIC"), std::string::npos) << result.err;
  expectFrames(key, area, namingFrames(), 1, {"P000.PIC", "P001.PIC"});
}

TEST_F(CliConvertWriteFailure, PrefixDirectoryMissing) {
  const CommandResult result = convert({"-q"}, "missing/P");

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("Error opening output file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("missing/P000.PIC"), std::string::npos) << result.err;
  EXPECT_EQ(files(), Names{});
}

// "%.0d" formats 0 as nothing, so the picture's name is the full device:
// a device is never written as a picture.
TEST_F(CliConvertWriteFailure, DeviceFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";

  const CommandResult result = convert({"-q", "-f", "%.0d"}, "/dev/full");

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err, "varnock-cli: Error opening output file: /dev/full: not a regular file\n");
  EXPECT_EQ(files(), Names{});
}

// A full disk shows when a picture's buffer is flushed; a file size limit
// fails the same write, with its own cause.
TEST_F(CliConvertWriteFailure, TheSystemsReasonFollowsTheMessage) {
  Limits small;
  small.fileBytes = 1000;  // less than one picture
  const CommandResult result = invoke({"convert", deltaPath(), "-o", "P", "-q"}, small);

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err, "varnock-cli: Error writing image: P000.PIC: File too large\n");
}

// ---------------------------------------------------------------------------
// Usage errors

struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // "$DELTA" stands for a valid delta file
};

class CliConvertUsage : public CliConvert, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliConvertUsage, ExitsWith2AndWritesNothing) {
  writeDelta(simpleDeltaFile(0, goodKey, goodStream));
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args)
    if (arg == "$DELTA") arg = deltaPath();

  const CommandResult result = invoke(args);

  ASSERT_EQ(result.exitCode, 2) << describe(result);
  EXPECT_NE(result.err, "");
  EXPECT_EQ(files(), Names{});
}

std::vector<std::string> convertWith(std::vector<std::string> extra) {
  std::vector<std::string> args{"convert", "$DELTA", "-o", "P"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliConvertUsage,
    ::testing::Values(UsageCase{"NoArguments", {}}, UsageCase{"NoCommand", {"$DELTA", "-o", "P"}},
                      UsageCase{"UnknownCommand", {"deconvert", "$DELTA", "-o", "P"}},
                      UsageCase{"ConvertAlone", {"convert"}},
                      UsageCase{"NoPrefix", {"convert", "$DELTA"}},
                      UsageCase{"NoDeltaFile", {"convert", "-o", "P"}},
                      UsageCase{"PrefixWithoutValue", {"convert", "$DELTA", "-o"}},
                      UsageCase{"TwoDeltaFiles", {"convert", "$DELTA", "$DELTA", "-o", "P"}},
                      UsageCase{"UnknownLongOption", convertWith({"--bogus"})},
                      UsageCase{"UnknownShortOption", convertWith({"-z"})},
                      UsageCase{"FormatWithoutValue", convertWith({"-f"})},
                      UsageCase{"FromWithoutValue", convertWith({"--from"})},
                      UsageCase{"FromNotANumber", convertWith({"--from", "abc"})},
                      UsageCase{"FromWithTrailingText", convertWith({"--from", "12abc"})},
                      UsageCase{"FromFraction", convertWith({"--from", "1.5"})},
                      UsageCase{"FromEmpty", convertWith({"--from", ""})},
                      UsageCase{"ToNotANumber", convertWith({"--to", "ten"})},
                      UsageCase{"FromBelowRange", convertWith({"--from", "-100000000"})},
                      UsageCase{"FromAboveRange", convertWith({"--from", "1000000000"})},
                      UsageCase{"ToBelowRange", convertWith({"--to", "-100000000"})},
                      UsageCase{"ToAboveRange", convertWith({"--to", "1000000000"})},
                      UsageCase{"ToBeyond64Bits", convertWith({"--to", "99999999999999999999"})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The bundled sample

TEST_F(CliConvert, ConvertsTheBundledSampleInto24Pictures) {
  const Bytes sample = readFile(VARNOCK_SAMPLE_PATH);
  ASSERT_FALSE(sample.empty());
  const std::optional<Bytes> okey = topLevelChunk(sample, "OKEY");
  ASSERT_TRUE(okey.has_value());

  const CommandResult result = invoke({"convert", VARNOCK_SAMPLE_PATH, "-o", "WALK", "-q"});

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.err, "");
  Names expected;
  for (int n = 0; n < 24; ++n) expected.push_back(pictureName(n, "WALK"));
  ASSERT_EQ(files(), expected);
  // 81 x 61 pixels: rows of 84 bytes.
  const std::size_t pictureBytes = 1078 + 84 * 61;
  const Bytes first = readFile(work.file("WALK000.PIC"));
  EXPECT_TRUE(sameBytes(first, slice(*okey, 0, pictureBytes)));
  Bytes previous = first;
  for (int n = 1; n < 24; ++n) {
    const Bytes picture = readFile(work.file(pictureName(n, "WALK")));
    ASSERT_EQ(picture.size(), pictureBytes) << n;
    EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + 1078, first.begin())) << n;
    EXPECT_NE(picture, previous) << "picture " << n << " is the one before it again";
    previous = picture;
  }
}

// ---------------------------------------------------------------------------
// Damaged files

// Named kinds of damage, each at a given place; the named cases below use
// them one at a time, the seeded loop at random places.
void flipByte(Bytes& file, std::size_t at, std::uint8_t mask) {
  if (at < file.size()) file[at] ^= mask;
}
void setByte(Bytes& file, std::size_t at, std::uint8_t value) {
  if (at < file.size()) file[at] = value;
}
void cutAt(Bytes& file, std::size_t length) { file.resize(std::min(length, file.size())); }
// A chunk's (or the container's) big-endian size field set to `value`.
void setSizeField(Bytes& file, std::size_t at, std::uint32_t value) {
  const Bytes bytes = bigEndian32(value);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}
void insertGarbage(Bytes& file, std::size_t at, const Bytes& garbage) {
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(std::min(at, file.size())),
              garbage.begin(), garbage.end());
}
void eraseBytes(Bytes& file, std::size_t at, std::size_t count) {
  at = std::min(at, file.size());
  count = std::min(count, file.size() - at);
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),
             file.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// One random change by one of the named kinds.
void damage(Bytes& file, std::mt19937& random) {
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  switch (random() % 6) {
    case 0:
      flipByte(file, below(file.size()), static_cast<std::uint8_t>(1 + random() % 255));
      break;
    case 1: {
      static const std::uint8_t values[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF};
      setByte(file, below(file.size()), values[random() % std::size(values)]);
      break;
    }
    case 2:
      cutAt(file, below(file.size()));
      break;
    case 3: {
      const std::vector<std::size_t> offsets = sizeFieldOffsets(file);
      if (offsets.empty()) break;
      const std::size_t at = offsets[below(offsets.size())];
      const std::uint32_t old = std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 |
                                std::uint32_t{file[at + 2]} << 8 | file[at + 3];
      const std::uint32_t values[] = {0,
                                      1,
                                      3,
                                      0x7FFFFFFF,
                                      0x80000000,
                                      0xFFFFFFFF,
                                      old - 1,
                                      old + 1,
                                      old * 2,
                                      old / 2,
                                      std::uint32_t(random())};
      setSizeField(file, at, values[random() % std::size(values)]);
      break;
    }
    case 4: {
      Bytes garbage(1 + below(16));
      for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
      insertGarbage(file, below(file.size() + 1), garbage);
      break;
    }
    default:
      eraseBytes(file, below(file.size()), 1 + below(16));
      break;
  }
}

// One kind of damage at one telling place, and what it must give.
struct DamageCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  int exitCode;
  std::size_t pictures;  // written, from P000.PIC on
  const char* message;   // on stderr, or "" for none
};

class CliDamage : public CliConvert, public ::testing::WithParamInterface<DamageCase> {};

// The file: FORM(12) OHDR(8+96) OVRS(8+16) OKEY(8+1078+8*3) ODLT(8+stream)
// with three frames of one run of one byte each (13 bytes a frame).
constexpr std::size_t okeyAt = 12 + 104 + 24;
constexpr std::size_t odltAt = okeyAt + 8 + 1078 + 24;

// Keeps the first `length` bytes of the stream, with the sizes in the
// headers made to agree, so that only the stream is cut.
void shortenStream(Bytes& file, std::uint32_t length) {
  cutAt(file, odltAt + 8 + length);
  setSizeField(file, odltAt + 4, length);
  if (length % 2) file.push_back(0);
  setSizeField(file, 4, static_cast<std::uint32_t>(file.size() - 8));
}

TEST_P(CliDamage, GivesItsOutcomeAndNoOtherNames) {
  const DamageCase& c = GetParam();
  const std::vector<Frame> frames{{{0, {0xA1}}}, {{1, {0xA2}}}, {{2, {0xA3}}}};
  Bytes file = simpleDeltaFile(0, bmpImage(5, 3, areaOf(5, 3, 1)), encodeFrames(frames, 1));
  ASSERT_EQ(file.size() % 2, 0u);
  c.damage(file);
  writeDelta(file);
  const CommandResult result = convert({"-q"});
  EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
  EXPECT_FALSE(result.timedOut);
  Names expected;
  for (std::size_t n = 0; n < c.pictures; ++n) expected.push_back(pictureName(static_cast<int>(n)));
  EXPECT_EQ(files(), expected);
  if (*c.message) {
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CliDamage,
    ::testing::Values(
        DamageCase{"NotAnIffFile", [](Bytes& f) { setByte(f, 0, 'X'); }, 1, 0, "Invalid deltafile"},
        DamageCase{"WrongFormType", [](Bytes& f) { flipByte(f, 8, 0x20); }, 1, 0,
                   "Invalid deltafile"},
        DamageCase{"CutInsideTheHeaderChunk", [](Bytes& f) { cutAt(f, 60); }, 1, 0,
                   "Invalid deltafile"},
        DamageCase{"KeyFrameIsNoBitmap", [](Bytes& f) { setByte(f, okeyAt + 8, 'X'); }, 1, 0,
                   "Invalid deltafile"},
        DamageCase{"KeyFrameOfSixteenBits", [](Bytes& f) { setByte(f, okeyAt + 8 + 28, 16); }, 1, 0,
                   "Currently only 8 bit delta supported"},
        DamageCase{"KeyFrameCutInsideItsRows", [](Bytes& f) { cutAt(f, odltAt - 10); }, 1, 1,
                   "Error reading deltafile"},
        DamageCase{"DeltaChunkBeyondTheFile",
                   [](Bytes& f) { setSizeField(f, odltAt + 4, 0x7FFFFFF0); }, 1, 0,
                   "Deltafile read error"},
        DamageCase{"StreamCutInsideTheSecondFrame", [](Bytes& f) { shortenStream(f, 13 + 6); }, 3,
                   2, "ends inside the frame for P002.PIC"},
        DamageCase{"RunIndexBeyondThePixels",
                   [](Bytes& f) { setByte(f, odltAt + 8 + 13 + 7, 0x7F); }, 3, 2,
                   "ends inside the frame for P002.PIC"},
        DamageCase{"RunCountNegative", [](Bytes& f) { setByte(f, odltAt + 8 + 3, 0x80); }, 3, 1,
                   "ends inside the frame for P001.PIC"},
        DamageCase{"GarbageAfterTheContainer",
                   [](Bytes& f) { insertGarbage(f, f.size(), Bytes(7, 0xEE)); }, 0, 4, ""},
        DamageCase{"BytesErasedFromTheStream",
                   [](Bytes& f) {
                     eraseBytes(f, odltAt + 8 + 13, 5);
                     shortenStream(f, 39 - 5);
                   },
                   3, 2, "ends inside the frame for P002.PIC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliConvert, DamagedFilesNeverCrashHangOrWriteOtherNames) {
  const std::vector<Bytes> originals{
      simpleDeltaFile(0, bmpImage(5, 3, areaOf(5, 3, 1)), encodeFrames(byteFrames(), 1)),
      oddDeltaChunks(1, bmpImage(6, 4, areaOf(6, 4, 2)), encodeFrames(wordFrames(), 2)),
      foreignChunks(2, bmpImage(7, 2, areaOf(7, 2, 3)), encodeFrames(doubleWordFrames(), 4)),
  };
  Limits limits;
  limits.timeout = 10s;
#if !defined(__SANITIZE_ADDRESS__)
  limits.memoryBytes = rlim_t{1} << 30;  // the sanitizers reserve far more address space
#endif
  std::mt19937 random(20240917u);
  int failures = 0;

  for (int round = 0; round < 100 && failures < 5; ++round) {
    for (std::size_t which = 0; which < originals.size(); ++which) {
      Bytes file = originals[which];
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < changes; ++i) damage(file, random);
      const int from = static_cast<int>(random() % 7) - 3;
      writeDelta(file);
      TempDir fresh;

      const CommandResult result =
          runCli({"convert", deltaPath(), "-o", "P", "-q", "--from", std::to_string(from)},
                 fresh.path(), inputs.path(), limits);

      Names names;
      for (const auto& entry : fs::recursive_directory_iterator(fresh.path()))
        names.push_back(entry.path().lexically_relative(fresh.path()).string());
      std::sort(names.begin(), names.end());
      // Pictures come in order: whatever was written is the first k names.
      Names expected;
      for (std::size_t n = 0; n < names.size(); ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "P%03d.PIC", from + static_cast<int>(n));
        expected.emplace_back(name);
      }
      std::sort(expected.begin(), expected.end());

      bool ok = !result.timedOut && result.signal == 0 &&
                (result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 3) &&
                names == expected;
      if (ok && result.exitCode != 1) {
        // A run that got going wrote the key frame; all its pictures share
        // the key frame's size, headers and palette.
        const Bytes reference =
            names.empty() ? Bytes{} : readFile((fresh.path() / names[0]).string());
        ok = !names.empty() && reference.size() >= 1078;
        for (const std::string& name : names) {
          const Bytes picture = readFile((fresh.path() / name).string());
          ok = ok && picture.size() == reference.size() &&
               std::equal(reference.begin(), reference.begin() + 1078, picture.begin());
        }
      }
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "round " << round << ", file " << which << ", --from " << from << ": "
                      << describe(result) << "\nfiles: " << ::testing::PrintToString(names)
                      << "\ndamaged file: " << hex(file);
      }
    }
  }
}

}  // namespace
}  // namespace varnock::testing
