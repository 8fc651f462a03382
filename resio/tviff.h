// IFF container reading and writing (EA IFF 85 framing: 4-byte ids, 32-bit
// big-endian sizes, chunk data kept at even lengths). The reader walks one
// container of form type "ORVO" and hands each chunk of its body, in file
// order, to a ChunkHandler; the writer opens and closes containers and
// chunks, patching each size in once the data is written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace varnock {

struct ChunkHeader {
  std::array<char, 4> id{};  // exactly as in the file, never byte-swapped
  std::int32_t size = 0;     // data bytes after the header, in host order
};

// One chunk at a time. The caller zero-fills a context before a walk; the
// writer keeps the position of the open container or chunk in chunkStart.
// Positions are 64-bit so that start + size can never overflow.
struct IffContext {
  std::int64_t chunkStart = 0;  // first data byte, right after the header
  std::int64_t chunkEnd = 0;    // chunkStart plus the declared size
};

// Called with the stream at the chunk's first data byte. It must consume
// exactly the chunk's declared data (read it, or skipChunk); > 0 goes on,
// anything else stops the walk, which returns that very value.
using ChunkHandler = std::function<int(std::FILE*, ChunkHeader&, IffContext&)>;

inline bool hasId(const ChunkHeader& header, const char (&id)[5]) {
  return header.id[0] == id[0] && header.id[1] == id[1] && header.id[2] == id[2] &&
         header.id[3] == id[3];
}

// --- reading ---------------------------------------------------------------

// 1 at the container's end or the end of the file; 0 on failure; or the
// handler's own result of 0 or less. A declared size of 2^31 or more is a
// failure, so the stream never moves backwards.
int walkIff(std::FILE* stream, const ChunkHandler& handler, IffContext& context);
int walkForm(std::FILE* stream, const ChunkHandler& handler, IffContext& context,
             ChunkHeader& container);

// The id as a 32-bit word (first byte highest); 0 when fewer than 8 bytes
// could be read or all four id bytes are zero.
std::uint32_t readChunkHeader(ChunkHeader& header, std::FILE* stream);
// The form type as a word, 0 when it cannot be read; on success the
// container's size is lowered by 4 so that it counts the chunks alone.
std::uint32_t readFormType(ChunkHeader& container, std::FILE* stream);
bool enterChunk(std::FILE* stream, const ChunkHeader& header, IffContext& context);
// Consumes the pad byte after an odd number of bytes handled; always true.
bool leaveChunk(std::FILE* stream, const ChunkHeader& header, IffContext& context);
// For handlers: seeks forward by the chunk's size; always 1.
int skipChunk(const ChunkHeader& header, std::FILE* stream, IffContext& context);

// --- writing ---------------------------------------------------------------
// beginForm, then per chunk beginChunk / data / endChunk, then endForm; the
// container and each chunk with a context of its own. Sizes count a pad
// byte, so every size written is even. Each returns 1, or 0 on a failed write.

int beginForm(IffContext& context, std::FILE* stream, const char (&id)[5]);
int endForm(IffContext& context, std::FILE* stream);
int beginChunk(IffContext& context, std::FILE* stream, const char (&id)[5]);
int endChunk(IffContext& context, std::FILE* stream);

}  // namespace varnock
