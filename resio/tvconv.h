// Typed element routines: arrays of 1-, 2-, 4-, 8- and 24-byte elements.
// Writers store elements in host order; readers turn multi-byte elements
// around while nativeByteOrder is 0. Each returns 1 when every element was
// transferred, else 0 after calling the diagnostic hooks.
#pragma once

#include <cstdint>
#include <cstdio>

namespace varnock {

// 1 at program start; nothing in the program changes it.
extern int nativeByteOrder;

int writeElements1(const void* buffer, std::int32_t count, std::FILE* stream);
int writeElements2(const void* buffer, std::int32_t count, std::FILE* stream);
int writeElements4(const void* buffer, std::int32_t count, std::FILE* stream);
int writeElements8(const void* buffer, std::int32_t count, std::FILE* stream);
int writeElements24(const void* buffer, std::int32_t count, std::FILE* stream);
int writeElements4Raw(const void* buffer, std::int32_t count, std::FILE* stream);

int readElements1(void* buffer, std::int32_t count, std::FILE* stream);
int readElements2(void* buffer, std::int32_t count, std::FILE* stream);
int readElements4(void* buffer, std::int32_t count, std::FILE* stream);
int readElements8(void* buffer, std::int32_t count, std::FILE* stream);
// Each element is three 8-byte parts, reversed one by one.
int readElements24(void* buffer, std::int32_t count, std::FILE* stream);
// Never converted, whatever nativeByteOrder says.
int readElements4Raw(void* buffer, std::int32_t count, std::FILE* stream);

}  // namespace varnock
