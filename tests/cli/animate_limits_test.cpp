// What an animation may cost: the file's size limit, and memory that runs
// out at any point of the coding, which must end in a message and no file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/delta_encoder.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/delta_file_builder.h"

namespace varnock::testing {
namespace {

using Names = std::vector<std::string>;

// A key frame of noise, which codes to about a byte a pixel, and `frames`
// frames that each repaint a third of it.
Bytes noiseAnimation(std::int32_t side, int frames) {
  std::mt19937 random(5);
  const auto bytes = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  Bytes area(bytes);
  for (auto& b : area) b = static_cast<std::uint8_t>(random());
  const Bytes key = bmpImage(side, side, area);
  Bytes stream;
  for (int f = 0; f < frames; ++f) {
    Bytes next = area;
    for (std::size_t i = static_cast<std::size_t>(f) % 3; i < bytes; i += 3)
      next[i] = static_cast<std::uint8_t>(random());
    appendFrameRuns(stream, area, next, 1);
    area = next;
  }
  return simpleDeltaFile(0, key, stream);
}

class AnimateLimits : public CliInFolder {};

TEST_F(AnimateLimits, AFileThatWouldPassTheOutputLimitIsRefusedByNameAndLeavesNothing) {
  put("in.dlt", noiseAnimation(1100, 0));  // a GIF or WebP of over 1 MiB
  for (const char* out : {"big.gif", "big.webp"}) {
    SCOPED_TRACE(out);
    for (const bool dryRun : {false, true}) {
      std::vector<std::string> args{"animate", "in.dlt", "-o", out, "-q", "--max-output-mib", "1"};
      if (dryRun) args.push_back("--dry-run");
      const CommandResult r = cli(args);
      EXPECT_EQ(r.exitCode, 1) << describe(r);
      EXPECT_NE(r.err.find(std::string("Animation file too large: ") + out +
                           ": it would pass the limit of 1 MiB\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(files(), (Names{"in.dlt"}));
    }
  }
  // Raised, it is made.
  const CommandResult made =
      cli({"animate", "in.dlt", "-o", "big.gif", "-q", "--max-output-mib", "2"});
  EXPECT_EQ(made.exitCode, 0) << describe(made);
  EXPECT_EQ(files(), (Names{"big.gif", "in.dlt"}));
}

TEST_F(AnimateLimits, TheMemoryLimitCostsGifItsThreadsAndRefusesAWebpCanvasTooLargeForIt) {
  put("in.dlt", noiseAnimation(100, 2));
  // 200 x 200 pixels scaled: a WebP coder holds up to 48 bytes for each.
  const CommandResult webp =
      cli({"animate", "in.dlt", "-o", "a.webp", "-q", "--scale", "2", "--max-memory-mib", "1"});
  EXPECT_EQ(webp.exitCode, 1) << describe(webp);
  EXPECT_NE(webp.err.find("Animation too large: a.webp: 200 x 200 pixels; coding them as WebP "
                          "takes up to 2 MiB, more than the limit of 1 MiB\n"),
            std::string::npos)
      << webp.err;
  EXPECT_EQ(files(), (Names{"in.dlt"}));
  EXPECT_EQ(cli({"animate", "in.dlt", "-o", "a.webp", "-q", "--scale", "2"}).exitCode, 0);
  // GIF is coded on one thread instead, and comes out the same.
  ASSERT_EQ(cli({"animate", "in.dlt", "-o", "a.gif", "-q", "-j", "8"}).exitCode, 0);
  ASSERT_EQ(
      cli({"animate", "in.dlt", "-o", "b.gif", "-q", "-j", "8", "--max-memory-mib", "1"}).exitCode,
      0);
  EXPECT_EQ(readFile(work.file("a.gif")), readFile(work.file("b.gif")));
}

// Whatever allocation the address space refuses, animate says so and
// leaves no file: never an abort, never a temporary file left behind.
TEST_F(AnimateLimits, MemoryRunningOutAnywhereIsAMessageAndNoFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve far more address space themselves";
#else
  // Scaled 8 times: images of 4096 x 4096 pixels, coded by 8 threads.
  put("in.dlt", noiseAnimation(512, 3));
  int made = 0, refused = 0;
  for (rlim_t mib = 24; mib <= 344; mib += 20) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    ChildOptions options;
    options.memoryBytes = mib << 20;
    const CommandResult r =
        cli({"animate", "in.dlt", "-o", "a.gif", "-q", "--scale", "8", "-j", "8"}, options);
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << describe(r);
    if (r.exitCode == 0) {
      ++made;
      EXPECT_EQ(files(), (Names{"a.gif", "in.dlt"}));
      std::filesystem::remove(work.file("a.gif"));
      continue;
    }
    ++refused;
    const bool saidSo = r.err.find("out of memory") != std::string::npos ||
                        r.err.find("Out of memory") != std::string::npos ||
                        r.err.find("Cannot allocate") != std::string::npos;
    EXPECT_TRUE(saidSo) << describe(r);
    EXPECT_EQ(files(), (Names{"in.dlt"}));
  }
  // The sweep reaches from too little to enough.
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0);
#endif
}

}  // namespace
}  // namespace varnock::testing
