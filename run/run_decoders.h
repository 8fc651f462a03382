// The run's frame decoders: the next frame of process.deltaStream applied
// to process.currentFrame, and the frame handed to writeFrame at its end.
#pragma once

#include <cstdint>

#include "run/run_state.h"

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

// Applies the runs of the next frame, with 1-, 2- or 4-byte elements
// (applyNextFrame, format/delta_decoder.h), and writes the picture at the
// frame's zero count. A stream that breaks inside the frame ends as if it
// had run out: conversionActive is cleared.
// Requires: process.currentFrame and a loaded process.deltaStream.
int decodeFrame8();
int decodeFrame16();
int decodeFrame32();

// The decoder for a header's elementWidth, or none for a value without one.
using FrameDecoder = int (*)();
FrameDecoder decoderFor(std::int32_t elementWidth);
// The same on a run's own state: its frame, stream and conversionActive.
using RunDecoder = int (*)(RunState& run);
RunDecoder runDecoderFor(std::int32_t elementWidth);

// countCompleteFrames (format/delta_decoder.h) of the loaded stream against
// the run's currentFrame's size: -1 without a frame or a decoder.
std::int64_t countCompleteFrames(const RunState& run, std::int32_t& frameStart);
// The same for `process`.
std::int64_t countCompleteFrames(std::int32_t& frameStart);

}  // namespace varnock
