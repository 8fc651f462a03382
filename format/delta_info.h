// What a delta file holds, found without writing a picture: the key frame's
// size, the element width, the chunks, and how many complete frames the
// stream has and whether it ends cleanly.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/delta_stream.h"
#include "format/frame_image.h"

namespace varnock {

struct ChunkRecord {
  std::array<char, 4> id{};
  std::int64_t offset = 0;  // of the chunk's header in the file
  std::int32_t size = 0;    // as declared
};

struct DeltaFileInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  int bitCount = 0;
  std::int32_t elementWidth = 0;  // the header's value
  int elementBytes = 0;           // 1, 2 or 4; 0 for a value without a decoder
  std::int64_t frames = 0;        // complete frames after the key frame
  std::int32_t streamBytes = 0;
  bool keyFrameComplete = false;          // the file held every byte of the key frame
  std::int64_t keyFrameMissingBytes = 0;  // pixel bytes of the key frame the file lacked
  // The key frame is whole, the stream ends right after a frame's zero
  // count, and the file holds all that its container declares.
  bool complete = false;
  std::int32_t breakOffset = -1;  // where in the stream the first incomplete frame starts
  // The container's declared size and the bytes of it the file holds, and
  // the ODLT chunk a salvaging inspection found cut short (format/delta_stream.h).
  DeltaCut cut;
  std::array<std::uint8_t, 256 * 3> palette{};  // the key frame's, as RGB triples
  std::vector<ChunkRecord> chunks;
};

struct DeltaHeader;
struct DeltaStream;

// Everything but the chunks, from a loaded file's header, key frame and
// stream (with its cut): touches no process-wide state.
void describeDeltaFile(const DeltaHeader& header, const FrameImage& key, const DeltaStream& stream,
                       DeltaFileInfo& info);

// Loads the delta file that `file` (open for binary reading at its first
// byte, able to seek) holds as a conversion would, with the same limit and
// every failure given to `report`, but steps over the key frame's rows
// instead of reading them and walks the stream's runs: no pixel area is
// ever allocated. False when the file does not load. With `salvage`, an
// ODLT chunk cut short by the end of the data ends the stream there, as a
// salvaging conversion's does (DeltaLoad::salvage), instead of failing.
bool inspectDeltaStream(std::FILE* file, DeltaFileInfo& info, std::int64_t maxPictureBytes,
                        const MessageSink& report, bool salvage = false);

}  // namespace varnock
