// Reading every frame of a delta file through libvarnock against the run's
// own decoding of it, interleaved, the medians printed as a Markdown table.
//
//   varnock-bench-api [--rounds N] FILE.dlt...
//
// Each way starts from the file's bytes in memory and ends with every
// picture decoded, so loading is counted alike:
//   run      the run's load and decoder on a state of its own, each frame
//            handed to a sink that keeps nothing (what the dialogs decode
//            before they write a picture);
//   convert  the same after counting the complete frames, as convert does
//            for its progress line (and the library for pictures());
//   view     DeltaFile::open, then view() of every picture: no copy;
//   read     DeltaFile::open, then read() of every picture into one Frame
//            (each picture copied out top row first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "run/frame_sink.h"
#include "run/run_decoders.h"
#include "run/run_load.h"
#include "run/run_state.h"
#include "varnock/delta_file.h"

namespace {

using namespace varnock;
using Bytes = std::vector<std::uint8_t>;

struct KeepNothing : FrameSink {
  int takeFrame(const FrameImage&, const WrittenSpan&) override { return 1; }
};

// Pictures decoded, or -1 when the file did not load. `counted`: the
// complete frames are counted first, as convert does for its progress line.
std::int64_t runDecodes(const Bytes& bytes, bool counted) {
  RunState run;
  KeepNothing sink;
  run.runOptions.frameSink = &sink;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  const int loaded = file ? loadDeltaStream(run, file) : 0;
  if (file) std::fclose(file);
  if (loaded != 1) return -1;
  const RunDecoder decode = runDecoderFor(run.deltaHeader.elementWidth());
  if (!decode) return -1;
  std::int32_t frameStart = 0;
  if (counted && countCompleteFrames(run, frameStart) < 0) return -1;
  std::int64_t pictures = 1;
  run.conversionActive = 1;
  while (run.deltaStream.position < run.deltaStream.size && decode(run) == frameWritten) ++pictures;
  return pictures;
}

// Written, so that no compiler leaves the views unread.
volatile std::uint8_t viewedPixels = 0;

std::int64_t libraryViews(const Bytes& bytes) {
  lib::Error error;
  auto file = lib::DeltaFile::open(bytes, error);
  if (!file) return -1;
  lib::FrameView view;
  std::uint8_t seen = 0;
  const std::int64_t pictures = file->pictures();
  for (std::int64_t n = 0; n < pictures; ++n) {
    if (!file->view(n, view, error)) return -1;
    if (view.height > 0) seen ^= view.row(0)[0];
  }
  viewedPixels = seen;
  return pictures;
}

std::int64_t libraryReads(const Bytes& bytes) {
  lib::Error error;
  auto file = lib::DeltaFile::open(bytes, error);
  if (!file) return -1;
  lib::Frame frame;
  const std::int64_t pictures = file->pictures();
  for (std::int64_t n = 0; n < pictures; ++n)
    if (!file->read(n, frame, error)) return -1;
  return pictures;
}

struct Way {
  const char* name;
  std::function<std::int64_t(const Bytes&)> decode;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else
      paths.emplace_back(argv[i]);
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: varnock-bench-api [--rounds N] FILE.dlt...\n");
    return 2;
  }
  const Way ways[] = {{"run", [](const Bytes& b) { return runDecodes(b, false); }},
                      {"convert", [](const Bytes& b) { return runDecodes(b, true); }},
                      {"view", libraryViews},
                      {"read", libraryReads}};
  constexpr int wayCount = 4;
  std::printf(
      "| file | pictures | the run's decode | convert's | library, view | library, read "
      "| view ÷ run | view ÷ convert | read ÷ convert |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> seconds[wayCount];
    std::int64_t pictures[wayCount] = {};
    for (int round = 0; round < rounds; ++round)
      for (int w = 0; w < wayCount; ++w) {
        const auto start = std::chrono::steady_clock::now();
        pictures[w] = ways[w].decode(bytes);
        seconds[w].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    for (int w = 1; w < wayCount; ++w)
      if (pictures[0] < 0 || pictures[w] != pictures[0]) {
        std::fprintf(stderr, "varnock-bench-api: %s: %s gave %lld pictures, %s %lld\n",
                     path.c_str(), ways[0].name, static_cast<long long>(pictures[0]), ways[w].name,
                     static_cast<long long>(pictures[w]));
        return 1;
      }
    const double run = median(seconds[0]), convert = median(seconds[1]), view = median(seconds[2]),
                 read = median(seconds[3]);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf("| %s | %lld | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.2f | %.2f | %.2f |\n",
                name.c_str(), static_cast<long long>(pictures[0]), run * 1e3, convert * 1e3,
                view * 1e3, read * 1e3, view / run, view / convert, read / convert);
  }
}
