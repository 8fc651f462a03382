/*
 * Swaps bytes pairwise from both ends inward; an odd count's middle byte stays put.
 */
#include "resio/byte_order.h"

#include <utility>

namespace varnock {

void reverseBytes(void* buffer, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < count / 2; ++i) std::swap(bytes[i], bytes[count - 1 - i]);
}

}  // namespace varnock
