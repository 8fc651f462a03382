/*
 * Moves arrays of fixed-width elements between memory and a stdio stream. The public routines
 * differ only in the widths they hand to writeElements or readElements, which do the transfer and
 * report a shortfall. Reads also depend on the process-wide nativeByteOrder, writes do not.
 */
#include "resio/tvconv.h"

#include "resio/byte_order.h"
#include "resio/diagnostics.h"
#include "tevrin/my_fwrite.h"

namespace varnock {

int nativeByteOrder = 1;

namespace {

int writeElements(const void* buffer, std::int32_t count, std::size_t width, std::FILE* stream,
                  int line) {
  // A negative count becomes 0 and succeeds; cast to size_t it would be huge.
  if (count < 0) count = 0;
  if (My_fwrite(buffer, width, static_cast<std::size_t>(count), stream) <
      static_cast<std::size_t>(count)) {
    // `line` is the public routine's own, so the report tells which width failed.
    resioErrorAt(tvconvModulePath, line);
    resioError(RESIO_ERR_WRITE);
    return 0;
  }
  return 1;
}

// `part` is the width of the pieces reversed on their own (0: none).
int readElements(void* buffer, std::int32_t count, std::size_t width, std::size_t part,
                 std::FILE* stream, int line) {
  if (count < 0) count = 0;
  const auto wanted = static_cast<std::size_t>(count);
  // After a short read the elements that did arrive stay in the buffer, unconverted.
  if (wanted != 0 && std::fread(buffer, width, wanted, stream) < wanted) {
    resioErrorAt(tvconvModulePath, line);
    resioError(RESIO_ERR_READ);
    return 0;
  }
  // `part` divides `width`, so no piece straddles two elements: two 24-byte elements with part 8
  // take six reversals, at offsets 0 to 40.
  if (nativeByteOrder == 0 && part > 1) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t offset = 0; offset < wanted * width; offset += part)
      reverseBytes(bytes + offset, part);
  }
  return 1;
}

}  // namespace

int writeElements1(const void* buffer, std::int32_t count, std::FILE* stream) {
  return writeElements(buffer, count, 1, stream, __LINE__);
}
int writeElements2(const void* buffer, std::int32_t count, std::FILE* stream) {
  return writeElements(buffer, count, 2, stream, __LINE__);
}
int writeElements4(const void* buffer, std::int32_t count, std::FILE* stream) {
  return writeElements(buffer, count, 4, stream, __LINE__);
}
int writeElements8(const void* buffer, std::int32_t count, std::FILE* stream) {
  return writeElements(buffer, count, 8, stream, __LINE__);
}
int writeElements24(const void* buffer, std::int32_t count, std::FILE* stream) {
  return writeElements(buffer, count, 24, stream, __LINE__);
}
int writeElements4Raw(const void* buffer, std::int32_t count, std::FILE* stream) {
  return writeElements(buffer, count, 4, stream, __LINE__);
}

int readElements1(void* buffer, std::int32_t count, std::FILE* stream) {
  return readElements(buffer, count, 1, 0, stream, __LINE__);
}
int readElements2(void* buffer, std::int32_t count, std::FILE* stream) {
  return readElements(buffer, count, 2, 2, stream, __LINE__);
}
int readElements4(void* buffer, std::int32_t count, std::FILE* stream) {
  return readElements(buffer, count, 4, 4, stream, __LINE__);
}
int readElements8(void* buffer, std::int32_t count, std::FILE* stream) {
  return readElements(buffer, count, 8, 8, stream, __LINE__);
}
int readElements24(void* buffer, std::int32_t count, std::FILE* stream) {
  // Reversing all 24 bytes at once would also swap the order of the three parts.
  return readElements(buffer, count, 24, 8, stream, __LINE__);
}
int readElements4Raw(void* buffer, std::int32_t count, std::FILE* stream) {
  // Part 0 fails the `part > 1` test, which is what keeps these elements as stored.
  return readElements(buffer, count, 4, 0, stream, __LINE__);
}

}  // namespace varnock
