// The IFF walk over arbitrary bytes, skipping every chunk.
#include "fuzz/fuzz_support.h"
#include "resio/tviff.h"

// Runs walkIff over the input as an in-memory stream, with a callback that hands the chunk header
// to skipChunk; the walk's result is ignored, since malformed input may fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* stream = varnock::fuzzing::streamOver(data, size);
  if (!stream) return 0;
  varnock::IffContext context{};
  (void)varnock::walkIff(
      stream,
      [](std::FILE* s, varnock::ChunkHeader& header, varnock::IffContext& c) {
        return varnock::skipChunk(header, s, c);
      },
      context);
  std::fclose(stream);
  return 0;
}
