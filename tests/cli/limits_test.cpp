// varnock-cli against the limits a user's shell can set and the inputs a
// pipe can bring: a file-size limit with SIGXFSZ at its default, an
// address-space limit below what a file asks for, a pipe that never ends
// and stop signals while it is read. Each ends in a message or the exit
// status of the signal, never in a silent death, an abort or a hang, and
// leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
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
using namespace std::chrono_literals;

// Table cases show as their names in test output.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The sanitizers reserve far more address space than any limit here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool addressSpaceLimitsWork = false;
#else
constexpr bool addressSpaceLimitsWork = true;
#endif

// Far below what the files of these tests ask for, far above what the
// program needs to start.
constexpr rlim_t tightMemory = rlim_t{64} << 20;

// A 64 x 64 key frame and `frames` frames, each changing a few pixels.
Bytes smallAnimation(int frames) {
  Bytes area = patternArea(64, 64);
  const Bytes key = bmpImage(64, 64, area);
  std::vector<std::uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    Bytes next = area;
    for (int i = 0; i < 5; ++i)
      next[static_cast<std::size_t>(f * 131 + i * 17) % next.size()] ^= 0x3C;
    appendFrameRuns(stream, area, next, 1);
    area = std::move(next);
  }
  return simpleDeltaFile(0, key, Bytes(stream.begin(), stream.end()));
}

// The headers and palette of an 8-bit BMP of `width` x `height`; its rows,
// all zero, are left to a sparse file (see sparseFile).
Bytes bmpHeadDeclaring(std::int32_t width, std::int32_t height) {
  Bytes head = bmpImage(4, 2);
  head.resize(1078);
  storeLittleEndian32(head.data() + 18, static_cast<std::uint32_t>(width));
  storeLittleEndian32(head.data() + 22, static_cast<std::uint32_t>(height));
  return head;
}

std::int64_t areaBytes(std::int32_t width, std::int32_t height) {
  return std::int64_t{(width + 3) / 4 * 4} * height;
}

// `head`, then zeros up to `length` bytes that take no room on disk.
void sparseFile(const std::string& path, const Bytes& head, std::int64_t length) {
  writeFile(path, head);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0);
}

// A complete delta file holding only a zero key frame of `width` x `height`.
void sparseDeltaFile(const std::string& path, std::int32_t width, std::int32_t height) {
  const std::int64_t area = areaBytes(width, height);
  DeltaFileBuilder builder;
  builder.header(0).version().chunkDeclaring("OKEY", static_cast<std::uint32_t>(1078 + area),
                                             bmpHeadDeclaring(width, height));
  const Bytes start =
      builder.build("FORM", "ORVO", static_cast<std::uint32_t>(builder.body().size() + 4 + area));
  sparseFile(path, start, static_cast<std::int64_t>(start.size()) + area);
}

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class Limits : public CliInFolder {
 protected:
  // `options` for a child that runs in the folder.
  ChildOptions inFolder(ChildOptions options = {}) {
    options.workDir = work.path();
    return options;
  }
  Names temporaryFiles() const {
    Names found;
    for (const std::string& name : files())
      if (name.find(".partial-") != std::string::npos) found.push_back(name);
    return found;
  }
};

// ---------------------------------------------------------------------------
// A file-size limit

// What the tests below rely on: a program that does not ignore SIGXFSZ dies of it.
TEST_F(Limits, TheChildRunnerLeavesSigxfszAsAShellDoes) {
  ChildOptions options = inFolder();
  options.stdoutPath = work.file("zeros");
  options.fileBytes = 1000;
  const CommandResult result = runChild({"/usr/bin/head", "-c", "5000", "/dev/zero"}, options);
  EXPECT_EQ(result.signal, SIGXFSZ) << describe(result);
}

#ifdef VARNOCK_QT_PATH
// The dialog writes pictures too: at a file-size limit its write fails and
// it says so in a box. Seen here in what the running program ignores.
TEST_F(Limits, TheDialogIgnoresSigxfszToo) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string saved = platform ? platform : "";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Child dialog({VARNOCK_QT_PATH}, inFolder());
  if (platform)
    setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
  else
    unsetenv("QT_QPA_PLATFORM");
  EXPECT_TRUE(dialog.waitUntilIgnoring(SIGXFSZ));
}
#endif

