// Applying the frames of a delta stream to a pixel area, and walking them
// without one. The stream encoding is in docs/delta-format.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/delta_stream.h"
#include "format/written_span.h"

namespace varnock {

// One run: its element count and first element position, checked against
// the pixel area. Shared by applyNextFrame, skipFrame and the library's
// reader, so that all agree on where a stream breaks. On `run`, `position`
// is at the run's elements; on `frameEnd` past the zero count; on `broken`
// it stays at the start of the run that broke.
enum class RunStep { run, frameEnd, broken };
RunStep nextRun(const std::uint8_t* data, std::int32_t size, std::int32_t& position,
                int elementBytes, std::int64_t areaElements, std::int64_t& count,
                std::int64_t& index);

// How applying one frame's runs ended.
enum class FrameStep { ended, broken };

// Applies the next frame's runs of `stream` to the pixel area `pixels`
// (1-, 2- or 4-byte elements), with the decoders' limits, and tells whether
// the frame's zero count was reached (the position is then past it) or the
// stream ran out or broke its limits inside the frame. `written` gets where
// the runs wrote. A run whose count or index is negative, or that reaches
// past the pixel area, breaks the stream: nothing is stored outside the area.
FrameStep applyNextFrame(std::uint8_t* pixels, std::size_t areaBytes, int elementBytes,
                         DeltaStream& stream, WrittenSpan& written);

// Where a frame's runs wrote, as a box of stored rows and columns: a row a
// run crosses counts whole, a run that only fills row padding not at all.
struct RunsBox {
  std::int64_t left = 0, right = -1;        // columns, right < left when none
  std::int64_t firstRow = 0, lastRow = -1;  // stored rows, bottom first
  bool empty() const { return right < left; }
};

// The same, also finding the box of a picture `width` pixels wide whose
// rows take `stride` bytes: one pass for a reader that tells what changed.
FrameStep applyNextFrame(std::uint8_t* pixels, std::size_t areaBytes, int elementBytes,
                         DeltaStream& stream, WrittenSpan& written, std::int64_t stride,
                         std::int64_t width, RunsBox& box);

// Walks one frame's runs from `position` without touching pixels, with the
// same limits as the decoders. True when the frame's zero count was reached;
// `position` is then just past it, else where the frame broke.
bool skipFrame(const std::uint8_t* data, std::int32_t size, std::int32_t& position,
               int elementBytes, std::int64_t areaElements);

// Applies to `pixels` the runs of whole frames in `data` from `from` up to
// `to`, as the decoders applied them when they went that way: a copy of an
// earlier frame is brought up to a later one without the decoders' frame.
// Reads `data` only, so several threads may do it at once. Stops at a run
// that breaks the limits, which a stretch the decoders completed never holds.
void applyDecodedFrames(const std::uint8_t* data, std::int32_t from, std::int32_t to,
                        int elementBytes, std::uint8_t* pixels, std::int64_t areaElements);

// The complete frames of `stream`, of pictures of `areaBytes` pixel bytes,
// counted from its start with skipFrame. `frameStart` ends where the first
// incomplete frame starts (the stream's size when there is none). For
// elementBytes 0 (a width without a decoder): -1, and `frameStart` 0.
std::int64_t countCompleteFrames(const DeltaStream& stream, std::size_t areaBytes, int elementBytes,
                                 std::int32_t& frameStart);

}  // namespace varnock
