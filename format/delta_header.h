// The two fixed blocks of a delta file's header chunks.
#pragma once

#include <array>
#include <cstdint>

#include "resio/byte_order.h"

namespace varnock {

// The 96 OHDR bytes. Only the little-endian word at offset 4 means anything.
struct DeltaHeader {
  std::array<std::uint8_t, 96> bytes{};

  // 0: 1-byte delta elements, 1: 2-byte, 2: 4-byte; not checked on loading.
  std::int32_t elementWidth() const {
    return static_cast<std::int32_t>(loadLittleEndian32(bytes.data() + 4));
  }
};

// The 16 OVRS bytes, kept and not interpreted.
struct VersionBlock {
  std::array<std::uint8_t, 16> bytes{};
};

// Bytes per element for an elementWidth value, 0 for a value with no decoder.
inline int elementBytesFor(std::int32_t elementWidth) {
  switch (elementWidth) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return 0;
  }
}

}  // namespace varnock
