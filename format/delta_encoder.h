// Making delta files: the runs that turn one pixel area into the next, and
// the IFF file around a key frame and those runs. Used by the encoder
// command, the bundled sample's generator and the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace varnock {

// An 8-bit BMP file image: file and info header, the 256 palette entries
// given (blue, green, red, reserved), the rows of `pixelArea` (stride bytes
// each, bottom row first as BMP stores them).
std::vector<std::uint8_t> makeBmpImage(std::int32_t width, std::int32_t height,
                                       std::span<const std::uint8_t> palette,
                                       std::span<const std::uint8_t> pixelArea);

// Changed stretches closer than this many bytes are joined into one run:
// repeating the unchanged bytes costs less than another run's count and index.
inline constexpr std::size_t runHeaderBytes = 8;

// Appends the runs of one frame, ended by its zero count, that turn
// `previous` into `next` (pixel areas of equal length, a multiple of
// elementBytes). No run is empty.
void appendFrameRuns(std::vector<std::uint8_t>& stream, std::span<const std::uint8_t> previous,
                     std::span<const std::uint8_t> next, int elementBytes);

// The FORM chunk's size for a key frame image and a stream of these sizes,
// with the pad bytes; it must not pass maxDeltaFormSize.
std::uint64_t deltaFormSize(std::uint64_t keyFrameBytes, std::uint64_t streamBytes);
inline constexpr std::int64_t maxDeltaFormSize = 0x7FFFFFFF;

// Writes FORM/ORVO with OHDR (elementWidth set), OVRS, OKEY holding
// `keyFrameImage` and one ODLT holding `stream` exactly: an odd ODLT gets its
// true size and an uncounted pad byte, so the stream gains no stray byte.
// 1 on success, 0 when a write failed.
int writeDeltaFile(std::FILE* file, std::span<const std::uint8_t> keyFrameImage,
                   std::span<const std::uint8_t> stream, std::int32_t elementWidth);

struct EncodeReport {
  std::string error;                  // why nothing was written
  std::vector<std::string> warnings;  // what was accepted all the same
  int frames = 0;                     // frames after the key frame
  std::size_t streamBytes = 0;
};

// Makes a delta file at `outPath` from 8-bit BMP files, the first being the
// key frame; every later one must have its width and height. The file is
// written under a unique temporary name and renamed, so a failure leaves
// `outPath` as it was; a target that exists and is no regular file is refused. False with
// report.error set when it fails.
bool encodeDeltaFile(const std::string& outPath, const std::vector<std::string>& inputs,
                     int elementBytes, EncodeReport& report);

}  // namespace varnock
