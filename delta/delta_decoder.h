// Reading process.deltaStream and applying one frame of it to
// process.currentFrame. The stream encoding is in docs/delta-format.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/delta_stream.h"
#include "delta/frame_sink.h"

namespace varnock {

// Each reads at the stream's position and advances past what it read. When
// too few bytes remain it leaves the position, clears conversionActive and
// returns its failure value: 0xFFFFFFFE (-2), 0xFFFE, 0.
std::uint32_t readStream32();
std::uint16_t readStream16();
std::uint8_t readStream8();

// Decoder results.
inline constexpr int frameWritten = 1;
inline constexpr int frameNotWritten = 0;  // the frame ended but writeFrame failed
inline constexpr int streamEnded = -2;     // ran out, or broke the run limits, inside the frame

// Applies the runs of the next frame, with 1-, 2- or 4-byte elements, and
// writes the picture at the frame's zero count. A run whose count is
// negative, whose index is negative or that reaches past the pixel area ends
// the stream as if it had run out; nothing is ever stored outside the area.
// Requires: process.currentFrame and a loaded process.deltaStream.
int decodeFrame8();
int decodeFrame16();
int decodeFrame32();

// One run: its element count and first element position, checked against
// the pixel area. Shared by the decoders, skipFrame and the library's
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
// the runs wrote. Touches no process-wide state: the decoders above are it
// with the run's frame and stream, and the run's picture at the frame's end.
FrameStep applyNextFrame(std::uint8_t* pixels, std::size_t areaBytes, int elementBytes,
                         DeltaStream& stream, WrittenSpan& written);

// The decoder for a header's elementWidth, or none for a value without one.
using FrameDecoder = int (*)();
FrameDecoder decoderFor(std::int32_t elementWidth);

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

// The complete frames of the loaded stream, counted from its start with
// skipFrame against process.currentFrame. `frameStart` ends where the first
// incomplete frame starts (the stream's size when there is none). For an
// elementWidth without a decoder: -1, and `frameStart` 0.
// Requires: process.currentFrame (its size only; no pixels are read).
std::int64_t countCompleteFrames(std::int32_t& frameStart);
// The same for a stream of pictures of `areaBytes` pixel bytes: touches no
// process-wide state.
std::int64_t countCompleteFrames(const DeltaStream& stream, std::size_t areaBytes, int elementBytes,
                                 std::int32_t& frameStart);

}  // namespace varnock
