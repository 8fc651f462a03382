#include "resio/tviff.h"

#include <cstring>

#include "resio/byte_order.h"
#include "resio/diagnostics.h"
#include "resio/tvconv.h"
#include "tevrin/my_fwrite.h"

namespace varnock {
namespace {

void reportTviff(int line, int code, const char* containerId = nullptr,
                 const char* formType = nullptr) {
  resioErrorAt(tviffModulePath, line);
  resioError(code, containerId, formType);
}

std::uint32_t idWord(const std::uint8_t* bytes) { return loadBigEndian32(bytes); }

// Four id characters as text; the copy stops early at a zero byte.
void idText(const std::uint8_t* bytes, char (&text)[5]) {
  std::size_t n = 0;
  while (n < 4 && bytes[n] != 0) {
    text[n] = static_cast<char>(bytes[n]);
    ++n;
  }
  text[n] = '\0';
}

}  // namespace

std::uint32_t readChunkHeader(ChunkHeader& header, std::FILE* stream) {
  std::uint8_t bytes[8];
  if (std::fread(bytes, 8, 1, stream) != 1) return 0;
  std::memcpy(header.id.data(), bytes, 4);
  header.size = static_cast<std::int32_t>(loadBigEndian32(bytes + 4));
  return idWord(bytes);
}

std::uint32_t readFormType(ChunkHeader& container, std::FILE* stream) {
  std::uint8_t bytes[4];
  if (std::fread(bytes, 4, 1, stream) != 1) return 0;
  const std::uint32_t word = idWord(bytes);
  if (word != 0) container.size -= 4;
  return word;
}

bool enterChunk(std::FILE* stream, const ChunkHeader& header, IffContext& context) {
  context.chunkStart = std::ftell(stream);
  context.chunkEnd = context.chunkStart + header.size;
  return context.chunkStart >= 0;
}

bool leaveChunk(std::FILE* stream, const ChunkHeader&, IffContext& context) {
  const std::int64_t consumed = std::ftell(stream) - context.chunkStart;
  if (consumed % 2 != 0) {
    std::uint8_t pad;
    (void)std::fread(&pad, 1, 1, stream);  // a missing pad byte ends the walk later
  }
  return true;
}

int skipChunk(const ChunkHeader& header, std::FILE* stream, IffContext&) {
  (void)std::fseek(stream, header.size, SEEK_CUR);
  return 1;
}

int walkIff(std::FILE* stream, const ChunkHandler& handler, IffContext& context) {
  ChunkHeader container;
  if (readChunkHeader(container, stream) == 0) return 0;
  if (!hasId(container, "FORM") && !hasId(container, "LIST")) {
    reportTviff(__LINE__, RESIO_ERR_NOT_IFF);
    return 0;
  }
  return walkForm(stream, handler, context, container);
}

int walkForm(std::FILE* stream, const ChunkHandler& handler, IffContext& context,
             ChunkHeader& container) {
  // A size of 2^31 or more is negative here; refusing it keeps every seek
  // forward and the remaining count falling.
  if (container.size < 0) return 0;
  std::uint8_t formType[4];
  const std::uint32_t word = readFormType(container, stream);
  if (word == 0) return 0;
  storeBigEndian32(formType, word);
  if (std::memcmp(formType, "ORVO", 4) != 0) {
    char containerText[5];
    char formText[5];
    idText(reinterpret_cast<const std::uint8_t*>(container.id.data()), containerText);
    idText(formType, formText);
    reportTviff(__LINE__, RESIO_ERR_FORM_TYPE, containerText, formText);
    return 0;
  }

  std::int64_t remaining = container.size;
  while (remaining > 0) {
    ChunkHeader chunk;
    if (readChunkHeader(chunk, stream) == 0) return 1;
    if (chunk.size < 0) return 0;
    if (!enterChunk(stream, chunk, context)) {
      reportTviff(__LINE__, RESIO_ERR_CHUNK_START);
      return 0;
    }
    const int result = handler(stream, chunk, context);
    if (result <= 0) return result;
    if (!leaveChunk(stream, chunk, context)) {
      reportTviff(__LINE__, RESIO_ERR_CHUNK_END);
      return 0;
    }
    // The pad byte is not counted: this is how the format's readers have
    // always measured a container.
    remaining -= std::int64_t{chunk.size} + 8;
  }
  return 1;
}

int beginForm(IffContext& context, std::FILE* stream, const char (&id)[5]) {
  std::uint8_t header[12] = {};
  std::memcpy(header, id, 4);
  std::memcpy(header + 8, "ORVO", 4);
  if (!writeElements1(header, 12, stream)) {
    reportTviff(__LINE__, RESIO_ERR_WRITE);
    return 0;
  }
  context.chunkStart = std::ftell(stream) - 4;
  return 1;
}

int beginChunk(IffContext& context, std::FILE* stream, const char (&id)[5]) {
  std::uint8_t header[8] = {};
  std::memcpy(header, id, 4);
  if (!writeElements1(header, 8, stream)) {
    reportTviff(__LINE__, RESIO_ERR_WRITE);
    return 0;
  }
  context.chunkStart = std::ftell(stream);
  return 1;
}

namespace {

// The shared close of a chunk or container: pad to even length, patch the
// size in front of chunkStart, return to just past the data. `viaTypedWriter`
// is how endForm writes (reported by the typed writer and here); endChunk
// calls My_fwrite directly and reports once.
int closeSized(IffContext& context, std::FILE* stream, bool viaTypedWriter, int line) {
  std::int64_t position = std::ftell(stream);
  std::int64_t length = position - context.chunkStart;
  if (length % 2 != 0) {
    const std::uint8_t pad = 0;
    const bool written =
        viaTypedWriter ? writeElements1(&pad, 1, stream) != 0 : My_fwrite(&pad, 1, 1, stream) == 1;
    if (!written) {
      reportTviff(line, RESIO_ERR_WRITE);
      return 0;
    }
    ++length;
    ++position;
  }
  (void)std::fseek(stream, static_cast<long>(context.chunkStart - 4), SEEK_SET);
  std::uint8_t size[4];
  storeBigEndian32(size, static_cast<std::uint32_t>(length));
  const bool written =
      viaTypedWriter ? writeElements4(size, 1, stream) != 0 : My_fwrite(size, 4, 1, stream) == 1;
  if (!written) {
    reportTviff(line, RESIO_ERR_WRITE);
    return 0;
  }
  (void)std::fseek(stream, static_cast<long>(position), SEEK_SET);
  return 1;
}

}  // namespace

int endForm(IffContext& context, std::FILE* stream) {
  return closeSized(context, stream, true, __LINE__);
}

int endChunk(IffContext& context, std::FILE* stream) {
  return closeSized(context, stream, false, __LINE__);
}

}  // namespace varnock
