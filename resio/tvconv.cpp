#include "resio/tvconv.h"

#include "resio/byte_order.h"
#include "resio/diagnostics.h"
#include "tevrin/my_fwrite.h"

namespace varnock {

int nativeByteOrder = 1;

namespace {

int writeElements(const void* buffer, std::int32_t count, std::size_t width, std::FILE* stream,
                  int line) {
  if (count < 0) count = 0;
  if (My_fwrite(buffer, width, static_cast<std::size_t>(count), stream) <
      static_cast<std::size_t>(count)) {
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
  if (wanted != 0 && std::fread(buffer, width, wanted, stream) < wanted) {
    resioErrorAt(tvconvModulePath, line);
    resioError(RESIO_ERR_READ);
    return 0;
  }
  if (nativeByteOrder == 0 && part > 1) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t offset = 0; offset < wanted * width; offset += part)
      reverseBytes(bytes + offset, part);
  }
  return 1;
}

}  // namespace

int writeElements1(const void* b, std::int32_t n, std::FILE* s) {
  return writeElements(b, n, 1, s, __LINE__);
}
int writeElements2(const void* b, std::int32_t n, std::FILE* s) {
  return writeElements(b, n, 2, s, __LINE__);
}
int writeElements4(const void* b, std::int32_t n, std::FILE* s) {
  return writeElements(b, n, 4, s, __LINE__);
}
int writeElements8(const void* b, std::int32_t n, std::FILE* s) {
  return writeElements(b, n, 8, s, __LINE__);
}
int writeElements24(const void* b, std::int32_t n, std::FILE* s) {
  return writeElements(b, n, 24, s, __LINE__);
}
int writeElements4Raw(const void* b, std::int32_t n, std::FILE* s) {
  return writeElements(b, n, 4, s, __LINE__);
}

int readElements1(void* b, std::int32_t n, std::FILE* s) {
  return readElements(b, n, 1, 0, s, __LINE__);
}
int readElements2(void* b, std::int32_t n, std::FILE* s) {
  return readElements(b, n, 2, 2, s, __LINE__);
}
int readElements4(void* b, std::int32_t n, std::FILE* s) {
  return readElements(b, n, 4, 4, s, __LINE__);
}
int readElements8(void* b, std::int32_t n, std::FILE* s) {
  return readElements(b, n, 8, 8, s, __LINE__);
}
int readElements24(void* b, std::int32_t n, std::FILE* s) {
  return readElements(b, n, 24, 8, s, __LINE__);
}
int readElements4Raw(void* b, std::int32_t n, std::FILE* s) {
  return readElements(b, n, 4, 0, s, __LINE__);
}

}  // namespace varnock
