// Loading a delta file: its header blocks, the key frame (installed as
// process.currentFrame) and all ODLT payloads gathered into process.deltaStream.
#pragma once

#include <cstdio>

#include "resio/tviff.h"

namespace varnock {

// Opens process.runSettings.deltaPath and reads it whole. 1 when loaded; 0
// after a failure, which has always been reported to the user by then.
// `observer`, when given, sees every chunk header before it is handled.
int loadDeltaFile(const ChunkHandler* observer = nullptr);

// The same from a stream open for binary reading at its first byte, which
// stays open.
int loadDeltaStream(std::FILE* file, const ChunkHandler* observer = nullptr);

// What one load has seen so far; handed to deltaChunkHandler.
struct DeltaLoad {
  bool keyFrameRead = false;  // an OKEY chunk of this file made the frame and the buffer
};

// Walks the container at the stream's position with deltaChunkHandler.
// `observer`, when given, sees every chunk header before it is handled.
int readDeltaChunks(std::FILE* stream, DeltaLoad& load,
                    const ChunkHandler* observer = nullptr);

// The ChunkHandler of delta files: 1 to go on, 0 to stop the walk.
int deltaChunkHandler(DeltaLoad& load, std::FILE* stream, ChunkHeader& header,
                      IffContext& context);

}  // namespace varnock
