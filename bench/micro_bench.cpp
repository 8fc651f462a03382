// Micro-benchmarks of the two halves of a frame: applying its runs
// (decodeFrame8/16/32) and writing its picture (writeFrame); and the
// SHA-256 that batch takes of every input.
//
//   varnock-micro-bench [--benchmark_filter=...]
//
// writeFrame writes into $VARNOCK_BENCH_DIR, else a folder in the system's
// temporary directory: on a file system with enough memory free, that is
// the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "batch/sha256.h"
#include "format/delta_decoder.h"
#include "format/delta_encoder.h"
#include "format/delta_loader.h"
#include "run/frame_sink.h"
#include "format/frame_image.h"
#include "run/process_state.h"
#include "resio/byte_order.h"
#include "varnock/delta_file.h"
#include "run/frame_output.h"
#include "run/run_decoders.h"
#include "run/run_load.h"

namespace {

using namespace varnock;
using Bytes = std::vector<std::uint8_t>;

// Makes a width x height key frame the current frame.
void installFrame(int width, int height) {
  const auto stride = static_cast<std::size_t>(rowStride(width));
  Bytes area(stride * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<std::uint8_t>(i * 7 / 64);
  const Bytes image = makeBmpImage(width, height, Bytes(bmpPaletteBytes, 0x40), area);
  std::FILE* file = std::tmpfile();
  std::fwrite(image.data(), 1, image.size(), file);
  std::rewind(file);
  resetProcessState();
  process.currentFrame = readKeyFrame(file);
  std::fclose(file);
}

constexpr int blockWidth = 640, blockHeight = 480, blockFrames = 64;

// The next of the block frames: 8 blocks of 48x48 pixels (a tenth of the
// picture) painted with noise at random places of `area`.
Bytes moveBlocks(const Bytes& area, std::mt19937& random) {
  constexpr int blocks = 8, side = 48;
  Bytes next = area;
  for (int b = 0; b < blocks; ++b) {
    const int x = static_cast<int>(random() % (blockWidth - side));
    const int y = static_cast<int>(random() % (blockHeight - side));
    for (int row = y; row < y + side; ++row)
      for (int col = x; col < x + side; ++col)
        next[static_cast<std::size_t>(row) * blockWidth + col] =
            static_cast<std::uint8_t>(random());
  }
  return next;
}

// One long frame for 640x480 pictures: the runs of 64 frames of moving
// blocks (8 blocks of 48x48 pixels each, a tenth of the picture) joined
// together, so that writing its one picture is small beside applying it.
// Returns the number of runs.
std::int64_t installStream(int elementBytes) {
  installFrame(blockWidth, blockHeight);
  const std::size_t area = process.currentFrame->pixelAreaBytes();
  Bytes previous(process.currentFrame->pixels, process.currentFrame->pixels + area);
  std::mt19937 random(42);
  Bytes stream;
  for (int f = 0; f < blockFrames; ++f) {
    Bytes next = moveBlocks(previous, random);
    if (!stream.empty()) stream.resize(stream.size() - 4);  // one frame: drop the zero count
    appendFrameRuns(stream, previous, next, elementBytes);
    previous = std::move(next);
  }
  std::int64_t runs = 0;
  for (std::size_t at = 0; loadLittleEndian32(&stream[at]) != 0; ++runs)
    at += 8 + std::size_t{loadLittleEndian32(&stream[at])} * elementBytes;

  DeltaStream& delta = process.deltaStream;
  delta.data.reset(new std::uint8_t[stream.size()]);
  std::memcpy(delta.data.get(), stream.data(), stream.size());
  delta.capacity = delta.size = static_cast<std::int32_t>(stream.size());
  return runs;
}

// Takes each frame and keeps nothing: the picture write is not what the
// decoder benchmarks measure (a picture named /dev/null is refused).
struct KeepNothing : FrameSink {
  int takeFrame(const FrameImage&, const WrittenSpan&) override { return 1; }
};

void decodeBenchmark(benchmark::State& state, FrameDecoder decode, int elementBytes) {
  const std::int64_t runs = installStream(elementBytes);
  KeepNothing sink;
  process.runOptions.frameSink = &sink;
  for (auto _ : state) {
    process.deltaStream.position = 0;
    process.conversionActive = 1;
    if (decode() != frameWritten) state.SkipWithError("the frame did not decode");
  }
  process.runOptions.frameSink = nullptr;
  state.SetItemsProcessed(state.iterations() * runs);  // items: runs
  state.SetBytesProcessed(state.iterations() * process.deltaStream.size);
  state.counters["runs"] = static_cast<double>(runs);
}

void BM_DecodeFrame8(benchmark::State& state) { decodeBenchmark(state, decodeFrame8, 1); }
void BM_DecodeFrame16(benchmark::State& state) { decodeBenchmark(state, decodeFrame16, 2); }
void BM_DecodeFrame32(benchmark::State& state) { decodeBenchmark(state, decodeFrame32, 4); }
BENCHMARK(BM_DecodeFrame8);
BENCHMARK(BM_DecodeFrame16);
BENCHMARK(BM_DecodeFrame32);

// Every frame of a 640x480 animation of 64 frames of moving blocks, once
// as the run decodes them (its decoder over the frame in place, the
// pictures handed to a sink that keeps nothing) and once through the
// library (each picture copied out top row first, with its changed
// rectangle). Items: frames.
Bytes blockAnimation() {
  Bytes area(static_cast<std::size_t>(blockWidth) * blockHeight);
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<std::uint8_t>(i * 7 / 64);
  const Bytes key = makeBmpImage(blockWidth, blockHeight, Bytes(bmpPaletteBytes, 0x40), area);
  std::mt19937 random(42);
  Bytes stream;
  for (int f = 0; f < blockFrames; ++f) {
    Bytes next = moveBlocks(area, random);
    appendFrameRuns(stream, area, next, 1);
    area = std::move(next);
  }
  std::FILE* file = std::tmpfile();
  writeDeltaFile(file, key, stream, 0);
  Bytes bytes(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  std::fclose(file);
  return bytes;
}

void BM_RunDecodesEveryFrame(benchmark::State& state) {
  const Bytes bytes = blockAnimation();
  resetProcessState();
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  if (loadDeltaStream(file) != 1) state.SkipWithError("the file did not load");
  std::fclose(file);
  const Bytes key(process.currentFrame->pixels,
                  process.currentFrame->pixels + process.currentFrame->pixelAreaBytes());
  KeepNothing sink;
  process.runOptions.frameSink = &sink;
  std::int64_t frames = 0;
  for (auto _ : state) {
    std::memcpy(process.currentFrame->pixels, key.data(), key.size());
    process.deltaStream.position = 0;
    process.conversionActive = 1;
    while (process.deltaStream.position < process.deltaStream.size && decodeFrame8() == 1) ++frames;
  }
  process.runOptions.frameSink = nullptr;
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_RunDecodesEveryFrame)->Unit(benchmark::kMillisecond);

void BM_LibraryReadsEveryFrame(benchmark::State& state) {
  const Bytes bytes = blockAnimation();
  lib::Error error;
  std::int64_t frames = 0;
  lib::Frame frame;
  for (auto _ : state) {
    // A new file each time: the reader starts from the key frame, as a run does.
    auto file = lib::DeltaFile::open(bytes, error);
    if (!file) state.SkipWithError("the file did not open");
    for (std::int64_t n = 1; file && n < file->pictures(); ++n, ++frames)
      if (!file->read(n, frame, error)) state.SkipWithError("a frame did not read");
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_LibraryReadsEveryFrame)->Unit(benchmark::kMillisecond);

// "p" followed by the number, built up so that GCC 12 sees no overlap in it.
std::string pictureName(int number) {
  std::string name = "p";
  name += std::to_string(number);
  return name;
}

std::filesystem::path outputDir() {
  const char* dir = std::getenv("VARNOCK_BENCH_DIR");
  std::filesystem::path path = dir ? std::filesystem::path(dir)
                                   : std::filesystem::temp_directory_path() /
                                         ("varnock-micro-bench" + pictureName(getpid()));
  std::filesystem::create_directories(path);
  return path;
}

// Arguments: width, height, and 1 to write over the same name each time
// (the second run's case) or 0 for a new name each time.
void BM_WriteFrame(benchmark::State& state) {
  installFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool overwrite = state.range(2) != 0;
  const std::filesystem::path dir = outputDir();
  constexpr int batch = 64;  // new names are removed after every batch, untimed
  int made = 0;
  for (auto _ : state) {
    process.runSettings.outputName = (dir / pictureName(overwrite ? 0 : made)).string();
    if (writeFrame() != 1) state.SkipWithError("writeFrame failed");
    if (!overwrite && ++made == batch) {
      state.PauseTiming();
      for (int i = 0; i < batch; ++i) std::filesystem::remove(dir / pictureName(i));
      made = 0;
      state.ResumeTiming();
    }
  }
  const auto pictureBytes =
      static_cast<std::int64_t>(picturePixelOffset + process.currentFrame->pixelAreaBytes());
  state.SetItemsProcessed(state.iterations());  // items: pictures
  state.SetBytesProcessed(state.iterations() * pictureBytes);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteFrame)
    ->ArgNames({"width", "height", "overwrite"})
    ->Args({320, 200, 0})
    ->Args({640, 480, 0})
    ->Args({1920, 1080, 0})
    ->Args({320, 200, 1})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The digest of a 4 MiB span: what hashing an input costs beside reading it.
void BM_Sha256(benchmark::State& state) {
  Bytes bytes(4 << 20);
  std::mt19937 random(7);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  for (auto _ : state) benchmark::DoNotOptimize(sha256Hex(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