struct FileSizeCase {
  const char* name;
  std::vector<std::string> args;
  std::string target;  // holds "old" before the run; empty: none
  std::string err;
  Names left;  // beside the inputs
};

class FileSizeLimit : public Limits, public ::testing::WithParamInterface<FileSizeCase> {};

// Each write beyond the limit fails with EFBIG and is reported as it
// happens, the temporary file goes, the target stays as it was.
TEST_P(FileSizeLimit, IsAMessageAndExit1WithNoTemporaryFileLeft) {
  const FileSizeCase& c = GetParam();
  put("walk.dlt", smallAnimation(12));
  put("key.bmp", bmpImage(64, 64, patternArea(64, 64, 3)));
  put("next.bmp", bmpImage(64, 64, patternArea(64, 64, 9)));
  if (c.args[0] == "animate") {
    const CommandResult unlimited =
        cli({"animate", "walk.dlt", "-o", "probe." + c.target.substr(2)});
    if (unlimited.err.find("not available in this build") != std::string::npos)
      GTEST_SKIP() << unlimited.err;
    ASSERT_EQ(unlimited.exitCode, 0) << describe(unlimited);
    fs::remove(work.path() / ("probe." + c.target.substr(2)));
  }
  if (!c.target.empty()) put(c.target, Bytes{'o', 'l', 'd'});
  ChildOptions options;
  options.fileBytes = 600;  // less than any result here
  const CommandResult result = cli(c.args, options);
  EXPECT_EQ(result.signal, 0) << describe(result);
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(temporaryFiles(), Names{});
  if (!c.target.empty()) {
    EXPECT_EQ(readFile(work.file(c.target)), (Bytes{'o', 'l', 'd'}));
  }
  Names expected{"key.bmp", "next.bmp", "walk.dlt"};
  if (!c.target.empty()) expected.push_back(c.target);
  expected.insert(expected.end(), c.left.begin(), c.left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FileSizeLimit,
    ::testing::Values(
        // A picture that fails half-written stays as far as it got, as on a full disk.
        FileSizeCase{"Convert",
                     {"convert", "walk.dlt", "-o", "p", "-q", "--jobs", "4"},
                     "",
                     "varnock-cli: Error writing image: p000.PIC: File too large\n",
                     {"p000.PIC"}},
        FileSizeCase{"Encode",
                     {"encode", "-q", "-o", "out.dlt", "key.bmp", "next.bmp"},
                     "out.dlt",
                     "varnock-cli: cannot write out.dlt: File too large\n",
                     {}},
        FileSizeCase{"AnimateGif",
                     {"animate", "walk.dlt", "-o", "a.gif", "-q"},
                     "a.gif",
                     "varnock-cli: Error writing animation: a.gif: File too large\n"
                     "varnock-cli: no animation written\n",
                     {}},
        FileSizeCase{"AnimateWebp",
                     {"animate", "walk.dlt", "-o", "a.webp", "-q"},
                     "a.webp",
                     "varnock-cli: Error writing animation: a.webp: File too large\n"
                     "varnock-cli: no animation written\n",
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A delta file from a pipe

struct StopCase {
  const char* name;
  std::vector<std::string> args;
  int signal;
  int exitCode;
  std::size_t bytesSent;  // of the file, before the signal; the pipe stays open
  std::string err;
};

class StopWhilePipeIsRead : public Limits, public ::testing::WithParamInterface<StopCase> {};

// The writer never ends the data: without the stop the read would wait
// until the test's deadline kills the child.
TEST_P(StopWhilePipeIsRead, EndsAtOnceWithTheSignalsExitStatus) {
  const StopCase& c = GetParam();
  const Bytes file = smallAnimation(12);
  ChildOptions options = inFolder();
  options.stdinFromTest = true;
  options.timeout = 10s;
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), VARNOCK_CLI_PATH);
  Child child(args, options);
  ASSERT_TRUE(child.writeInput(asText(Bytes(file.begin(), file.begin() + c.bytesSent))));
  ASSERT_TRUE(child.waitUntilCatching(c.signal));
  child.sendSignal(c.signal);
  const CommandResult result = child.wait();
  EXPECT_FALSE(result.timedOut) << describe(result);
  EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(files(), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopWhilePipeIsRead,
    ::testing::Values(StopCase{"ConvertBeforeAnyByte",
                               {"convert", "-", "-o", "p", "-q"},
                               SIGINT,
                               130,
                               0,
                               "varnock-cli: cancelled; 0 pictures written\n"},
                      StopCase{"ConvertAfterTheHeader",
                               {"convert", "-", "-o", "p", "-q"},
                               SIGTERM,
                               143,
                               12,
                               "varnock-cli: cancelled; 0 pictures written\n"},
                      StopCase{"InfoBeforeAnyByte", {"info", "-"}, SIGINT, 130, 0, ""},
                      StopCase{
                          "InfoInsideTheKeyFrame", {"info", "--json", "-"}, SIGHUP, 129, 600, ""},
                      StopCase{"AnimateInsideTheKeyFrame",
                               {"animate", "-", "-o", "a.gif", "-q"},
                               SIGTERM,
                               143,
                               600,
                               "varnock-cli: cancelled after 0 pictures; no animation written\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO named as DELTAFILE that no program ever opens for writing: the
// wait for a writer is a read that the stop ends too.
TEST_F(Limits, AFifoWithoutAWriterStopsAtOnce) {
  ASSERT_EQ(mkfifo(work.file("fifo.dlt").c_str(), 0666), 0);
  ChildOptions options = inFolder();
  options.timeout = 10s;
  Child child({VARNOCK_CLI_PATH, "convert", "fifo.dlt", "-o", "p", "-q"}, options);
  ASSERT_TRUE(child.waitUntilCatching(SIGINT));
  child.sendSignal(SIGINT);
  const CommandResult result = child.wait();
  EXPECT_FALSE(result.timedOut) << describe(result);
  EXPECT_EQ(result.exitCode, 130) << describe(result);
  EXPECT_EQ(result.err, "varnock-cli: cancelled; 0 pictures written\n");
  EXPECT_EQ(files(), Names{"fifo.dlt"});
}

struct PipeCase {
  const char* name;
  Bytes sent;  // then the pipe stays open
  int exitCode;
  std::string err;
};

class PipeHeldOpen : public Limits, public ::testing::WithParamInterface<PipeCase> {};

// The container header tells at once what the pipe can hold: nothing waits
// for the writer to end the data.
TEST_P(PipeHeldOpen, IsDecidedByTheContainerHeader) {
  const PipeCase& c = GetParam();
  ChildOptions options = inFolder();
  options.stdinFromTest = true;
  options.timeout = 10s;
  Child child({VARNOCK_CLI_PATH, "info", "-"}, options);
  ASSERT_TRUE(child.writeInput(asText(c.sent)));
  const CommandResult result = child.wait();
  EXPECT_FALSE(result.timedOut) << describe(result);
  EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
  EXPECT_EQ(result.err, c.err);
}

Bytes yes(std::size_t lines) {
  Bytes bytes;
  for (std::size_t i = 0; i < lines; ++i) bytes.insert(bytes.end(), {'y', '\n'});
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PipeHeldOpen,
    ::testing::Values(
        // As `yes | varnock-cli info -`: the first four bytes are no "FORM".
        PipeCase{"NoDeltaFile", yes(1000), 1, "varnock-cli: Invalid deltafile: standard input\n"},
        PipeCase{"SizeBeyondTheFormat",
                 cat({text("FORM"), bigEndian32(0x80000000u), text("ORVO"), Bytes(100, 0)}), 1,
                 "varnock-cli: Invalid deltafile: standard input\n"},
        PipeCase{"EmptyContainer", cat({text("FORM"), bigEndian32(0)}), 1,
                 "varnock-cli: Invalid deltafile: standard input\n"},
        // What follows the declared end is not waited for.
        PipeCase{"WholeContainer", cat({smallAnimation(12), yes(10)}), 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// As `FORM` with a huge size followed by /dev/zero: the buffer grows with
// what arrives, and the allocation that fails is a message.
TEST_F(Limits, APipeBeyondTheMemoryLimitIsOutOfMemory) {
  if (!addressSpaceLimitsWork) GTEST_SKIP() << "no address-space limit under the sanitizers";
  for (const char* command : {"info", "convert", "animate"}) {
    ChildOptions options = inFolder();
    options.stdinFromTest = true;
    options.memoryBytes = tightMemory;
    std::vector<std::string> args{VARNOCK_CLI_PATH, command, "-"};
    if (std::string(command) != "info") args.insert(args.end(), {"-o", "out.gif", "-q"});
    Child child(args, options);
    std::string data = asText(cat({text("FORM"), bigEndian32(0x7FFFFFF0u), text("ORVO")}));
    data.resize(1 << 20);
    // Until the reader goes away; far beyond the limit, should it not.
    for (int sent = 0; sent < 2000 && child.writeInput(data); ++sent) data.assign(1 << 20, '\0');
    child.closeInput();
    const CommandResult result = child.wait();
    EXPECT_EQ(result.exitCode, 1) << command << ": " << describe(result);
    EXPECT_TRUE(result.err.starts_with("varnock-cli: Out of memory: standard input\n"))
        << command << ": " << result.err;
    EXPECT_EQ(files(), Names{}) << command;
  }
}

// ---------------------------------------------------------------------------
// An address-space limit below what a file asks for

// The inputs of the cases below, each made only for the case that reads it.
void hugeBmp(const TempDir& dir) {
  // 81 MB of pixels: more than the limit on its own.
  sparseFile(dir.file("huge.bmp"), bmpHeadDeclaring(9000, 9000), 1078 + areaBytes(9000, 9000));
}
void bigBmp(const TempDir& dir) {
  // 25 MB: within the limit once, not three times (the key frame, the frame
  // before and the frame read).
  sparseFile(dir.file("big.bmp"), bmpHeadDeclaring(5000, 5000), 1078 + areaBytes(5000, 5000));
}
void hugeDeltaFile(const TempDir& dir) { sparseDeltaFile(dir.file("huge.dlt"), 9000, 9000); }
void noiseDeltaFile(const TempDir& dir) {
  // 36 MB of noise: its PNG, made in memory, is as large again.
  Bytes area(static_cast<std::size_t>(areaBytes(6000, 6000)));
  std::uint32_t noise = 2463534242u;
  for (std::uint8_t& byte : area) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    byte = static_cast<std::uint8_t>(noise);
  }
  writeFile(dir.file("noise.dlt"), simpleDeltaFile(0, bmpImage(6000, 6000, area), {}));
}
void manyChunks(const TempDir& dir) {
  // A chunk for every 8 bytes: info lists each one.
  Bytes chunks = cat({text("FORM"), bigEndian32(0x7FFFFFF0u), text("ORVO")});
  for (int i = 0; i < (3 << 20); ++i) chunks.insert(chunks.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  writeFile(dir.file("chunks.dlt"), chunks);
}

struct MemoryCase {
  const char* name;
  void (*input)(const TempDir&);
  std::vector<std::string> args;
  std::string err;
};

class MemoryLimit : public Limits, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryLimit, IsAMessageAndExit1WithNoTemporaryFileLeft) {
  if (!addressSpaceLimitsWork) GTEST_SKIP() << "no address-space limit under the sanitizers";
  GetParam().input(work);
  const Names inputs = files();
  ChildOptions options;
  options.memoryBytes = tightMemory;
  const CommandResult result = cli(GetParam().args, options);
  if (result.err.find("not available in this build") != std::string::npos)
    GTEST_SKIP() << result.err;
  EXPECT_EQ(result.signal, 0) << describe(result);
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(files(), inputs);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MemoryLimit,
    ::testing::Values(MemoryCase{"EncodeAKeyFrameBeyondTheLimit",
                                 hugeBmp,
                                 {"encode", "-q", "-o", "out.dlt", "huge.bmp"},
                                 "varnock-cli: Out of memory: out.dlt\n"},
                      MemoryCase{"EncodeFramesThatFitOneAtATime",
                                 bigBmp,
                                 {"encode", "-q", "-o", "out.dlt", "big.bmp", "big.bmp", "big.bmp"},
                                 "varnock-cli: Out of memory: out.dlt\n"},
                      MemoryCase{"ConvertAKeyFrameBeyondTheLimit",
                                 hugeDeltaFile,
                                 {"convert", "huge.dlt", "-o", "p", "-q", "--jobs", "8"},
                                 "varnock-cli: Cannot allocate bitmap: huge.dlt\n"},
                      MemoryCase{
                          "ConvertToAPngBeyondTheLimit",
                          noiseDeltaFile,
                          {"convert", "noise.dlt", "-o", "p", "-f", "%03d.png", "--png", "-q"},
                          "varnock-cli: Out of memory: noise.dlt\n"},
                      MemoryCase{"InfoOfMillionsOfChunks",
                                 manyChunks,
                                 {"info", "chunks.dlt"},
                                 "varnock-cli: Out of memory: chunks.dlt\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnock::testing
